#pragma once

// The /api/ routes of the crawl archive: save/crawl, open/crawl and
// compare/latest. Each runs on its request's task and writes exactly one reply.

#include "analysis/crawl_file.h"
#include "platform/http_message.h"
#include "store/audit_store.h"

namespace orv {

// Writes the current audit to a new crawl file: {"ok":true,"path","filename"};
// text error 500 with the error ("no crawl data", a failed write).
void handleSaveCrawl(AppState& state, const HttpRequest& request, HttpReply& reply);

// Opens the crawl file named by the query value "path" (blank: the newest) as
// the current audit. Holds the running flag while it works: while a crawl or
// another job holds it, answers the text error 500 "already crawling" and
// leaves the store alone. Errors: text error 500 with the error.
void handleOpenCrawl(const CrawlFileCompletion& completion, AppState& state, const HttpRequest& request,
                     HttpReply& reply);

// Compares the two newest crawl files: {"ok":true,"compare":...,"rows":...};
// text error 400 with the error ("need at least two crawl files", a read error).
void handleCompareLatest(const CrawlFileCompletion& completion, AppState& state, const HttpRequest& request,
                         HttpReply& reply);

} // namespace orv
