// The route index. A row whose handler is routeNotBuilt belongs to a subsystem
// that has not landed yet: its name and method rule already hold (so a GET on a
// POST-only route answers 405 today), and the row's handler is replaced by the
// real handleXxx when that subsystem arrives.
#include "core/api_routes.h"
#include "analysis/archive_routes.h"
#include "analysis/crawl_file.h"
#include "analysis/enrich.h"
#include "analysis/issues_library.h"
#include "core/api.h"
#include "core/api_crawl.h"
#include "core/api_report.h"
#include "core/api_table.h"
#include "core/package_state.h"
#include "core/telemetry.h"
#include "core/update.h"

#include <array>

namespace orv {
namespace {

using enum RouteMethod;

// Older crawl files get the tables they lack when opened or compared.
const CrawlFileCompletion& crawlFileCompletion()
{
    static const CrawlFileCompletion completion{
        [](CrawlFile& file) {
            // The file's link batches are completed where they lie: an opened
            // file holds millions of records, and a copy would double them.
            LinkEnrichment result =
                enrichSharedLinks(copyRows(file.Internal), file.External, file.Links, file.SitemapURLs);
            file.Internal = shareRows(std::move(result.Rows));
            file.Links.complete(result.Links);
            file.RedirectIssues = std::move(result.Tables.redirect);
            file.CanonicalIssues = std::move(result.Tables.canonical);
            file.HreflangIssues = std::move(result.Tables.hreflang);
            file.SitemapIssues = std::move(result.Tables.sitemap);
        },
        [](const CrawlFile& file) {
            IssueTables tables{file.RedirectIssues, file.CanonicalIssues, file.HreflangIssues, file.SitemapIssues};
            return buildIssuesLibrary(file.Internal, file.SiteInfo, tables);
        },
    };
    return completion;
}

void routeOpenCrawl(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handleOpenCrawl(crawlFileCompletion(), state, request, reply);
}

void routeCompareLatest(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handleCompareLatest(crawlFileCompletion(), state, request, reply);
}

void routeRecrawlZero(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handleRecrawlZero(reportRouteHooks(), state, request, reply);
}

void routePageSpeedTest(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handlePageSpeedTest(reportRouteHooks(), state, request, reply);
}

void routeVersion(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handleVersion(packageState().updater.settings(), state, request, reply);
}

void routeUpdateApply(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handleUpdateApply(packageState().updater, state, request, reply);
}

void routeTelemetryEvent(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    PackageState& package = packageState();
    handleTelemetryEvent(package.tasks, package.telemetry, state, request, reply);
}

constexpr std::array<ApiRoute, 41> kRoutes = {{
    // Crawl control and results.
    {"start", Any, handleStart},
    {"stop", Any, handleStop},
    {"progress", Any, handleProgress},
    {"logs", Any, handleLogs},
    {"data", Any, handleData},
    {"inlinks", Any, handleInlinks},
    // Report, refetch and PageSpeed.
    {"fullreport", Any, handleFullReport},
    {"recrawl-zero", PostOnly, routeRecrawlZero},
    {"pagespeed/test", PostOnly, routePageSpeedTest},
    // Release check, self-update and usage events.
    {"version", Any, routeVersion},
    {"update/apply", PostOnly, routeUpdateApply},
    {"telemetry/event", PostOnly, routeTelemetryEvent},
    // Paged tables.
    {"table", Any, handleTable},
    {"links", Any, handleLinks},
    {"issues", Any, handleIssues},
    {"compare", Any, handleCompare},
    {"chains", Any, handleChains},
    // Files, exports and the crawl archive.
    {"save/csv", Any, routeNotBuilt},
    {"save/xlsx", Any, routeNotBuilt},
    {"save/sitemap", Any, routeNotBuilt},
    {"save/image-sitemap", Any, routeNotBuilt},
    {"save/tabcsv", Any, routeNotBuilt},
    {"save/comparexlsx", Any, routeNotBuilt},
    {"save/crawl", Any, handleSaveCrawl},
    {"save/report", Any, routeNotBuilt},
    {"export/json", Any, routeNotBuilt},
    {"export/xlsx", Any, routeNotBuilt},
    {"export/report", Any, routeNotBuilt},
    {"export/start", PostOnly, routeNotBuilt},
    {"export/status", Any, routeNotBuilt},
    {"open/url", Any, handleOpenURL},
    {"open/folder", Any, handleOpenFolder},
    {"open/crawl", Any, routeOpenCrawl},
    {"compare/latest", Any, routeCompareLatest},
    // Templates. templates/active sets on POST and reads on any other method.
    {"templates/list", Any, routeNotBuilt},
    {"templates/get", Any, routeNotBuilt},
    {"templates/save", PostOnly, routeNotBuilt},
    {"templates/duplicate", PostOnly, routeNotBuilt},
    {"templates/delete", PostOnly, routeNotBuilt},
    {"templates/active", Any, routeNotBuilt},
    {"templates/preview", Any, routeNotBuilt},
}};

} // namespace

std::span<const ApiRoute> apiRoutes()
{
    return kRoutes;
}

// Until the fix assistant lands, every name below "ostrik/" is one it does not serve.
void handleOstrikAPI(AppState& state, const HttpRequest& request, HttpReply& reply, std::string_view /*route*/)
{
    routeNotBuilt(state, request, reply);
}

} // namespace orv
