#include "app/api_exports.h"

#include "analysis/compare.h"
#include "app/api_reply.h"
#include "core/text.h"
#include "crawler/audit_paths.h"
#include "exports/exports.h"
#include "exports/sitemap.h"
#include "exports/xlsx.h"
#include "exports/xlsx_workbook.h"
#include "store/audit_store.h"
#include "tables/table_pages.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

namespace {

constexpr std::string_view kXlsxMediaType = "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

struct ExportJobReply {
    exportJob job;
    bool ok = true;
};

const json::Fields<ExportJobReply>& jsonFields(json::Tag<ExportJobReply>)
{
    static const json::Fields<ExportJobReply> fields{
        json::field<&ExportJobReply::job>("job"),
        json::field<&ExportJobReply::ok>("ok"),
    };
    return fields;
}

// export/json's three answers, each with one of its keys.
struct JsonExportReply {
    std::string error;
    std::string path;
};

const json::Fields<JsonExportReply>& jsonFields(json::Tag<JsonExportReply>)
{
    using json::Presence;
    static const json::Fields<JsonExportReply> fields{
        json::field<&JsonExportReply::error, Presence::OmitEmpty>("error"),
        json::field<&JsonExportReply::path, Presence::OmitEmpty>("path"),
    };
    return fields;
}

struct SitemapURLsReply {
    std::int64_t count = 0;
    std::vector<std::string> urls;
};

const json::Fields<SitemapURLsReply>& jsonFields(json::Tag<SitemapURLsReply>)
{
    using json::Presence;
    static const json::Fields<SitemapURLsReply> fields{
        json::field<&SitemapURLsReply::count>("count"),
        json::field<&SitemapURLsReply::urls, Presence::EmptyArrayWhenEmpty>("urls"),
    };
    return fields;
}

std::string baseURLOf(const AppState& state)
{
    return state.read([](const AuditData& d) { return d.baseURL; });
}

// A new file name in the audits folder: the base name of the audit's site plus
// `suffix`.
std::string exportPath(const AppState& state, std::string_view suffix)
{
    return auditBaseName(baseURLOf(state)) + std::string(suffix);
}

// Writes the audit workbook of every page under a new "_full.xlsx" name of
// `baseURL` and gives its path; otherwise answers 400 "no data" (no internal
// pages) or 500 with the writer's text, and gives nothing.
std::optional<std::string> writeAuditWorkbook(const AppState& state, const std::string& baseURL, HttpReply& reply)
{
    const AuditWorkbookRows rows = currentAuditWorkbookRows(state);
    if (rows.Internal.empty()) {
        replyText(reply, 400, "no data");
        return std::nullopt;
    }
    Result<std::string> path = writeCurrentAuditWorkbook(rows, baseURL);
    if (!path) {
        replyText(reply, 500, path.error().message);
        return std::nullopt;
    }
    return std::move(*path);
}

// Writes `rows` with `write` under a new name ending in `suffix` and answers the
// file reply, with "rows" when `counted`. An empty list is "no data" unless
// `writeEmpty`.
template <class Rows, class Write>
void replyWritten(AppState& state, HttpReply& reply, const Rows& rows, std::string_view suffix, Write write,
                  bool counted, bool writeEmpty = false)
{
    if (rows.empty() && !writeEmpty) {
        replyText(reply, 400, "no data");
        return;
    }
    const std::string path = exportPath(state, suffix);
    if (Status written = write(path, rows); !written) {
        replyText(reply, 500, written.error().message);
        return;
    }
    if (counted) {
        replyFile(reply, path, rows.size());
    }
    else {
        replyFile(reply, path);
    }
}

// The store's shared internal rows of one moment, read where they lie.
PageRows internalRows(const AppState& state)
{
    return state.read([](const AuditData& d) { return d.internal; });
}

Status writeCountedCSV(const std::string& path, const std::vector<CountedPage>& pages)
{
    return exportCountedCSV(path, pages);
}

bool inTabFileName(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// "_" + the tab name with each run of other characters as one "_" + ".csv".
std::string tabFileSuffix(std::string_view tab)
{
    std::string suffix = "_";
    bool inRun = false;
    for (const char c : tab) {
        if (inTabFileName(c)) {
            suffix += c;
            inRun = false;
        }
        else if (!inRun) {
            suffix += '_';
            inRun = true;
        }
    }
    suffix += ".csv";
    return suffix;
}

// The comparison's rows: the stored ones, or those of a fresh comparison of
// the two newest crawl files, which it also stores.
Result<std::vector<CompareRow>> compareRows(const CrawlFileCompletion& completion, AppState& state)
{
    std::vector<CompareRow> rows = state.snapCompare().Rows;
    if (!rows.empty()) {
        return rows;
    }
    Result<CompareReport> compared = compareLatestCrawls(state, completion);
    if (!compared) {
        return compared.error();
    }
    return std::move(compared->Rows);
}

// The four issue tables by their tab names; false for any other name.
bool replyIssueTable(AppState& state, HttpReply& reply, std::string_view tab)
{
    if (tab == "redirect-chains") {
        replyWritten(state, reply, state.snapIssueTables().redirect, "_redirect_chains.csv", exportRedirectIssuesCSV,
                     true);
    }
    else if (tab == "canonical-issues") {
        replyWritten(state, reply, state.snapIssueTables().canonical, "_canonical_issues.csv", exportCanonicalIssuesCSV,
                     true);
    }
    else if (tab == "hreflang-issues") {
        replyWritten(state, reply, state.snapIssueTables().hreflang, "_hreflang_issues.csv", exportHreflangIssuesCSV,
                     true);
    }
    else if (tab == "sitemap-issues") {
        replyWritten(state, reply, state.snapIssueTables().sitemap, "_sitemap_issues.csv", exportSitemapIssuesCSV,
                     true);
    }
    else {
        return false;
    }
    return true;
}

} // namespace

const json::Fields<exportStartRequest>& jsonFields(json::Tag<exportStartRequest>)
{
    static const json::Fields<exportStartRequest> fields{
        json::field<&exportStartRequest::Kind>("kind"),
        json::field<&exportStartRequest::Open>("open"),
    };
    return fields;
}

void handleSaveCSV(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    const CountedPageRows rows = state.internalRows();
    replyWritten(state, reply, rows.pages(), "_full.csv", writeCountedCSV, false);
}

void handleSaveSitemap(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    replyWritten(state, reply, internalRows(state), "_sitemap.xml", exportRowsSitemapXML, false);
}

void handleSitemapURLs(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    // Shared rows: the list of one moment, walked after the lock is released.
    const PageRows internal = internalRows(state);
    SitemapURLsReply answer;
    SitemapSelection selection;
    for (const PageRow& row : internal) {
        if (!selection.take(*row)) {
            continue;
        }
        ++answer.count;
        if (answer.urls.size() < kSitemapURLsListed) {
            answer.urls.push_back(row->URL);
        }
    }
    replyJSON(reply, answer);
}

void handleSaveImageSitemap(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    replyWritten(state, reply, internalRows(state), "_image_sitemap.xml", exportRowsImageSitemapXML, false);
}

void handleSaveXLSX(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    if (const auto path = writeAuditWorkbook(state, baseURLOf(state), reply)) {
        replyFile(reply, *path);
    }
}

void handleExportXLSX(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    // One reading of the base URL names both the file and the download.
    const std::string baseURL = baseURLOf(state);
    const auto path = writeAuditWorkbook(state, baseURL, reply);
    if (!path) {
        return;
    }
    if (Status sent = replyFileDownload(reply, kXlsxMediaType, auditDownloadName(baseURL, "_full.xlsx"), *path);
        !sent) {
        replyText(reply, 500, sent.error().message);
    }
}

void handleSaveCompareXLSX(const CrawlFileCompletion& completion, AppState& state, const HttpRequest& /*request*/,
                           HttpReply& reply)
{
    Result<std::vector<CompareRow>> rows = compareRows(completion, state);
    if (!rows) {
        replyText(reply, 400, rows.error().message);
        return;
    }
    replyWritten(state, reply, *rows, "_compare.xlsx", exportCompareXLSX, true, true);
}

void handleSaveTabCSV(const CrawlFileCompletion& completion, AppState& state, const HttpRequest& request,
                      HttpReply& reply)
{
    std::string tab = toLowerText(trimSpace(queryValue(request.query, "tab")));
    if (tab.empty()) {
        tab = "internal";
    }
    if (tab == "links") {
        const LinkList links = state.read([](const AuditData& d) { return d.links; });
        replyWritten(state, reply, links, "_links.csv", exportLinkListCSV, true);
        return;
    }
    if (tab == "issues") {
        replyWritten(state, reply, state.snapIssues(), "_issues.csv", exportIssuesLibraryCSV, true);
        return;
    }
    if (tab == "compare") {
        Result<std::vector<CompareRow>> rows = compareRows(completion, state);
        if (!rows) {
            replyText(reply, 400, rows.error().message);
            return;
        }
        replyWritten(state, reply, *rows, "_compare.csv", exportCompareCSV, true, true);
        return;
    }
    if (replyIssueTable(state, reply, tab)) {
        return;
    }
    const bool noPages = state.read([](const AuditData& d) { return d.internal.empty() && d.external.empty(); });
    if (noPages) {
        replyText(reply, 400, "no data");
        return;
    }
    // The rows and the rule of the table route's tab, so the file holds what
    // the tab shows under "all". The rule reads no inlink count, so only the
    // rows it keeps are counted.
    const TabRows rows = tabRows(state, tab);
    const std::function<bool(const PageResult&)> shows = tabRowRule(rows);
    const InlinkRegistry& registry = state.inlinks();
    std::vector<CountedPage> pages;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const PageResult& page = rows.at(i);
        if (!shows(page)) {
            continue;
        }
        // The store's rows show the count of now where the tab does; the rows
        // made for the request keep their own.
        const bool fresh = rows.freshCounts && i < rows.rows.size();
        pages.push_back({&page, fresh ? static_cast<std::int64_t>(registry.Count(page.URL)) : page.Inlinks});
    }
    replyWritten(state, reply, pages, tabFileSuffix(tab), writeCountedCSV, true, true);
}

void handleExportJSON(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    const CountedPageRows rows = state.internalRows();
    if (rows.empty()) {
        replyJSON(reply, JsonExportReply{"no data", ""});
        return;
    }
    const std::string path = exportPath(state, "_full.json");
    if (Status written = exportCountedJSON(path, rows.pages()); !written) {
        replyJSON(reply, JsonExportReply{written.error().message, ""});
        return;
    }
    replyJSON(reply, JsonExportReply{"", path});
}

void handleExportStart(ExportJobs& jobs, BackgroundTasks& tasks, AppState& state, const HttpRequest& request,
                       HttpReply& reply)
{
    const auto body = json::decodeBody<exportStartRequest>(request.body);
    replyJSON(reply, ExportJobReply{jobs.startExportJob(tasks, state, body.Kind, body.Open)});
}

void handleExportStatus(const ExportJobs& jobs, const HttpRequest& request, HttpReply& reply)
{
    std::optional<exportJob> job = jobs.exportJobStatus(queryValue(request.query, "id"));
    if (!job) {
        replyText(reply, 404, "job not found");
        return;
    }
    replyJSON(reply, ExportJobReply{std::move(*job)});
}

} // namespace orv
