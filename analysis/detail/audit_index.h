#pragma once

// The lookups of one enrichment run: a page row or an HTTP status by URL, the
// exact text first and then the comparison key (crawler/url_rules.h). Keys are
// interned as dense ids, so per-key tables elsewhere in the run are plain
// vectors and each distinct text is normalised once; each key's text is kept
// as one shared string, so every link record that gets it shares it too.
//
// Every exact text the run meets has one entry with the finished answer (row,
// status, the row's depth and status), found through a TextTable whose slots
// also hold the entry's exact row: a link lookup reads one slot and the
// characters it compares, never the rows' scattered strings nor the entry.
// Callers that look up many texts in a row split a lookup into its hash, a
// prefetch of the slot, a prefetch of the characters and the lookup proper,
// and overlap the memory reads of many texts (see EnrichRun::completeLinks).
//
// Lifetime: the index remembers the list of rows by reference; it and the rows
// must stay in place, and the rows' URLs, statuses and depths unchanged, until
// the index is gone. Not thread-safe: one run, one thread, except that the
// const lookups (findKnown, lookupTransient) may run on several threads at
// once while no one adds to the index.

#include "core/shared_text.h"
#include "store/page_records.h"
#include "store/text_table.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace orv::detail {

inline constexpr std::uint32_t kNoRow = std::numeric_limits<std::uint32_t>::max();

// Dense id of one comparison key; the empty key is always 0.
using URLKey = std::uint32_t;
inline constexpr URLKey kEmptyKey = 0;

class AuditIndex {
public:
    struct Found {
        std::uint32_t row = kNoRow;      // what findPageRow gives
        std::int64_t status = 0;         // what statusOf gives
        std::uint32_t exactRow = kNoRow; // the last internal row of exactly this URL
        URLKey key = kEmptyKey;          // the comparison key; lookupTransient leaves it empty
        std::int64_t rowStatus = 0;      // status and depth of `row` when there is one
        std::int64_t rowDepth = 0;
        std::uint32_t entry = kNoRow; // the text's entry (see entryAnswer); kNoRow when none was made
    };

    // A later row with the same key replaces an earlier one; external rows come
    // after the internal ones for the statuses, so theirs win.
    AuditIndex(const std::vector<const PageResult*>& rows, const std::vector<const PageResult*>& external);

    AuditIndex(const AuditIndex&) = delete;
    AuditIndex& operator=(const AuditIndex&) = delete;

    // An internal row only: by exact text, else by comparison key; kNoRow when neither.
    std::uint32_t findPageRow(std::string_view url) { return lookup(url).row; }
    // Internal or external: the exact text's status when that text is known (also
    // a 0), else the key's, else 0.
    std::int64_t statusOf(std::string_view url) { return lookup(url).status; }
    // Everything at once; a URL of a row or an external row costs one probe.
    Found lookup(std::string_view url) { return lookup(url, hashOf(url)); }
    // The same with the text's hashOf already in hand.
    Found lookup(std::string_view url, std::size_t hash);
    // What a link needs of a lookup, read from the slot alone when the text is known.
    struct Hit {
        std::uint32_t entry = kNoRow;
        std::uint32_t exactRow = kNoRow;
    };
    Hit find(std::string_view url, std::size_t hash);
    // The same for a text the index has met; entry kNoRow for any other,
    // which is then not remembered.
    Hit findKnown(std::string_view url, std::size_t hash) const
    {
        const std::size_t slot = texts_.probe(url, hash);
        const std::uint32_t at = texts_.idAt(slot);
        return at == TextTable::kNone ? Hit{} : Hit{at, texts_.valueAt(slot)};
    }
    // Looks up textOf(0) ... textOf(count - 1) in this order, handing each answer
    // to visit(i, found) right after its lookup, so lookups made inside visit
    // keep their place too. The memory reads of several texts ahead overlap.
    template <class TextOf, class Visit> void lookupEach(std::size_t count, TextOf textOf, Visit visit)
    {
        constexpr std::size_t kText = 4;   // the slot has had this many texts' time
        constexpr std::size_t kLookup = 8; // and the characters this many
        constexpr std::size_t kRing = 16;
        std::array<std::size_t, kRing> hashes{};
        for (std::size_t i = 0; i < count + kLookup; ++i) {
            if (i < count) {
                hashes[i % kRing] = hashOf(textOf(i));
                prefetchSlot(hashes[i % kRing]);
            }
            if (i >= kText && i - kText < count) {
                prefetchEntryText(hashes[(i - kText) % kRing]);
            }
            if (i >= kLookup && i - kLookup < count) {
                const std::size_t k = i - kLookup;
                visit(k, lookup(textOf(k), hashes[k % kRing]));
            }
        }
    }
    // The same for a text that does not outlive the index: nothing is remembered.
    Found lookupTransient(std::string_view url) const;

