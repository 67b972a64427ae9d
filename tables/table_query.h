#pragma once

// The table query engine: one page of one result table, chosen by the tab's
// default rule, a named filter, a search text and a sort, over rows seen
// through their JSON keys (tables/row_view.h).
//
// The engine works on views of rows that the caller keeps alive for the call
// (copies or shared rows taken from the store); it holds no lock and no state.
// Large tables are matched and sorted on several threads that the call starts
// and joins before it returns.

#include "tables/row_view.h"
#include "tables/table_filters.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::int64_t kDefaultTableLimit = 200;
inline constexpr std::int64_t kMaxTableLimit = 1000;

struct TableQuery {
    std::string tab; // never empty: "internal" when nothing else names one
    std::int64_t offset = 0;
    std::int64_t limit = kDefaultTableLimit; // 1 to kMaxTableLimit
    std::string filter;                      // trimmed
    std::string q;                           // trimmed and lower-cased
    std::string sort;                        // trimmed: a JSON key, optionally ":" and a direction
};

// Reads the table query from a raw URL query. A route that serves one table
// passes its name as `fixedTab`, which then wins over the query's "tab".
TableQuery parseTableQuery(std::string_view query, std::string_view fixedTab);

struct SortOrder {
    std::string key; // empty: store order
    bool ascending = true;
};

// "key", "key:desc", "key:d" and "key:-1" (descending); any other direction
// word, or none, is ascending.
SortOrder parseSortParam(std::string_view sort);

// Whether a goes before b: numerically when both read as numbers, otherwise by
// the lower-cased texts byte by byte. Equal values go neither way. Mixed
// numeric and non-numeric values make this no strict weak order, so it is only
// ever used with the engine's own merge sort.
bool compareMapValues(const ValueView& a, const ValueView& b, bool ascending);

// Whether the lower-cased `q` lies within the text of one of the row's values
// (a list's items joined by one space count as one value). Keys do not count.
bool rowMatchesSearch(const RowView& row, std::string_view q);

// Whether the lower-cased `q` could lie within an integer's text (an optional
// minus sign and digits): a search that cannot needs no row's inlink count.
bool searchMayMatchIntegers(std::string_view q);

// The tab's default rule (unless the filter brings its own rows), then the
// filter, then the search text.
bool matchesTableRow(std::string_view tab, std::string_view filter, std::string_view q, const RowView& row,
                     const FilterContext& context = {});

struct TablePage {
    std::vector<std::size_t> positions; // positions in the given rows, in page order
    std::int64_t total = 0;             // rows that passed, before paging
};

// One page of `rows` for the query: the rows that pass, sorted stably by the
// query's sort, from offset up to limit rows. `context` serves the tab rules
// and filters that read the audit's duplicate groups.
TablePage filterSortPage(const TableQuery& query, std::span<const RowView> rows, const FilterContext& context = {});

// The keys computed from a row instead of read: lengths in code points.
inline constexpr std::string_view kURLLengthKey = "_url_len";
inline constexpr std::string_view kTitleLengthKey = "_tlen";
inline constexpr std::string_view kDescriptionLengthKey = "_dlen";

template <class T> std::vector<RowView> viewRows(const std::vector<T>& rows)
{
    std::vector<RowView> views;
    views.reserve(rows.size());
    for (const T& row : rows) {
        views.push_back(viewRow(row));
    }
    return views;
}

} // namespace orv
