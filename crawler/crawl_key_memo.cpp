/*
 * Answers repeated key lookups from a bounded table that is emptied whole when full.
 */
#include "crawler/crawl_key_memo.h"

#include "crawler/url_rules.h"

#include <utility>

namespace orv {

CrawlKeyMemo::CrawlKeyMemo(CrawlOptions options, std::size_t capacity)
    : options_(std::move(options)), capacity_(capacity == 0 ? 1 : capacity)
{
}

std::string CrawlKeyMemo::key(std::string_view url)
{
    if (const auto found = keys_.find(url); found != keys_.end()) {
        return found->second;
    }
    auto computed = normalizeCrawlURL(url, options_);
    // Runs only on a miss and before the insert, so the table never outgrows capacity_.
    if (keys_.size() >= capacity_) {
        keys_.clear();
    }
    keys_.emplace(std::string(url), computed);
    return computed;
}

} // namespace orv
