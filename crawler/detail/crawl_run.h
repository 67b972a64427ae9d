#pragma once

// What one crawl's threads share: the driver (crawler/crawler.cpp), the fetch
// workers and the external-link checkers (crawler/crawl_run.cpp).

#include "core/blocking_queue.h"
#include "core/shared_text.h"
#include "crawler/crawl_settings.h"
#include "crawler/detail/parent_links.h"
#include "crawler/fetch.h"
#include "crawler/scrape.h"
#include "crawler/sitemap_robots.h"
#include "net/http_client.h"
#include "store/audit_store.h"
#include "store/link_list.h"
#include "store/page_records.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <utility>
#include <vector>

namespace orv::detail {

inline constexpr std::size_t kExternalQueueCapacity = 2048;
inline constexpr std::size_t kMaxJobQueue = 20'000;

struct CrawlJob {
    std::string URL;
    std::int64_t Depth = 0;
    std::uint32_t Node = ParentLinks::kNone; // the key's node in ParentLinks
};

struct WorkResult {
    std::uint32_t node = ParentLinks::kNone; // the job's, for the keys its page offers
    PageResult pr;
    std::vector<SharedText> internalKeys; // crawl keys of the internal targets the rules allow, in order
    std::vector<std::size_t> keyHashes;   // TextTable::hashOf of each key
    std::vector<std::string> external;
    LinkBatch links; // packed on the worker: the result loop only stores it
    std::optional<PageExtras> extras;
};

// What the workers and checkers share with the driver; each holds a reference
// so the state outlives the driver when a fetch is still under way after a stop.
struct RunState {
    RunState(AppState& s, CrawlSettings derived, std::stop_token token, RetryTiming timing)
        : state(s), settings(std::move(derived)), stop(token), retry(std::move(timing)),
          jobs(std::min<std::size_t>(64 * static_cast<std::size_t>(settings.Workers) + 1024, kMaxJobQueue)),
          results(4 * static_cast<std::size_t>(settings.Workers)),
          pageClient(clientFor(ClientUse::PageFetch, settings.Workers, settings.Timeout)),
          externalClient(clientFor(ClientUse::ExternalCheck, settings.Workers))
    {
    }

    AppState& state; // the program's store; outlives every crawl
    const CrawlSettings settings;
    const std::stop_token stop;
    const RetryTiming retry;

    // Added to by the driver while the workers read it.
    ParentLinks parents;

    // Whether robots.txt and the include and exclude patterns let `key` (a
    // crawl key) in: a fixed answer, so any thread may ask.
    bool allows(std::string_view key) const
    {
        return (!respectRobots || robotsAllowed(key, disallow)) && settings.admits(key);
    }

    // Logs, the first time a worker fetches a page of an origin the custom
    // headers do not go to, that it went without them. Any worker may call it.
    void noteHeadersWithheld(std::string_view url);

    std::mutex withheldMutex;
    std::set<std::string> withheldOrigins; // guarded by withheldMutex
    // These three are complete before the first worker starts.
    std::unordered_set<std::string> sitemapSet;
    bool respectRobots = false;
    std::vector<std::string> disallow;

    // One handle per target, anchor, kind and rel across the crawl.
    ConcurrentTextPool texts;
    SnippetLearners snippets;

    BlockingQueue<CrawlJob> jobs;
    BlockingQueue<WorkResult> results;
    BlockingQueue<std::string> externalQueue{kExternalQueueCapacity};

    std::atomic<std::int64_t> admitted{0};
    std::atomic<std::int64_t> open{0};
    std::atomic<int> liveWorkers{0};

    HTTPClient pageClient;
    HTTPClient externalClient;
};

// The link's texts are the crawl's handles: pages link to the same few thousand
// URLs, and each link would otherwise hold its own copy.
LinkRecord plainLink(ConcurrentTextPool& texts, std::string_view source, std::string_view target, std::string_view kind,
                     bool internal);

// Both start their threads into the driver's list one at a time: should a
// start fail halfway, the threads already running are in the list that the
// driver's failure path stops and hands over, not joined here while they
// still wait for work.

// The external-link checkers: each checks URLs off the run's external queue
// until it closes or the crawl stops.
void startCheckers(const std::shared_ptr<RunState>& rs, std::vector<std::jthread>& checkers);

// The fetch workers, settings.Workers of them: each takes jobs until the job
// queue closes or the crawl stops, and hands each page's result to the result
// queue. The last worker out closes the result queue behind itself.
void startWorkers(const std::shared_ptr<RunState>& rs, std::vector<std::jthread>& workers);

} // namespace orv::detail
