#include "app/api_crawl.h"

#include "analysis/enrich.h"
#include "analysis/issues_library.h"
#include "app/api_reply.h"
#include "core/background_tasks.h"
#include "core/text.h"
#include "crawler/content_watch.h"
#include "crawler/crawl_settings.h"
#include "crawler/pagespeed.h"
#include "crawler/site_lookups.h"
#include "exports/xlsx.h"
#include "net/http_client.h"

#include <memory>

namespace orv {

CrawlHooks programCrawlHooks(BackgroundTasks& tasks)
{
    CrawlHooks hooks;
    hooks.enrich = [](AppState& state) { enrichStoredAudit(state); };
    hooks.rebuildIssues = [](AppState& state) { refreshStoredIssues(state); };
    hooks.gatherTechInfo = [](AppState& state, const std::string& baseURL) {
        gatherTechInfo(baseURL, clientFor(ClientUse::SiteLookups), SiteRecordTarget::store(state), kNoPageSpeedKey);
    };
    hooks.checkContentWatch = [](const std::string& baseURL, const std::string& key) {
        return checkContentWatchURL(baseURL, key, clientFor(ClientUse::SiteLookups));
    };
    hooks.runPageSpeedAsync = [&tasks](AppState& state, const std::string& baseURL, const std::string& key) {
        PageSpeedRunHooks run;
        run.spawn = [&tasks](std::function<void(std::stop_token)> task) { tasks.start(std::move(task)); };
        run.rebuildIssues = [](AppState& s) { refreshStoredIssues(s); };
        runPageSpeedAsync(state, baseURL, key, std::move(run));
    };
    // The crawl looks at no result: a flat export that cannot be written
    // changes nothing else of the crawl.
    hooks.exportXLSX = [](const std::string& path, const PageRows& rows) { (void)exportXLSX(path, rows); };
    hooks.adoptThread = [&tasks](std::jthread thread) {
        auto lingering = std::make_shared<std::jthread>(std::move(thread));
        // Refused only at shutdown; the thread is then joined right here.
        tasks.start([lingering](std::stop_token) { lingering->join(); });
    };
    return hooks;
}

void handleStart(BackgroundTasks& tasks, CrawlContext& crawl, const HttpRequest& request, HttpReply& reply)
{
    CrawlParams params = json::decodeBody<CrawlParams>(request.body);
    if (trimSpace(params.URL).empty() && params.ListMode) {
        // The first admitted entry, its login taken out: a refused one never
        // names the audit.
        std::vector<std::string> list = admitURLList(params.URLList, "").urls;
        if (!list.empty()) {
            params.URL = list.front();
        }
    }
    // The route claims the flag itself, so two racing starts cannot both run
    // and a stop right after this reply always reaches the new crawl.
    std::optional<RunClaim> claim = crawl.state.claimRun();
    if (!claim) {
        replyJSON(reply, json::Object{{"error", "already crawling"}});
        return;
    }
    auto claimed = std::make_shared<std::optional<RunClaim>>(std::move(claim));
    bool started = tasks.start([claimed, params, &crawl](std::stop_token) mutable {
        CrawlContext context{crawl.state, crawl.hooks, crawl.timings};
        runCrawl(context, std::move(params), std::move(**claimed));
    });
    if (!started) {
        claimed->reset();
        replyText(reply, 500, "crawl could not be started");
        return;
    }
    replyJSON(reply, json::Object{{"ok", true}});
}

} // namespace orv
