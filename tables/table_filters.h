#pragma once

// Which rows a table tab shows, and the named filters that narrow a tab further.
//
// Both are tests on a row's JSON keys (tables/row_view.h), so one rule serves
// every table whose rows carry the keys it reads: page rows, link records, the
// issues library, the comparison rows and the four issue tables. The rules live
// once, in the two tables of table_filters.cpp, for the table routes and the
// exports alike. Tab and filter names are matched exactly; a tab without a rule
// shows every row, and a filter name without a rule lets every row pass.
//
// Pure functions of their arguments: any thread, no lock.

#include "store/page_records.h"
#include "store/page_rows.h"
#include "tables/row_view.h"

#include <array>
#include <string_view>
#include <unordered_set>

namespace orv {

// What the rules that compare a row with the rest of the audit read: the URLs
// of the rows of the store's title and description duplicate groups. Those
// groups are the one answer to "is a duplicate" (the tab rule of the titles and
// descriptions tabs, their badge, their "duplicate" filter and the audit's
// counts), so a list and the count that names it agree. A row is matched by its
// URL, so copies of the store's rows are judged as the rows themselves. Left
// empty, no row is a duplicate. The views point into the group rows.
struct FilterContext {
    const std::unordered_set<std::string_view>* titleDupes = nullptr;
    const std::unordered_set<std::string_view>* descDupes = nullptr;
};

// The URLs of a duplicate table's rows; the views point into `group`.
std::unordered_set<std::string_view> dupeMembers(const PageRows& group);

using RowRule = bool (*)(const RowView& row, const FilterContext& context);

// A named filter resolved for one tab; resolve once per request, test per row.
struct TableFilter {
    RowRule rule = nullptr; // none: every row passes
    // The filter's rows come from the tab's whole list, not from the rows the
    // tab's own rule shows: "missing" on the tabs of the pages that have a thing
    // (AMP, hreflang, pagination, structured data) lists the pages without it.
    bool ownRows = false;

    bool passes(const RowView& row, const FilterContext& context) const
    {
        return rule == nullptr || rule(row, context);
    }
};

// The filter a name stands for on a tab. The name is trimmed first; empty and
// "all" select every row, as does a name without a rule on that tab.
TableFilter resolveTableFilter(std::string_view tab, std::string_view filter);

using TabRule = bool (*)(const RowView& row, const FilterContext& context);
// The default rule of a tab; none for the tabs that show every row.
TabRule resolveTabDefault(std::string_view tab);

bool matchesTabDefault(std::string_view tab, const RowView& row, const FilterContext& context = {});
// `filter` is a filter name (trimmed, not empty, not "all"). The filter alone:
// whether its rows are also the tab's is the filter's ownRows.
bool matchesTableFilter(std::string_view tab, std::string_view filter, const RowView& row,
                        const FilterContext& context = {});

// "html", "javascript", "css", "images", "media", "fonts", "xml", "pdf",
// "other" or "unknown", from the row's content type and URL.
std::string_view contentKindFromRow(const RowView& row);

// The tab default of a page result.
bool matchInternalTab(std::string_view tab, const PageResult& row, const FilterContext& context = {});

// The sub-tabs of the internal pages, in the order the totals test them.
inline constexpr std::array<std::string_view, 20> kInternalSubTabs{
    "response", "security",   "titles",     "descriptions", "keywords",   "h1",       "h2",
    "content",  "images",     "canonicals", "pagination",   "directives", "hreflang", "javascript",
    "amp",      "structured", "sitemaps",   "mobile",       "custom",     "url",
};

} // namespace orv
