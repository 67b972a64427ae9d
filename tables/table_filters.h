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
#include "tables/row_view.h"

#include <array>
#include <span>
#include <string_view>
#include <unordered_set>

namespace orv {

// What the "duplicate" filter of the titles and descriptions tabs compares a
// row with: the trimmed, non-empty texts that two or more internal pages share.
// The views point into the rows they were collected from.
struct FilterContext {
    const std::unordered_set<std::string_view>* sharedTitles = nullptr;
    const std::unordered_set<std::string_view>* sharedDescriptions = nullptr;
};

// The trimmed, non-empty values of `key` that occur in more than one row.
std::unordered_set<std::string_view> collectSharedTexts(std::span<const RowView> rows, RowKey key);

using RowRule = bool (*)(const RowView& row, const FilterContext& context);

// A named filter resolved for one tab; resolve once per request, test per row.
struct TableFilter {
    enum class Needs { Nothing, SharedTitles, SharedDescriptions };

    RowRule rule = nullptr; // none: every row passes
    Needs needs = Needs::Nothing;

    bool passes(const RowView& row, const FilterContext& context) const
    {
        return rule == nullptr || rule(row, context);
    }
};

// The filter a name stands for on a tab. The name is trimmed first; empty and
// "all" select every row, as does a name without a rule on that tab.
TableFilter resolveTableFilter(std::string_view tab, std::string_view filter);

using TabRule = bool (*)(const RowView& row);
// The default rule of a tab; none for the tabs that show every row.
TabRule resolveTabDefault(std::string_view tab);

bool matchesTabDefault(std::string_view tab, const RowView& row);
// `filter` is a filter name (trimmed, not empty, not "all").
bool matchesTableFilter(std::string_view tab, std::string_view filter, const RowView& row,
                        const FilterContext& context = {});

// "html", "javascript", "css", "images", "media", "fonts", "xml", "pdf",
// "other" or "unknown", from the row's content type and URL.
std::string_view contentKindFromRow(const RowView& row);

// The tab default of a page result.
bool matchInternalTab(std::string_view tab, const PageResult& row);

// The sub-tabs of the internal pages, in the order the totals test them.
inline constexpr std::array<std::string_view, 20> kInternalSubTabs{
    "response", "security",   "titles",     "descriptions", "keywords",   "h1",       "h2",
    "content",  "images",     "canonicals", "pagination",   "directives", "hreflang", "javascript",
    "amp",      "structured", "sitemaps",   "mobile",       "custom",     "url",
};

} // namespace orv
