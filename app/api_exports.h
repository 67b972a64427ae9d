#pragma once

// The export routes: CSV, JSON, sitemap and XLSX files written into the audits
// folder on request, the audit workbook as a download, and the background
// export jobs the page starts and follows. The file routes write from the
// store's shared rows and link batches, read where they lie, and copies of its
// smaller lists, and hold their request until the file is written; each file
// gets a new base name, so two calls never share one.

#include "analysis/crawl_file.h"
#include "core/background_tasks.h"
#include "core/json_fields.h"
#include "exports/export_jobs.h"
#include "platform/http_message.h"

#include <cstddef>
#include <string>

namespace orv {

class AppState;

// The body of export/start.
struct exportStartRequest {
    std::string Kind;
    bool Open = false;
};
const json::Fields<exportStartRequest>& jsonFields(json::Tag<exportStartRequest>);

// Every internal page as the 34-column CSV ("_full.csv"), the sitemap
// ("_sitemap.xml") and the image sitemap ("_image_sitemap.xml"): the file reply.
// Without internal pages: the text error 400 "no data"; a failed write: 500
// with its text.
void handleSaveCSV(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleSaveSitemap(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleSaveImageSitemap(AppState& state, const HttpRequest& request, HttpReply& reply);

// What the sitemap file would hold now, by the file's own selection:
// {"count": its URLs, "urls": the first kSitemapURLsListed of them}. Any method;
// an audit without pages gives a count of 0.
inline constexpr std::size_t kSitemapURLsListed = 500;
void handleSitemapURLs(AppState& state, const HttpRequest& request, HttpReply& reply);

// The audit workbook ("_full.xlsx") of every page: the file reply. Without
// internal pages: the text error 400 "no data"; a failed write: 500 with its
// text.
void handleSaveXLSX(AppState& state, const HttpRequest& request, HttpReply& reply);

// The same workbook, written into the audits folder and then sent from there as
// a download named after the site's host alone ("<host>_full.xlsx"); a file that
// cannot be opened again answers 500 with its text.
void handleExportXLSX(AppState& state, const HttpRequest& request, HttpReply& reply);

// The comparison rows as a workbook ("_compare.xlsx"): the file reply with
// "rows". Without stored rows the two newest crawl files are compared first
// (its failure: 400 with its text); a comparison without rows is written too.
void handleSaveCompareXLSX(const CrawlFileCompletion& completion, AppState& state, const HttpRequest& request,
                           HttpReply& reply);

// One table tab as CSV, query "tab" (trimmed, lower-cased, blank: "internal"):
// the file reply with "rows". The links, the issues library and the four issue
// tables answer 400 "no data" when empty; the comparison compares the two
// newest crawl files first when the store holds no rows (its failure: 400 with
// its text) and is written even when empty; any other tab writes the pages
// that tab shows, even none, and answers "no data" only when the store holds
// neither internal nor external pages.
void handleSaveTabCSV(const CrawlFileCompletion& completion, AppState& state, const HttpRequest& request,
                      HttpReply& reply);

// Every internal page as JSON ("_full.json"). Always status 200:
// {"error":"no data"}, {"error": the write's text} or {"path": the file}.
void handleExportJSON(AppState& state, const HttpRequest& request, HttpReply& reply);

// POST only (the dispatcher checks): starts a job of the body's kind and
// answers {"job","ok":true} with the job as queued.
void handleExportStart(ExportJobs& jobs, BackgroundTasks& tasks, AppState& state, const HttpRequest& request,
                       HttpReply& reply);

// Query "id": {"job","ok":true} with the job's state now; an unknown id is the
// text error 404 "job not found".
void handleExportStatus(const ExportJobs& jobs, const HttpRequest& request, HttpReply& reply);

} // namespace orv
