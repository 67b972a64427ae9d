#pragma once

// The lookups of one enrichment run: a page row or an HTTP status by URL, the
// exact text first and then the comparison key (crawler/url_rules.h). Keys are
// interned as dense ids, so per-key tables elsewhere in the run are plain
// vectors and each distinct text is normalised once.
//
// Lifetime: the index remembers texts by view. The rows' and external rows' URL
// fields, and every text passed to a method, must stay in place and unchanged
// until the index is gone. The enrichment passes only views into its own
// inputs, which satisfies this. Not thread-safe: one run, one thread.

#include "core/page_records.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <limits>
#include <string>
#include <string_view>
#include <unordered_map>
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
    };

    // A later row with the same key replaces an earlier one; external rows come
    // after the internal ones for the statuses, so theirs win.
    AuditIndex(const std::vector<PageResult>& rows, const std::vector<const PageResult*>& external);

    AuditIndex(const AuditIndex&) = delete;
    AuditIndex& operator=(const AuditIndex&) = delete;

    // An internal row only: by exact text, else by comparison key; kNoRow when neither.
    std::uint32_t findPageRow(std::string_view url);
    // Internal or external: the exact text's status when that text is known (also
    // a 0), else the key's, else 0.
    std::int64_t statusOf(std::string_view url);
    // Everything at once; a URL of a row or an external row costs one hash lookup.
    Found lookup(std::string_view url);
    // The same for a text that does not outlive the index: nothing is remembered.
    Found lookupTransient(std::string_view url) const;

    URLKey keyOf(std::string_view url);
    // The key's row and status for a key already in hand.
    std::uint32_t rowOfKey(URLKey key) const { return byKey_[key].row; }
    URLKey rowKey(std::size_t row) const { return rowKeys_[row]; }
    const std::string& keyText(URLKey key) const { return keyTexts_[key]; }
    // The last internal row whose URL is exactly `url` (pages of the link graph).
    std::uint32_t exactRow(std::string_view url) const;
    std::size_t keyCount() const { return keyTexts_.size(); }

private:
    struct Exact {
        std::uint32_t row = kNoRow;
        std::int64_t status = 0;
        URLKey key = kEmptyKey;
    };
    struct ByKey {
        std::uint32_t row = kNoRow;
        bool hasStatus = false;
        std::int64_t status = 0;
    };

    URLKey intern(std::string normalized);

    std::unordered_map<std::string_view, Exact> exact_;
    std::unordered_map<std::string_view, URLKey> keyOfText_; // raw text -> key, for texts not in exact_
    std::unordered_map<std::string_view, URLKey> keyIds_;    // key text -> key
    std::deque<std::string> keyTexts_;                       // a deque keeps views of its elements valid
    std::vector<ByKey> byKey_;
    std::vector<URLKey> rowKeys_;
};

} // namespace orv::detail
