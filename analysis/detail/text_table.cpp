/*
 * Maps each distinct text to a dense id by open addressing with linear probing. The characters lie
 * in one block, each text behind its length, and a slot names them by offset. probe gives a text's
 * slot or the free one where it belongs; add takes that free slot, so no other add may come
 * between the two.
 */
#include "analysis/detail/text_table.h"

#include <stdexcept>

namespace orv::detail {

TextTable::TextTable(std::size_t texts, std::size_t characters)
{
    std::size_t capacity = 16;
    // At least half the slots stay free, so every probe ends: 20 texts get 64 slots.
    while (capacity < 2 * texts) {
        capacity *= 2;
    }
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    chars_.reserve(characters + texts * sizeof(std::uint32_t));
    hashes_.reserve(texts);
}

std::size_t TextTable::probe(std::string_view text, std::size_t hash) const
{
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
        const Slot& s = slots_[slot];
        if (s.id == 0 || (s.tag == tag && textAt(s.text) == text)) {
            return slot;
        }
    }
}

std::uint32_t TextTable::add(std::size_t& slot, std::string_view text, std::size_t hash, std::uint32_t value)
{
    // Stored first: if the text is refused as too long, no slot or hash has changed.
    const std::uint32_t stored = store(text);
    hashes_.push_back(hash);
    const auto id = static_cast<std::uint32_t>(hashes_.size() - 1);
    slots_[slot] = Slot{tagOf(hash), id + 1, stored, value};
    // With 16 slots the ninth text doubles them, and the caller's slot follows its entry.
    if (2 * hashes_.size() > slots_.size()) {
        slot = grow(id);
    }
    return id;
}

void TextTable::prefetchText(std::size_t hash) const
{
    const Slot& s = slots_[hash & mask_];
    if (s.id != 0 && s.tag == tagOf(hash)) {
        // A URL with its length often spans two cache lines.
        const char* text = chars_.data() + s.text;
        __builtin_prefetch(text);
        __builtin_prefetch(text + 63);
    }
}

std::uint32_t TextTable::store(std::string_view text)
{
    const std::size_t at = chars_.size();
    constexpr std::size_t kMost = std::numeric_limits<std::uint32_t>::max() - sizeof(std::uint32_t);
    if (text.size() > kMost || at > kMost - text.size()) {
        throw std::length_error("the audit's URLs are too long to analyse in one run");
    }
    const auto size = static_cast<std::uint32_t>(text.size());
    chars_.resize(at + sizeof size + text.size());
    std::memcpy(chars_.data() + at, &size, sizeof size);
    std::memcpy(chars_.data() + at + sizeof size, text.data(), text.size());
    return static_cast<std::uint32_t>(at);
}

std::size_t TextTable::grow(std::uint32_t id)
{
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    std::size_t moved = 0;
    for (const Slot& s : old) {
        if (s.id == 0) {
            continue;
        }
        // The kept hash places the entry again without reading its text; texts are distinct, so
        // the first free slot will do.
        std::size_t slot = hashes_[s.id - 1] & mask_;
        while (slots_[slot].id != 0) {
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = s;
        if (s.id == id + 1) {
            moved = slot;
        }
    }
    return moved;
}

} // namespace orv::detail
