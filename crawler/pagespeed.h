#pragma once

// PageSpeed Insights (API v5) scores of the audited site. fetchPageSpeedInfo asks
// for one strategy (one retry on a transport error, 429 or 5xx);
// runPageSpeedAsync runs both strategies in the background after a crawl and
// merges them into the store. No error text made here holds the API key, raw or
// escaped: they reach the log, the events, the site record and crawl files.

#include "crawler/lookup_options.h"
#include "store/audit_store.h"
#include "store/site_info.h"

#include <functional>
#include <stop_token>
#include <string_view>

namespace orv {

// One request (and at most one retry) for `strategy` ("mobile" or "desktop").
// Only PSPerformance, PSAccessibility, PSSEO, PSBestPractices, the six metric
// texts, Screenshot and PSError of the result can be set; a failure is PSError.
// Waits for the service; any thread.
SiteInfo fetchPageSpeedInfo(std::string_view pageURL, std::string_view key, std::string_view strategy,
                            const PageSpeedOptions& options = {});

// Copies the eighteen fields of the PageSpeed group (both screenshots, the eight
// scores, the six metric texts, PSError, PSStatus); nothing else is touched.
void mergePageSpeedFields(SiteInfo& destination, const SiteInfo& source);

struct PageSpeedRunHooks {
    // Hands the background run to the program's task registry, which owns the
    // thread, passes its stop token and joins it at shutdown. Empty: the run
    // happens on the calling thread before runPageSpeedAsync returns.
    std::function<void(std::function<void(std::stop_token)>)> spawn;
    // Rebuilds the issues library from the store; called on the run's thread
    // without the store's lock held. Empty: no rebuild.
    std::function<void(AppState&)> rebuildIssues;
    // The lookups the run repeats (resolver, origins, time limits).
    SiteLookupOptions lookups;
    // Tests only: called on the run's thread once its result is in, before it
    // is merged.
    std::function<void()> beforeMerge;
};

// End of a crawl. A blank site URL does nothing. A blank key marks PageSpeed
// "skipped" at once; otherwise the run is spawned and this returns. The run
// drops its result when the store's base URL has changed since. Any thread,
// never under the store's lock.
void runPageSpeedAsync(AppState& state, std::string_view siteURL, std::string_view key, PageSpeedRunHooks hooks);

} // namespace orv
