#pragma once

// The report route (/api/fullreport) and the two routes that hand work to the
// crawler's services: the refetch of unanswered URLs (/api/recrawl-zero) and a
// PageSpeed test of one URL (/api/pagespeed/test).
//
// The core does not link the crawler, so the two services come in through
// `ReportRouteHooks`, filled in by the application. A hook left empty makes
// its route answer as a route that is not served: 404 "404 page not found".

#include "core/json.h"
#include "core/state.h"
#include "platform/http_message.h"

#include <cstdint>
#include <functional>
#include <string>

namespace orv {

// The body of pagespeed/test.
struct pageSpeedTestRequest {
    std::string URL;
    std::string Key;
};
const json::Fields<pageSpeedTestRequest>& jsonFields(json::Tag<pageSpeedTestRequest>);

// What the manual refetch reports: an error ("no data") or the numbers of rows
// refetched and replaced.
struct RefetchOutcome {
    std::string error; // empty: the refetch ran
    std::int64_t checked = 0;
    std::int64_t updated = 0;
};

// What a PageSpeed test reports: the service's error text, or the two scores
// (whole numbers from 0 to 100).
struct PageSpeedScores {
    std::string error; // not blank: the test failed
    std::int64_t performance = 0;
    std::int64_t seo = 0;
};

struct ReportRouteHooks {
    // Runs the manual refetch to its end on the calling (request) thread. It
    // owns the claimed running flag and lets it go when it returns.
    std::function<RefetchOutcome(RunClaim claim)> startRefetch;
    // Tests one URL with the given API key (as the page sent it) and the
    // strategy "mobile"; waits for the service.
    std::function<PageSpeedScores(const std::string& url, const std::string& key)> runPageSpeedTest;
};

// Any method. "?light=1" gives the light form (10 keys, page lists cut to 500
// light rows); anything else the full form (16 keys, whole lists).
void handleFullReport(AppState& state, const HttpRequest& request, HttpReply& reply);

// POST only. Claims the running flag and runs the refetch: {"ok":true,
// "checked":n,"updated":m}, or "ok" false with "already crawling" or "no data".
void handleRecrawlZero(const ReportRouteHooks& hooks, AppState& state, const HttpRequest& request, HttpReply& reply);

// POST only; body `pageSpeedTestRequest`. The URL is the body's, trimmed, else
// the store's base URL; neither gives 400 "url required".
void handlePageSpeedTest(const ReportRouteHooks& hooks, AppState& state, const HttpRequest& request, HttpReply& reply);

} // namespace orv
