#pragma once

// The report route (/api/fullreport) and the two routes that hand work to the
// crawler's services: the refetch of unanswered URLs (/api/recrawl-zero) and a
// PageSpeed test of one URL (/api/pagespeed/test).

#include "core/json_fields.h"
#include "crawler/lookup_options.h"
#include "platform/http_message.h"

#include <stop_token>
#include <string>

namespace orv {

class AppState;
struct CrawlContext;

// The body of pagespeed/test.
struct pageSpeedTestRequest {
    std::string URL;
    std::string Key;
};
const json::Fields<pageSpeedTestRequest>& jsonFields(json::Tag<pageSpeedTestRequest>);

// Any method. "?light=1" gives the light form (11 keys, page lists and the
// sitemap URLs cut to 500, light rows, each issue's URLs cut as the issues
// page cuts them); anything else the full form (17 keys, whole lists). Both carry
// "auditCounts", the audit's own figures over every row, and both are taken
// from one moment of the store and streamed. "?form=report" (which wins over
// "light") gives the report page's form, whose size does not grow with the
// audit (app/report_form.h).
void handleFullReport(AppState& state, const HttpRequest& request, HttpReply& reply);

// POST only (the dispatcher checks). Claims the running flag and runs the
// refetch on the request's thread: {"checked":n,"ok":true,"updated":m}, or "ok"
// false with "already crawling" or "no data". A stop request on `cancel` (the
// program closing) ends the refetch early and stores nothing.
void handleRecrawlZero(CrawlContext& crawl, std::stop_token cancel, const HttpRequest& request, HttpReply& reply);

// POST only; body `pageSpeedTestRequest`. The URL is the body's, trimmed, else
// the store's base URL; neither gives 400 "url required". Tests one URL with
// the strategy "mobile" and waits for the service.
void handlePageSpeedTest(AppState& state, const PageSpeedOptions& options, const HttpRequest& request,
                         HttpReply& reply);

} // namespace orv
