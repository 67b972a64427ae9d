#include "analysis/detail/audit_index.h"

#include "crawler/url_rules.h"

#include <utility>

namespace orv::detail {

namespace {

std::size_t urlCharacters(const std::vector<PageResult>& rows, const std::vector<const PageResult*>& external)
{
    std::size_t characters = 0;
    for (const PageResult& row : rows) {
        characters += row.URL.size();
    }
    for (const PageResult* row : external) {
        characters += row->URL.size();
    }
    return characters;
}

} // namespace

AuditIndex::AuditIndex(const std::vector<PageResult>& rows, const std::vector<const PageResult*>& external)
    // Links mostly name the rows' own URLs: a quarter more room covers the rest
    // of the usual audit without regrowth.
    : texts_(rows.size() + external.size(), urlCharacters(rows, external) * 5 / 4),
      keys_(rows.size() + external.size(), urlCharacters(rows, external)),
      rows_(rows)
{
    intern(std::string());
    entries_.reserve(rows.size() + external.size());
    rowKeys_.reserve(rows.size());
    rowEntries_.reserve(rows.size());

    // Exact statuses go on the entries, keys' statuses on byKey_; the answers
    // are settled once every row is in.
    auto enter = [&](const std::string& url, std::int64_t status) -> std::uint32_t {
        const std::size_t hash = hashOf(url);
        const std::size_t slot = texts_.probe(url, hash);
        std::uint32_t at = texts_.idAt(slot);
        if (at == TextTable::kNone) {
            at = texts_.add(slot, url, hash, kNoRow);
            entries_.emplace_back();
            entries_[at].key = intern(normalizeURLForCompare(url));
        }
        Entry& entry = entries_[at];
        entry.status = status;
        ByKey& byKey = byKey_[entry.key];
        byKey.hasStatus = true;
        byKey.status = status;
        return at;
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
    for (std::uint32_t at = 0; at < entries_.size(); ++at) {
        Entry& entry = entries_[at];
        entry.row = entry.exactRow != kNoRow ? entry.exactRow : byKey_[entry.key].row;
        if (entry.row != kNoRow) {
            entry.rowStatus = rows_[entry.row].Status;
            entry.rowDepth = rows_[entry.row].Depth;
        }
        if (entry.exactRow != kNoRow) {
            texts_.setValue(at, entry.exactRow);
        }
    }
}

URLKey AuditIndex::intern(std::string normalized)
{
    const std::size_t hash = TextTable::hashOf(normalized);
    const std::size_t slot = keys_.probe(normalized, hash);
    if (const std::uint32_t key = keys_.idAt(slot); key != TextTable::kNone) {
        return key;
    }
    const URLKey key = keys_.add(slot, normalized, hash, 0);
    keyTexts_.emplace_back(std::move(normalized));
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
    const std::size_t slot = texts_.probe(url, hash);
    std::uint32_t at = texts_.idAt(slot);
    if (at == TextTable::kNone) {
        at = addUnknown(slot, url, hash);
    }
    return answer(entries_[at]);
}

AuditIndex::Hit AuditIndex::find(std::string_view url, std::size_t hash)
{
    const std::size_t slot = texts_.probe(url, hash);
    if (const std::uint32_t at = texts_.idAt(slot); at != TextTable::kNone) {
        return Hit{at, texts_.valueAt(slot)};
    }
    return Hit{addUnknown(slot, url, hash), kNoRow};
}

std::uint32_t AuditIndex::addUnknown(std::size_t slot, std::string_view url, std::size_t hash)
{
    // A text no row has: remembered with its key's answers, which no longer
    // change once the rows are in.
    const URLKey key = intern(normalizeURLForCompare(url));
    const std::uint32_t at = texts_.add(slot, url, hash, kNoRow);
    Entry& entry = entries_.emplace_back();
    entry.key = key;
    const ByKey& byKey = byKey_[key];
    entry.row = byKey.row;
    entry.status = byKey.hasStatus ? byKey.status : 0;
    if (entry.row != kNoRow) {
        entry.rowStatus = rows_[entry.row].Status;
        entry.rowDepth = rows_[entry.row].Depth;
    }
    return at;
}

AuditIndex::Found AuditIndex::lookupTransient(std::string_view url) const
{
    if (const std::uint32_t at = texts_.idAt(texts_.probe(url, hashOf(url))); at != TextTable::kNone) {
        return answer(entries_[at]);
    }
    Found found;
    const std::string normalized = normalizeURLForCompare(url);
    if (const std::uint32_t key = keys_.idAt(keys_.probe(normalized, TextTable::hashOf(normalized)));
        key != TextTable::kNone) {
        const ByKey& byKey = byKey_[key];
        found.row = byKey.row;
        found.status = byKey.hasStatus ? byKey.status : 0;
        if (found.row != kNoRow) {
            found.rowStatus = rows_[found.row].Status;
            found.rowDepth = rows_[found.row].Depth;
        }
    }
    return found;
}

std::uint32_t AuditIndex::exactRow(std::string_view url) const
{
    const std::size_t slot = texts_.probe(url, hashOf(url));
    return texts_.idAt(slot) == TextTable::kNone ? kNoRow : texts_.valueAt(slot);
}

} // namespace orv::detail
