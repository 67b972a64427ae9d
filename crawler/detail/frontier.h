#pragma once

// The crawl's frontier, kept by the driver's thread: the keys it admitted, the
// jobs and external URLs waiting for room in their queues, and the external
// URLs already offered. Only the driver thread calls it.

#include "crawler/detail/crawl_run.h"
#include "store/text_table.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orv::detail {

class Frontier {
public:
    // `run` outlives the frontier; `stop` is the crawl's stop signal.
    Frontier(RunState& run, std::stop_token stop);

    // `parent` is the node of the page that offered the URL, or none.
    bool enqueueCrawlURL(const std::string& url, std::int64_t depth, std::uint32_t parent);
    // `key` is what normalizeCrawlURL gives for the URL.
    bool enqueueCrawlKey(std::string key, std::int64_t depth, std::uint32_t parent);
    // `key` is a non-empty crawl key that RunState::allows, as the crawl's
    // handle; `hash` is its TextTable::hashOf. Only a key admitted is kept.
    bool admitKey(const SharedText& key, std::size_t hash, std::int64_t depth, std::uint32_t parent);
    // Moves waiting jobs into the job queue while it has room.
    void feedWorkers();
    // Closes the job queue once; later admissions count but queue nothing.
    void closeJobQueue();

    // Offers the checkers each target not offered before; takes the texts.
    void queueExternal(std::vector<std::string>& targets);
    // Moves waiting external URLs into their queue while it has room.
    void feedExternal();
    // The end of the result loop: without a stop every URL still waiting is
    // handed to the checkers, then their queue closes.
    void closeExternal();

private:
    // `handle` is null or the crawl's handle of `key`.
    bool admit(std::string_view key, const SharedText* handle, std::size_t hash, std::int64_t depth,
               std::uint32_t parent);

    RunState& run_;
    const std::stop_token stop_;
    TextTable seen_; // the admitted keys
    std::deque<CrawlJob> overflow_;
    bool jobsClosed_ = false;
    std::unordered_set<std::string> externalSeen_;
    std::deque<std::string> externalOverflow_;
};

} // namespace orv::detail
