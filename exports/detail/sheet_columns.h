#pragma once

// The workbook's walk over a record's column table (exports/detail/record_columns.h):
// the sheet's headers and the rows of its records, each cell within the cell
// limit.

#include "exports/detail/record_columns.h"
#include "exports/xlsx.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::detail {

// The entries joined with `separator`, within `cellUnits` code units: when the
// whole list is longer, as many whole entries as fit, then "… ещё K URL" for the
// K left out.
std::string joinedWithin(const std::vector<std::string>& entries, std::string_view separator, std::size_t cellUnits);
std::string joinedWithin(const std::vector<SharedText>& entries, std::string_view separator, std::size_t cellUnits);

// `cell` set to the text of `value`, reusing its memory; a list is joined with
// `separator` and cut to `cellUnits` as joinedWithin does.
void setSheetCell(std::string& cell, const RecordCell& value, std::string_view separator, std::size_t cellUnits);

template <class Record> std::vector<std::string> sheetHeaders(const std::vector<ShownColumn<Record>>& columns)
{
    std::vector<std::string> headers;
    headers.reserve(columns.size());
    for (const ShownColumn<Record>& column : columns) {
        headers.emplace_back(column.header);
    }
    return headers;
}

// `inlinks`, when given, is the count the inlink count's column shows.
template <class Record>
void fillSheetRow(const std::vector<ShownColumn<Record>>& columns, const Record& record, XLSXRow& row,
                  std::size_t cellUnits, const std::int64_t* inlinks = nullptr)
{
    row.resize(columns.size());
    for (std::size_t i = 0; i < columns.size(); ++i) {
        const RecordColumn<Record>& column = *columns[i].column;
        setSheetCell(row[i], readCell(column, record, inlinks), column.separator, cellUnits);
    }
}

// One row per record that `keep` accepts, its cells read by the sheet's columns
// of `table`; `records` must outlive every pass.
template <class Record, std::size_t N, class Keep>
RowSource columnRows(const RecordColumn<Record> (&table)[N], const std::vector<Record>& records, Keep keep,
                     std::size_t cellUnits)
{
    return recordRows(records, std::move(keep),
                      [columns = sheetColumns(table), cellUnits](const Record& record, XLSXRow& row) {
                          fillSheetRow(columns, record, row, cellUnits);
                      });
}

} // namespace orv::detail
