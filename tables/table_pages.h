#pragma once

// The page rows of the result tables as the table routes and the exports see
// them: the light page rows, the rows behind each tab and the table totals.
//
// What a tab shows is taken from the store under its read lock (shared page
// rows, copies of the smaller lists), which is then released: a page reflects
// the store at one moment, and a crawl writing meanwhile is never held up for
// longer than the copy of some pointers. Page rows are filtered, searched and
// sorted as their light rows through views; only the rows of a page are copied.

#include "store/audit_store.h"
#include "store/page_records.h"
#include "tables/row_view.h"
#include "tables/table_filters.h"
#include "tables/table_query.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>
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
// sitemap followed by one synthetic row (status 0, title "Sitemap") per sitemap
// URL of the report that no crawled row answers for, any other name the
// internal pages.
std::vector<PageResult> tablePageRowsForTab(const AppState& state, std::string_view tab);

// Row counts per table name: the twelve lists always, the internal sub-tabs
// only when they count at least one page.
std::map<std::string, std::int64_t> tableTotalsSnapshot(const AppState& state);

// The same in two steps, for a reader that takes several things from one
// moment of the store: the list sizes and the shared internal rows, read under
// the store's lock (cheap), then the sub-tab counts, outside it.
struct TableTotalsBase {
    std::map<std::string, std::int64_t> sizes;
    PageRows internal;
    PageRows titleDupes; // what the titles and descriptions tabs read
    PageRows descDupes;
};
TableTotalsBase tableTotalsBase(const AuditData& data);
std::map<std::string, std::int64_t> finishTableTotals(TableTotalsBase base);

// The store's duplicate groups of one moment, as the rules read them.
struct DupeGroups {
    PageRows titleRows;
    PageRows descRows;
    std::unordered_set<std::string_view> titles; // views into titleRows
    std::unordered_set<std::string_view> descriptions;

    DupeGroups() = default;
    DupeGroups(PageRows titleGroupRows, PageRows descGroupRows);
    // The sets point into the rows, which live on the heap: moving keeps them.
    DupeGroups(DupeGroups&&) noexcept = default;
    DupeGroups& operator=(DupeGroups&&) noexcept = default;
    DupeGroups(const DupeGroups&) = delete;
    DupeGroups& operator=(const DupeGroups&) = delete;

    FilterContext context() const { return FilterContext{&titles, &descriptions}; }
};

// The rows of one tab taken from the store at one moment: shared store rows
// (never changed, so read without a lock) followed by rows made for the request.
struct TabRows {
    std::string tab;
    PageRows rows;
    bool freshCounts = false; // the store's rows take their counts from the registry
    std::vector<PageResult> synthetic;
    DupeGroups dupes; // of the same moment, on the tabs whose rules read them

    std::vector<std::int64_t> counts; // fresh counts of `rows`, when freshCounts

    std::size_t size() const { return rows.size() + synthetic.size(); }
    const PageResult& at(std::size_t i) const { return i < rows.size() ? *rows[i] : synthetic[i - rows.size()]; }
};

// Shared rows with their inlink counts of one moment: read under the store's
// read lock (the registry's lock nests inside it), so the counts belong to the
// same moment as the rows. At most `cap` rows.
struct CountedRows {
    PageRows rows;
    std::vector<std::int64_t> counts;

    std::size_t size() const { return rows.size(); }
    // The row at i with its count of that moment.
    PageResult at(std::size_t i) const;
};
CountedRows countedRows(const PageRows& rows, const InlinkRegistry& registry,
                        std::size_t cap = static_cast<std::size_t>(-1));

// The rows behind a tab of /api/table (see tablePageRowsForTab for the names).
TabRows tabRows(const AppState& state, std::string_view tab);
// The query's page of those rows, as light rows. Fresh inlink counts are taken
// for every row only when the query reads them (a search or a sort by count).
TablePage queryTabRows(TabRows& rows, const TableQuery& query, const InlinkRegistry& registry);
// The light row at `i`, with a fresh inlink count where the tab takes one.
PageResult lightRowAt(const TabRows& rows, std::size_t i, const InlinkRegistry& registry);

// The tab's own rule, as the table route applies it under "all", for a page of
// the tab's rows or a copy of one. It reads `rows`, which must outlive it.
std::function<bool(const PageResult&)> tabRowRule(const TabRows& rows);

} // namespace orv
