#include "analysis/detail/audit_index.h"

#include "crawler/url_rules.h"

#include <cstring>
#include <limits>
#include <stdexcept>
#include <utility>

namespace orv::detail {

AuditIndex::AuditIndex(const std::vector<PageResult>& rows, const std::vector<const PageResult*>& external)
    : rows_(rows)
{
    intern(std::string());
    const std::size_t expected = rows.size() + external.size();
    entries_.reserve(expected);
    std::size_t capacity = 16;
    while (capacity < 2 * expected) {
        capacity *= 2;
    }
    slots_.assign(capacity, Slot{});
    mask_ = capacity - 1;
    std::size_t characters = 0;
    for (const PageResult& row : rows) {
        characters += sizeof(std::uint32_t) + row.URL.size();
    }
    for (const PageResult* row : external) {
        characters += sizeof(std::uint32_t) + row->URL.size();
    }
    chars_.reserve(characters + characters / 4); // room for link targets no row has
    rowKeys_.reserve(rows.size());
    rowEntries_.reserve(rows.size());

    // Exact statuses go on the entries, keys' statuses on byKey_; the answers
    // are settled once every row is in.
    auto enter = [&](const std::string& url, std::int64_t status) -> std::uint32_t {
        const std::size_t hash = hashOf(url);
        const std::size_t slot = probe(url, hash);
        std::uint32_t at = slots_[slot].entry;
        if (at == 0) {
            at = addEntry(slot, url, hash);
            entries_[at - 1].key = intern(normalizeURLForCompare(url));
        }
        Entry& entry = entries_[at - 1];
        entry.status = status;
        ByKey& byKey = byKey_[entry.key];
        byKey.hasStatus = true;
        byKey.status = status;
        return at - 1;
    };
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::uint32_t at = enter(rows[i].URL, rows[i].Status);
        Entry& entry = entries_[at];
        entry.exactRow = static_cast<std::uint32_t>(i);
        byKey_[entry.key].row = static_cast<std::uint32_t>(i);
        rowKeys_.push_back(entry.key);
        rowEntries_.push_back(at);
    }
    for (const PageResult* row : external) {
        enter(row->URL, row->Status);
    }
    for (Entry& entry : entries_) {
        entry.row = entry.exactRow != kNoRow ? entry.exactRow : byKey_[entry.key].row;
        if (entry.row != kNoRow) {
            entry.rowStatus = rows_[entry.row].Status;
            entry.rowDepth = rows_[entry.row].Depth;
        }
    }
    for (Slot& slot : slots_) {
        if (slot.entry != 0) {
            slot.exactRow = entries_[slot.entry - 1].exactRow;
        }
    }
}

std::string_view AuditIndex::storedText(std::uint32_t at) const
{
    std::uint32_t size = 0;
    std::memcpy(&size, chars_.data() + at, sizeof size);
    return {chars_.data() + at + sizeof size, size};
}

std::uint32_t AuditIndex::storeText(std::string_view text)
{
    const std::size_t at = chars_.size();
    if (text.size() > std::numeric_limits<std::uint32_t>::max() - sizeof(std::uint32_t) ||
        at > std::numeric_limits<std::uint32_t>::max() - sizeof(std::uint32_t) - text.size()) {
        throw std::length_error("the audit's URLs are too long to analyse in one run");
    }
    const auto size = static_cast<std::uint32_t>(text.size());
    chars_.resize(at + sizeof size + text.size());
    std::memcpy(chars_.data() + at, &size, sizeof size);
    std::memcpy(chars_.data() + at + sizeof size, text.data(), text.size());
    return static_cast<std::uint32_t>(at);
}

std::size_t AuditIndex::probe(std::string_view text, std::size_t hash) const
{
    const std::uint32_t tag = tagOf(hash);
    for (std::size_t slot = hash & mask_;; slot = (slot + 1) & mask_) {
        const Slot& s = slots_[slot];
        if (s.entry == 0) {
            return slot;
        }
        if (s.tag == tag && storedText(s.text) == text) {
            return slot;
        }
    }
}