    static std::size_t hashOf(std::string_view url) { return TextTable::hashOf(url); }
    // Hints for a lookup to come: the slot first, then (once the slot has had
    // time to arrive) the characters it names. The second only reads what the
    // first fetched; neither changes anything.
    void prefetchSlot(std::size_t hash) const { texts_.prefetchSlot(hash); }
    void prefetchEntryText(std::size_t hash) const { texts_.prefetchText(hash); }

    URLKey keyOf(std::string_view url) { return lookup(url).key; }
    // The key's row for a key already in hand.
    std::uint32_t rowOfKey(URLKey key) const { return byKey_[key].row; }
    URLKey rowKey(std::size_t row) const { return rowKeys_[row]; }
    // The row that stands for the page of row `row`: the last row with its URL.
    std::uint32_t pageRow(std::size_t row) const { return entries_[rowEntries_[row]].exactRow; }
    const SharedText& keyText(URLKey key) const { return keyTexts_[key]; }
    // The last internal row whose URL is exactly `url` (pages of the link graph).
    std::uint32_t exactRow(std::string_view url) const;
    std::size_t keyCount() const { return keyTexts_.size(); }
    // Every exact text looked up so far has an entry, numbered from 0 in order of
    // first lookup; an entry's answer never changes once it is made.
    std::size_t entryCount() const { return entries_.size(); }
    Found entryAnswer(std::uint32_t entry) const { return answer(entries_[entry]); }

private:
    // One per distinct exact text, with the answers of every lookup of it.
    struct Entry {
        std::uint32_t exactRow = kNoRow;
        std::uint32_t row = kNoRow;
        URLKey key = kEmptyKey;
        std::int64_t status = 0;
        std::int64_t rowStatus = 0;
        std::int64_t rowDepth = 0;
    };
    struct ByKey {
        std::uint32_t row = kNoRow;
        bool hasStatus = false;
        std::int64_t status = 0;
    };

    // How much the texts tables hold, and the beginning most of their texts share.
    struct Sizing {
        std::size_t characters = 0;
        std::string prefix;
    };
    static Sizing sizingOf(const std::vector<const PageResult*>& rows, const std::vector<const PageResult*>& external);
    AuditIndex(const std::vector<const PageResult*>& rows, const std::vector<const PageResult*>& external,
               const Sizing& sizing);

    // The entry of a text the probe did not find at `slot`, answered from its key.
    std::uint32_t addUnknown(std::size_t slot, std::string_view text, std::size_t hash);
    URLKey intern(std::string normalized);
    URLKey intern(std::string normalized, std::size_t hash); // hash: the text's TextTable::hashOf
    Found answer(const Entry& entry) const;

    std::vector<Entry> entries_;
    TextTable texts_; // exact text -> entry, with the entry's exact row
    TextTable keys_;  // key text -> key
    std::vector<SharedText> keyTexts_;
    std::vector<ByKey> byKey_;
    std::vector<URLKey> rowKeys_;
    std::vector<std::uint32_t> rowEntries_;
    const std::vector<const PageResult*>& rows_;
};

} // namespace orv::detail
