#pragma once

// The paged table routes (/api/table, /api/links, /api/issues, /api/compare,
// /api/chains), the light page rows and the table totals.
//
// Each route takes what it needs from the store under the store's read lock
// (shared page rows and link batches, copies of the smaller tables), releases
// it, and answers from that: a page reflects the store at the moment of the
// request, and a crawl writing meanwhile is never held up for longer than the
// copy of some pointers. Page rows are filtered, searched and sorted as their
// light rows through views; only the rows of the page are copied.

#include "core/page_records.h"
#include "core/row_view.h"
#include "core/state.h"
#include "platform/http_message.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// How a light row cuts its two long fields, and the full report's cap per list.
inline constexpr std::size_t kLightSnippetBytes = 240;
inline constexpr std::size_t kLightCrawlPathEntries = 8;
inline constexpr std::size_t kLightReportRows = 500;

// The longest prefix of at most `maxBytes` bytes that splits no UTF-8 sequence.
std::string_view cutAtCharBoundary(std::string_view text, std::size_t maxBytes);

// A copy of the row without its heavy fields (link lists, headers, cookies,
// HTML snippets, file paths, screenshot), its text snippet cut to 240 bytes and
// its crawl path to 8 entries. The row itself is not changed.
PageResult lightPageRow(const PageResult& row);
// The light rows of the first `cap` rows, or of all of them when cap is 0 or
// not smaller than the list.
std::vector<PageResult> lightPageRows(const std::vector<PageResult>& rows, std::size_t cap);

// A page result seen as its light row. "inlinks_count" reads `*inlinks` (a
// fresh count, which must outlive the view) or, when null, the row's own count.
RowView lightPageView(const PageResult& row, const std::int64_t* inlinks);

// The light page rows behind a tab of /api/table: "errors", "external",
// "titleDupes", "descDupes" their lists, "sitemaps" the internal pages in a
// sitemap followed by one synthetic row per sitemap URL of the report, any
// other name the internal pages.
std::vector<PageResult> tablePageRowsForTab(const AppState& state, std::string_view tab);

// Row counts per table name: the twelve lists always, the internal sub-tabs
// only when they count at least one page.
std::map<std::string, std::int64_t> tableTotalsSnapshot(const AppState& state);

// The routes. Each writes exactly one reply: the table page object with status
// 200. No table request fails: unreadable numbers fall back to their defaults.
void handleTable(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleLinks(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleIssues(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleCompare(AppState& state, const HttpRequest& request, HttpReply& reply);
void handleChains(AppState& state, const HttpRequest& request, HttpReply& reply);

} // namespace orv
