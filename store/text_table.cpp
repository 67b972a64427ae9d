/*
 * An open-addressing hash table over texts laid end to end in one character array, each behind a
 * four-byte header. A caller hashes a text, probes for its slot and hands an empty slot on to add,
 * which stores the text and may then rebuild the slots. Slots name texts by offset, so the
 * character array can reallocate without touching them. No text is ever removed, which lets a
 * probe stop at the first empty slot.
 */
#include "store/text_table.h"

#include <stdexcept>
#include <utility>

namespace orv {

TextTable::TextTable(std::size_t texts, std::size_t characters, std::string prefix) : prefix_(std::move(prefix))
{
    // For 100 texts this doubles from 16 to 256, the first such size not below 200.
    std::size_t capacity = 16;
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
    int prefixed = -1;
    // The walk wraps at the end and must finish, since at least half the slots are empty.
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
        const Slot& s = slots_[slot];
        if (s.id == 0 || (s.tag == tag && storedIs(s.text, text, prefixed))) {
            return slot;
        }
    }
}

bool TextTable::storedIs(std::uint32_t at, std::string_view text, int& prefixed) const
{
    std::uint32_t header = 0;
    std::memcpy(&header, chars_.data() + at, sizeof header);
    const std::string_view stored(chars_.data() + at + sizeof header, header & ~kPrefixed);
    // A text beginning with the prefix is never stored whole, so an unflagged one is compared as
    // it stands.
    if ((header & kPrefixed) == 0) {
        return stored == text;
    }
    if (prefixed < 0) {
        prefixed = text.starts_with(prefix_) ? 1 : 0;
    }
    return prefixed == 1 && text.substr(prefix_.size()) == stored;
}

std::uint32_t TextTable::add(std::size_t& slot, std::string_view text, std::size_t hash, std::uint32_t value)
{
    // This can throw, so it runs before any hash or slot changes.
    const std::uint32_t stored = store(text);
    hashes_.push_back(hash);
    const auto id = static_cast<std::uint32_t>(hashes_.size() - 1);
    slots_[slot] = Slot{tagOf(hash), id + 1, stored, value};
    // With 16 slots the ninth text triggers growth, since 18 exceeds 16.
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
    std::uint32_t flag = 0;
    if (!prefix_.empty() && text.starts_with(prefix_)) {
        text.remove_prefix(prefix_.size());
        flag = kPrefixed;
    }
    const std::size_t at = chars_.size();
    constexpr std::size_t kMost = kPrefixed - 1;
    // The length is checked first, so the subtraction after it cannot wrap.
    if (text.size() > kMost || at > std::numeric_limits<std::uint32_t>::max() - sizeof(std::uint32_t) - text.size()) {
        throw std::length_error("the audit's URLs are too long to analyse in one run");
    }
    const std::uint32_t header = static_cast<std::uint32_t>(text.size()) | flag;
    chars_.resize(at + sizeof header + text.size());
    std::memcpy(chars_.data() + at, &header, sizeof header);
    std::memcpy(chars_.data() + at + sizeof header, text.data(), text.size());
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
        // Stored texts all differ, so finding an empty slot needs no comparison.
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

} // namespace orv
