/*
 * Maps route names to handlers in one constant table and gives each handler the parts of the
 * program it needs. Handlers that work on the store alone are entered through onStore; the others
 * have a small adapter that picks further members of PackageState, such as the tasks, the updater
 * or the closing signal. The adapters hold no state of their own, so what two routes share, they
 * share through PackageState. The four routes that open or compare crawl files also share one
 * completion object, which fills in missing tables and builds the issues.
 */
#include "app/api_routes.h"
#include "analysis/crawl_file.h"
#include "analysis/enrich.h"
#include "analysis/issues_library.h"
#include "app/api.h"
#include "app/api_crawl.h"
#include "app/api_exports.h"
#include "app/api_keys.h"
#include "app/api_report.h"
#include "app/api_reports.h"
#include "app/api_table.h"
#include "app/api_templates.h"
#include "app/archive_routes.h"
#include "app/package_state.h"
#include "app/telemetry.h"
#include "app/update.h"

#include <array>

namespace orv {
namespace {

using enum RouteMethod;

// Older crawl files get the tables they lack when opened or compared.
const CrawlFileCompletion& crawlFileCompletion()
{
    // Built once, on the first call; the language makes that first call safe when several requests
    // arrive together. The two functions capture nothing and work on the file they are given, so
    // all requests can use the same object.
    static const CrawlFileCompletion completion{
        [](CrawlFile& file, std::size_t memoryLeft) -> Status {
            // The file's link batches are completed where they lie: an opened
            // file holds millions of records, and a copy would double them.
            LinkEnrichment result =
                enrichSharedLinks(copyRows(file.Internal), file.External, file.Links, file.SitemapURLs, memoryLeft);
            // Both refusals, this one and the one for wide numbers, stand before the first
            // assignment to the file. Moving an assignment above them could leave a refused file
            // with some tables replaced and others not.
            if (result.OverBudget) {
                return makeError(std::string(kCompletionOverBudget));
            }
            // A file's pages may hold any status and depth, which the links
            // then take: they join the reading's batch of wide numbers first,
            // and a file that would bring more than its share is refused.
            if (!admitWideValues(result.Links)) {
                return makeError(std::string(kTooManyWideLinkValues));
            }
            // The enriched rows began as a copy of the file's pages, so they go in as a new shared
            // list. The rows and the four tables are moved out of the result, which must not be
            // read for them afterwards.
            file.Internal = shareRows(std::move(result.Rows));
            file.Links.complete(result.Links);
            file.RedirectIssues = std::move(result.Tables.redirect);
            file.CanonicalIssues = std::move(result.Tables.canonical);
            file.HreflangIssues = std::move(result.Tables.hreflang);
            file.SitemapIssues = std::move(result.Tables.sitemap);
            return ok();
        },
        [](const CrawlFile& file) {
            // The tables are given by position, so their order has to follow the members of
            // IssueTables. They are read from the file as it stands at this call: a file that
            // lacked them yields issues from them once the function above has filled them.
            IssueTables tables{file.RedirectIssues, file.CanonicalIssues, file.HreflangIssues, file.SitemapIssues};
            return buildIssuesLibrary(file.Internal, file.SiteInfo, tables);
        },
    };
    return completion;
}

void routeStart(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleStart(program.tasks, program.crawl, request, reply);
}

// Passes the same completion as the two compare routes and the tab CSV route below, so a file is
// completed by the same rules whichever of them reads it.
void routeOpenCrawl(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleOpenCrawl(crawlFileCompletion(), program.appState, request, reply);
}

void routeCompareLatest(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleCompareLatest(crawlFileCompletion(), program.appState, request, reply);
}

void routeSaveTabCSV(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleSaveTabCSV(crawlFileCompletion(), program.appState, request, reply);
}

void routeSaveCompareXLSX(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleSaveCompareXLSX(crawlFileCompletion(), program.appState, request, reply);
}

// Start and status are given the same exportJobs, which is how a status request can find a job
// that an earlier start request created. Both routes have to keep using this one member.
void routeExportStart(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleExportStart(program.exportJobs, program.tasks, program.appState, request, reply);
}

void routeExportStatus(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleExportStatus(program.exportJobs, request, reply);
}

void routeRecrawlZero(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    // The token belongs to the program's closing signal and not to the crawl, so it is closing the
    // program that ends the refetch through it.
    handleRecrawlZero(program.crawl, program.closing.get_token(), request, reply);
}

void routePageSpeedTest(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    // The options are copied because the stop token is set for this request. Setting it on
    // program.pageSpeedTest would change an object that requests on other tasks may be reading at
    // the same moment.
    PageSpeedOptions options = program.pageSpeedTest;
    options.stop = program.closing.get_token();
    handlePageSpeedTest(program.appState, options, request, reply);
}

void routeVersion(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    // The version route gets the updater's settings alone, while update/apply below gets the
    // updater itself.
    handleVersion(program.updater.settings(), request, reply);
}

void routeUpdateApply(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleUpdateApply(program.updater, request, reply);
}

void routeTelemetryEvent(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleTelemetryEvent(program.tasks, program.telemetry, request, reply);
}

void routeKeysGet(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleKeysGet(program.keys, request, reply);
}

void routeKeysSet(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    handleKeysSet(program.keys, request, reply);
}

// The size is written out and has to change with the rows: one row too many does not compile,
// while one too few can leave a default entry at the end. Where a handler's name is overloaded, as
// with handleOpenURL, the parameter type of onStore selects the form that takes just the store,
// the request and the reply.
constexpr std::array<ApiRoute, 44> kRoutes = {{
    // Crawl control and results.
    {"start", Any, routeStart},
    {"stop", Any, onStore<handleStop>},
    {"progress", Any, onStore<handleProgress>},
    {"logs", Any, onStore<handleLogs>},
    {"data", Any, onStore<handleData>},
    {"inlinks", Any, onStore<handleInlinks>},
    // Report, refetch and PageSpeed.
    {"fullreport", Any, onStore<handleFullReport>},
    {"recrawl-zero", PostOnly, routeRecrawlZero},
    {"pagespeed/test", PostOnly, routePageSpeedTest},
    // Release check, self-update and usage events.
    {"version", Any, routeVersion},
    {"update/apply", PostOnly, routeUpdateApply},
    {"telemetry/event", PostOnly, routeTelemetryEvent},
    // Paged tables.
    {"table", Any, onStore<handleTable>},
    {"links", Any, onStore<handleLinks>},
    {"issues", Any, onStore<handleIssues>},
    {"compare", Any, onStore<handleCompare>},
    {"chains", Any, onStore<handleChains>},
    // Files, exports and the crawl archive.
    {"save/csv", Any, onStore<handleSaveCSV>},
    {"save/xlsx", Any, onStore<handleSaveXLSX>},
    {"save/sitemap", Any, onStore<handleSaveSitemap>},
    {"save/image-sitemap", Any, onStore<handleSaveImageSitemap>},
    {"sitemap/urls", Any, onStore<handleSitemapURLs>},
    {"save/tabcsv", Any, routeSaveTabCSV},
    {"save/comparexlsx", Any, routeSaveCompareXLSX},
    {"save/crawl", Any, onStore<handleSaveCrawl>},
    {"save/report", Any, onStore<handleSaveReport>},
    {"export/json", Any, onStore<handleExportJSON>},
    {"export/xlsx", Any, onStore<handleExportXLSX>},
    {"export/report", Any, onStore<handleExportReport>},
    {"export/start", PostOnly, routeExportStart},
    {"export/status", Any, routeExportStatus},
    {"open/url", Any, onStore<handleOpenURL>},
    {"open/folder", Any, onStore<handleOpenFolder>},
    {"open/crawl", Any, routeOpenCrawl},
    {"compare/latest", Any, routeCompareLatest},
    // Templates. templates/active sets on POST and reads on any other method.
    {"templates/list", Any, onStore<handleTemplatesList>},
    {"templates/get", Any, onStore<handleTemplatesGet>},
    {"templates/save", PostOnly, onStore<handleTemplatesSave>},
    {"templates/duplicate", PostOnly, onStore<handleTemplatesDuplicate>},
    {"templates/delete", PostOnly, onStore<handleTemplatesDelete>},
    {"templates/active", Any, onStore<handleTemplatesActive>},
    {"templates/preview", Any, onStore<handleTemplatesPreview>},
    // The page's API keys in the protected store.
    {"keys/get", Any, routeKeysGet},
    {"keys/set", PostOnly, routeKeysSet},
}};

} // namespace

// The span points at a constant array with static storage, so callers may keep it for the life of
// the program without copying the rows.
std::span<const ApiRoute> apiRoutes()
{
    return kRoutes;
}

} // namespace orv