std::uint32_t AuditIndex::addEntry(std::size_t slot, std::string_view text, std::size_t hash)
{
    const std::uint32_t stored = storeText(text);
    Entry entry;
    entry.hash = hash;
    entries_.push_back(entry);
    const auto at = static_cast<std::uint32_t>(entries_.size());
    slots_[slot] = Slot{tagOf(hash), at, stored, kNoRow};
    if (2 * entries_.size() > slots_.size()) {
        grow();
    }
    return at;
}

void AuditIndex::grow()
{
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    for (const Slot& s : old) {
        if (s.entry == 0) {
            continue;
        }
        std::size_t slot = entries_[s.entry - 1].hash & mask_;
        while (slots_[slot].entry != 0) {
            slot = (slot + 1) & mask_;
        }
        slots_[slot] = s;
    }
}

URLKey AuditIndex::intern(std::string normalized)
{
    if (const auto it = keyIds_.find(normalized); it != keyIds_.end()) {
        return it->second;
    }
    const auto key = static_cast<URLKey>(keyTexts_.size());
    keyTexts_.emplace_back(std::move(normalized));
    keyIds_.emplace(keyTexts_.back().str(), key);
    byKey_.emplace_back();
    return key;
}

AuditIndex::Found AuditIndex::answer(const Entry& entry) const
{
    return Found{entry.row,
                 entry.status,
                 entry.exactRow,
                 entry.key,
                 entry.rowStatus,
                 entry.rowDepth,
                 static_cast<std::uint32_t>(&entry - entries_.data())};
}

AuditIndex::Found AuditIndex::lookup(std::string_view url, std::size_t hash)
{
    const std::size_t slot = probe(url, hash);
    const std::uint32_t at = slots_[slot].entry;
    const std::uint32_t entry = at != 0 ? at - 1 : addUnknown(slot, url, hash);
    return answer(entries_[entry]);
}

AuditIndex::Hit AuditIndex::find(std::string_view url, std::size_t hash)
{
    const std::size_t slot = probe(url, hash);
    if (const Slot& s = slots_[slot]; s.entry != 0) {
        return Hit{s.entry - 1, s.exactRow};
    }
    return Hit{addUnknown(slot, url, hash), kNoRow};
}

std::uint32_t AuditIndex::addUnknown(std::size_t slot, std::string_view url, std::size_t hash)
{
    // A text no row has: remembered with its key's answers, which no longer
    // change once the rows are in.
    const URLKey key = intern(normalizeURLForCompare(url));
    const std::uint32_t at = addEntry(slot, url, hash);
    Entry& entry = entries_[at - 1];
    entry.key = key;
    const ByKey& byKey = byKey_[key];
    entry.row = byKey.row;
    entry.status = byKey.hasStatus ? byKey.status : 0;
    if (entry.row != kNoRow) {
        entry.rowStatus = rows_[entry.row].Status;
        entry.rowDepth = rows_[entry.row].Depth;
    }
    return at - 1;
}

AuditIndex::Found AuditIndex::lookupTransient(std::string_view url) const
{
    if (const std::uint32_t at = slots_[probe(url, hashOf(url))].entry; at != 0) {
        return answer(entries_[at - 1]);
    }
    Found found;
    if (const auto known = keyIds_.find(normalizeURLForCompare(url)); known != keyIds_.end()) {
        const ByKey& byKey = byKey_[known->second];
        found.row = byKey.row;
        found.status = byKey.hasStatus ? byKey.status : 0;
        if (found.row != kNoRow) {
            found.rowStatus = rows_[found.row].Status;
            found.rowDepth = rows_[found.row].Depth;
        }
    }
    return found;
}

void AuditIndex::prefetchSlot(std::size_t hash) const
{
    __builtin_prefetch(&slots_[hash & mask_]);
}

void AuditIndex::prefetchEntryText(std::size_t hash) const
{
    const Slot& s = slots_[hash & mask_];
    if (s.entry != 0 && s.tag == tagOf(hash)) {
        // A URL with its length often spans two cache lines.
        const char* text = chars_.data() + s.text;
        __builtin_prefetch(text);
        __builtin_prefetch(text + 63);
    }
}

std::uint32_t AuditIndex::exactRow(std::string_view url) const
{
    const std::uint32_t at = slots_[probe(url, hashOf(url))].entry;
    return at == 0 ? kNoRow : entries_[at - 1].exactRow;
}

} // namespace orv::detail
