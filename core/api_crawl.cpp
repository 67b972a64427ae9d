/*
 * Starts crawls on request and ties the crawl driver to the analysis step and the background
 * tasks. A start request is decoded, takes the run claim and moves it into a background task,
 * which runs the crawl with the hooks and timings held in the package state. The claim has to be
 * taken before the task is started, and it is given up again if the task is refused.
 */
#include "core/api_crawl.h"

#include "analysis/enrich.h"
#include "analysis/issues_library.h"
#include "core/api_reply.h"
#include "core/package_state.h"
#include "core/text.h"
#include "crawler/crawl_settings.h"

#include <memory>

namespace orv {

// The hooks keep a reference to tasks, which must outlive them and their copies.
CrawlHooks programCrawlHooks(BackgroundTasks& tasks)
{
    CrawlHooks hooks;
    hooks.enrich = [](std::vector<PageResult> rows, const std::vector<PageResult>& external,
                      std::vector<LinkRecord> links, const std::vector<std::string>& sitemapURLs) {
        EnrichResult result = enrichCrawlData(std::move(rows), external, std::move(links), sitemapURLs);
        return CrawlEnrichment{std::move(result.Rows), std::move(result.Links), std::move(result.Tables)};
    };
    hooks.rebuildIssues = [](AppState& state) { rebuildIssuesFromState(state); };
    hooks.adoptThread = [&tasks](std::jthread thread) {
        // A jthread can only be moved; the shared pointer makes the lambda copyable. If the task
        // is refused, the last owner destroys the jthread, which requests a stop and joins.
        auto lingering = std::make_shared<std::jthread>(std::move(thread));
        // Refused only at shutdown; the thread is then joined right here.
        tasks.start([lingering](std::stop_token) { lingering->join(); });
    };
    return hooks;
}

void handleStart(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    CrawlParams params = json::decodeBody<CrawlParams>(request.body);
    // With a blank URL in list mode the first list entry stands in for it; an empty list leaves it
    // blank.
    if (trimSpace(params.URL).empty() && params.ListMode) {
        std::vector<std::string> list = parseURLList(params.URLList, "");
        if (!list.empty()) {
            params.URL = list.front();
        }
    }
    // The route claims the flag itself, so two racing starts cannot both run
    // and a stop right after this reply always reaches the new crawl.
    std::optional<RunClaim> claim = state.claimRun();
    if (!claim) {
        replyJSON(reply, json::Object{{"error", "already crawling"}});
        return;
    }
    // Shared with the task, so the claim is still reachable here if the start is refused.
    auto claimed = std::make_shared<std::optional<RunClaim>>(std::move(claim));
    PackageState& package = packageState();
    // Holds state and package by reference, so both must outlive the task; params is copied
    // because the request ends first.
    bool started = package.tasks.start([claimed, params, &state, &package](std::stop_token) mutable {
        CrawlContext context{state, package.crawl.hooks, package.crawl.timings};
        runCrawl(context, std::move(params), std::move(**claimed));
    });
    if (!started) {
        // Destroys the claim before replying, whoever still holds the pointer.
        claimed->reset();
        replyText(reply, 500, "crawl could not be started");
        return;
    }
    replyJSON(reply, json::Object{{"ok", true}});
}

const ReportRouteHooks& reportRouteHooks()
{
    // The package state is looked up at each call, not when the table is built.
    static const ReportRouteHooks hooks{
        [](RunClaim claim) { return recrawlZeroPages(packageState().crawl, std::move(claim)); },
        {},
    };
    return hooks;
}

} // namespace orv
