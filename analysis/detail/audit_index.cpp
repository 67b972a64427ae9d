#include "analysis/detail/audit_index.h"

#include "crawler/url_rules.h"

#include <algorithm>
#include <array>
#include <utility>

namespace orv::detail {

AuditIndex::Sizing AuditIndex::sizingOf(const std::vector<const PageResult*>& rows,
                                        const std::vector<const PageResult*>& external)
{
    Sizing sizing;
    // The beginning that a spread of the rows' URLs share: a few hundred rows
    // tell it as well as all of them, and a text without it is still stored.
    if (!rows.empty()) {
        std::string_view prefix = rows.front()->URL;
        const std::size_t step = std::max<std::size_t>(1, rows.size() / 256);
        for (std::size_t i = 0; i < rows.size() && !prefix.empty(); i += step) {
            const std::string& url = rows[i]->URL;
            const auto differ = std::mismatch(prefix.begin(), prefix.end(), url.begin(), url.end());
            prefix = prefix.substr(0, static_cast<std::size_t>(differ.first - prefix.begin()));
        }
        sizing.prefix = prefix;
    }
    const auto stored = [&](const std::string& url) {
        return url.starts_with(sizing.prefix) ? url.size() - sizing.prefix.size() : url.size();
    };
    for (const PageResult* row : rows) {
        sizing.characters += stored(row->URL);
    }
    for (const PageResult* row : external) {
        sizing.characters += stored(row->URL);
    }
    return sizing;
}

AuditIndex::AuditIndex(const std::vector<const PageResult*>& rows, const std::vector<const PageResult*>& external)
    : AuditIndex(rows, external, sizingOf(rows, external))
{
}

AuditIndex::AuditIndex(const std::vector<const PageResult*>& rows, const std::vector<const PageResult*>& external,
                       const Sizing& sizing)
    // Links mostly name the rows' own URLs: a quarter more room covers the rest
    // of the usual audit without regrowth.
    : texts_(rows.size() + external.size(), sizing.characters * 5 / 4, sizing.prefix),
      keys_(rows.size() + external.size(), sizing.characters, sizing.prefix), rows_(rows)
{
    intern(std::string());
    const std::size_t total = rows.size() + external.size();
    entries_.reserve(total);
    rowKeys_.reserve(rows.size());
    rowEntries_.reserve(rows.size());
    const auto urlOf = [&](std::size_t i) -> const std::string& {
        return i < rows.size() ? rows[i]->URL : external[i - rows.size()]->URL;
    };

    // Each row's URL and key go into tables that outgrow the caches, at places
    // the hashes scatter. Both are hashed (and the key normalised) a few rows
    // ahead, and their slots asked for, so the waits of several rows overlap.
    struct Ahead {
        std::size_t hash = 0;
        std::string key;
        std::size_t keyHash = 0;
    };
    constexpr std::size_t kAhead = 8;
    std::array<Ahead, 2 * kAhead> ahead;
    // Exact statuses go on the entries, keys' statuses on byKey_; the answers
    // are settled once every row is in. An external row comes after the
    // internal ones, so its status wins.
    const auto enter = [&](std::size_t i, Ahead& next) {
        const std::string& url = urlOf(i);
        std::size_t slot = texts_.probe(url, next.hash);
        std::uint32_t at = texts_.idAt(slot);
        if (at == TextTable::kNone) {
            at = texts_.add(slot, url, next.hash, kNoRow);
            entries_.emplace_back().key = intern(std::move(next.key), next.keyHash);
        }
        Entry& entry = entries_[at];
        const std::int64_t status = i < rows.size() ? rows[i]->Status : external[i - rows.size()]->Status;
        entry.status = status;
        ByKey& byKey = byKey_[entry.key];
        byKey.hasStatus = true;
        byKey.status = status;
        if (i < rows.size()) {
            // A later row with the same URL or key replaces an earlier one.
            entry.exactRow = static_cast<std::uint32_t>(i);
            texts_.setValueAt(slot, entry.exactRow);
            byKey.row = static_cast<std::uint32_t>(i);
            rowKeys_.push_back(entry.key);
            rowEntries_.push_back(at);
        }
    };
    for (std::size_t i = 0; i < total + kAhead; ++i) {
        if (i + kAhead < total) {
            __builtin_prefetch(urlOf(i + kAhead).data());
        }
        if (i < total) {
            Ahead& next = ahead[i % ahead.size()];
            const std::string& url = urlOf(i);
            next.hash = hashOf(url);
            texts_.prefetchSlot(next.hash);
            next.key = normalizeURLForCompare(url);
            next.keyHash = TextTable::hashOf(next.key);
            keys_.prefetchSlot(next.keyHash);
        }
        if (i >= kAhead && i - kAhead < total) {
            enter(i - kAhead, ahead[(i - kAhead) % ahead.size()]);
        }
    }
    for (Entry& entry : entries_) {
        entry.row = entry.exactRow != kNoRow ? entry.exactRow : byKey_[entry.key].row;
        if (entry.row != kNoRow) {
            entry.rowStatus = rows_[entry.row]->Status;
            entry.rowDepth = rows_[entry.row]->Depth;
        }
    }
}

URLKey AuditIndex::intern(std::string normalized)
{
    const std::size_t hash = TextTable::hashOf(normalized);
    return intern(std::move(normalized), hash);
}

URLKey AuditIndex::intern(std::string normalized, std::size_t hash)
{
    std::size_t slot = keys_.probe(normalized, hash);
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
        entry.rowStatus = rows_[entry.row]->Status;
        entry.rowDepth = rows_[entry.row]->Depth;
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
            found.rowStatus = rows_[found.row]->Status;
            found.rowDepth = rows_[found.row]->Depth;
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
