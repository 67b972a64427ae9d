#pragma once

// XLSX workbooks: the package conventions every workbook of the program shares,
// the worksheet writer, and the two one-sheet writers (the flat audit export and
// the simple header-and-rows workbook).
//
// Conventions: every part is one line of XML; every cell is an inline string
// (`t="inlineStr"`) with style 1 in the header row and 0 below it, its text
// escaped with xmlEsc; numbers are written as text; the header is row 1 and data
// rows count on from 2. A column's width comes from its longest text in
// characters (code points), header included, by the writer's rule.
//
// Worksheets are produced while the package is compressed: their rows are formed
// again on every pass over the data and never kept as texts, so a writer's
// memory does not grow with the rows beyond what the caller already holds.
//
// The writers hold no lock and share nothing; the data handed in must stay
// unchanged until the call returns.

#include "core/audit_records.h"
#include "core/page_records.h"
#include "core/page_rows.h"
#include "core/result.h"
#include "core/zip_package.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The column letters of a 0-based column index, counted in bijective base 26:
// 0 is "A", 25 "Z", 26 "AA", 701 "ZZ", 702 "AAA".
std::string colLetter(std::size_t index);

// The fixed parts. `standalone` chooses the XML declaration with standalone="yes".
// The style sheet (standalone, 717 bytes): style 0 is Arial 9, style 1 Arial 9 bold.
std::string xlsxStylesPart();
// Content types of a one-sheet workbook: workbook, sheet1, styles.
std::string xlsxContentTypesPart(bool standalone);
// Content types of a workbook of `sheets` worksheets: workbook, styles, then the
// sheets; never standalone.
std::string xlsxWorkbookContentTypesPart(std::size_t sheets);
// The package relationship to xl/workbook.xml.
std::string xlsxPackageRelsPart(bool standalone);
// The workbook with one sheet per name, numbered from 1; each name is escaped
// here and must already be a legal sheet name. Always standalone.
std::string xlsxWorkbookPart(const std::vector<std::string>& sheetNames);
// The workbook's relationships: "rId1" to "rIdN" for the worksheets, then
// "rId(N+1)" for the style sheet.
std::string xlsxWorkbookRelsPart(bool standalone, std::size_t sheets);

// One row's cell texts.
using XLSXRow = std::vector<std::string>;
// One pass over a sheet's data rows: each call gives the next row, or null once
// they are over. The row stays valid until the next call.
using RowCursor = std::function<const XLSXRow*()>;
// Starts a fresh pass over the rows; every pass gives the same rows in the same
// order. Called on the thread that writes the package.
using RowSource = std::function<RowCursor()>;

// Rows held in a list that outlives every pass.
RowSource listRows(const std::vector<XLSXRow>& rows);

// One row per record that `keep(record)` accepts, formed by `fill(record, row)`,
// which sets every cell of the row it is handed; the row is reused from one
// record to the next, so its texts keep their memory. `records` must outlive
// every pass.
template <class Record, class Keep, class Fill>
RowSource recordRows(const std::vector<Record>& records, Keep keep, Fill fill)
{
    return [&records, keep, fill]() -> RowCursor {
        return [&records, keep, fill, next = std::size_t{0}, row = XLSXRow()]() mutable -> const XLSXRow* {
            while (next < records.size()) {
                const Record& record = records[next++];
                if (keep(record)) {
                    fill(record, row);
                    return &row;
                }
            }
            return nullptr;
        };
    };
}

inline constexpr auto everyRecord = [](const auto&) { return true; };

// `cell` set to the decimal text of `value`, reusing its memory.
void setNumberCell(std::string& cell, std::int64_t value);
// "true" or "false".
void setBoolCell(std::string& cell, bool value);

// width = longest text × factor + addend, then at most `most`, then at least `least`.
struct ColumnWidthRule {
    double factor = 1;
    double addend = 0;
    double least = 0;
    double most = 0;
};

// One width per header, from one pass over the rows; cells beyond the headers
// are not measured.
std::vector<double> columnWidths(const std::vector<std::string>& headers, const RowSource& rows,
                                 const ColumnWidthRule& rule);

// The worksheet part (standalone): an optional pane frozen below the header
// row, the column widths, the header row, one row per data row with exactly as
// many cells as there are headers (missing cells empty, extra cells dropped),
// and with at least one header an auto-filter over the header row. `rows` runs
// once per pass of the package and must outlive it.
EntryProducer worksheetProducer(std::vector<std::string> headers, std::vector<double> widths, RowSource rows,
                                bool frozenHeader);

// The flat audit export: sheet "SEO Audit", 18 columns, one row per page in the
// given order. Widths: characters × 1.1 + 3 within 8 to 65. The file gets mode
// 0666 (before the umask); it goes to a hidden temporary beside `path` and
// replaces `path` only once the archive is complete.
Status exportXLSX(const std::filesystem::path& path, const std::vector<PageResult>& pages);
// The same from the store's shared rows, without copying them.
Status exportXLSX(const std::filesystem::path& path, const PageRows& pages);

// A one-sheet workbook (sheet "Sheet1") of the header texts and rows. Every row
// gets as many cells as there are headers; the auto-filter is written only with
// at least one header. Widths: characters × 1.1 + 3 within 8 to 70. Built in
// memory, then written whole with mode 0644.
Status exportSimpleXLSX(const std::filesystem::path& path, const std::vector<std::string>& headers,
                        const std::vector<XLSXRow>& rows);

// The comparison rows through exportSimpleXLSX, headers "URL", "Change",
// "Field", "Before", "After", "Severity".
Status exportCompareXLSX(const std::filesystem::path& path, const std::vector<CompareRow>& rows);

} // namespace orv
