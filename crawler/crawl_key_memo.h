#pragma once

// Crawl keys remembered for texts seen before. Every page of a site repeats the
// same menu, footer and breadcrumb links, so the driver asks for the same keys
// over and over; one memo per thread answers those from a table.
//
// Not thread-safe: each owner (a worker, the result loop) keeps its own memo. The
// options are copied in, so the memo does not depend on the caller's record.

#include "store/crawl_params.h"

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace orv {

class CrawlKeyMemo {
public:
    static constexpr std::size_t kDefaultCapacity = 16384;

    explicit CrawlKeyMemo(CrawlOptions options, std::size_t capacity = kDefaultCapacity);

    // normalizeCrawlURL(url, options). When the table is full it starts afresh:
    // the links that repeat come back within a few pages.
    std::string key(std::string_view url);

    std::size_t size() const { return keys_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };

    CrawlOptions options_;
    std::size_t capacity_;
    std::unordered_map<std::string, std::string, Hash, std::equal_to<>> keys_;
};

} // namespace orv
