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
// Every file opens whole in Excel and LibreOffice: no cell holds more than
// 32,767 characters, and a sheet whose rows would pass 1,048,576 (header
// included) continues on worksheets of the same name with " (2)", " (3)" and so
// on appended, each with the header row (XLSXLimits).
//
// Worksheets are produced while the package is compressed: their rows are formed
// again on every pass over the data and never kept as texts, so a writer's
// memory does not grow with the rows beyond what the caller already holds.
//
// The writers hold no lock and share nothing; the data handed in must stay
// unchanged until the call returns.

#include "core/result.h"
#include "core/zip_package.h"
#include "store/audit_records.h"
#include "store/page_records.h"
#include "store/page_rows.h"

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
// Content types of the one-sheet writers: workbook, the `sheets` worksheets
// (one unless the rows continue on further sheets), styles.
std::string xlsxContentTypesPart(bool standalone, std::size_t sheets = 1);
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

// What a spreadsheet program opens whole: Excel and LibreOffice stop at
// 1,048,576 rows a sheet, and Excel holds at most 32,767 characters in a cell,
// counted in UTF-16 code units. The writers keep within these; tests hand in
// small ones.
struct XLSXLimits {
    std::size_t sheetRows = 1'048'576; // the header row included; at least 2
    std::size_t cellUnits = 32'767;    // at least 1
};

// The characters of a text as Excel counts them: UTF-16 code units, so one past
// U+FFFF counts twice; an invalid byte counts as the one U+FFFD written for it.
std::size_t excelLength(std::string_view text);

// One row's cell texts.
using XLSXRow = std::vector<std::string>;
// One pass over a sheet's data rows: each call gives the next row, or null once
// they are over. The row stays valid until the next call.
using RowCursor = std::function<const XLSXRow*()>;
// Starts a fresh pass over the rows from the 0-based row `first` on; every pass
// gives the same rows in the same order. Called on the thread that writes the
// package.
using RowSource = std::function<RowCursor(std::size_t first)>;

// Rows held in a list that outlives every pass.
RowSource listRows(const std::vector<XLSXRow>& rows);

// One row per record that `keep(record)` accepts, formed by `fill(record, row)`,
// which sets every cell of the row it is handed; the row is reused from one
// record to the next, so its texts keep their memory. The records before the
// `first` row are only tested by `keep`, never formed. `records` must outlive
// every pass.
template <class Record, class Keep, class Fill>
RowSource recordRows(const std::vector<Record>& records, Keep keep, Fill fill)
{
    return [&records, keep, fill](std::size_t first) -> RowCursor {
        std::size_t next = 0;
        for (std::size_t skipped = 0; skipped < first && next < records.size(); ++next) {
            skipped += keep(records[next]) ? 1 : 0;
        }
        return [&records, keep, fill, next, row = XLSXRow()]() mutable -> const XLSXRow* {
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

// One worksheet of a sheet: its name, the rows it holds (from the 0-based data
// row `first` on, at most `count`) and its column widths.
struct WorksheetPart {
    std::string name;
    std::size_t first = 0;
    std::size_t count = 0;
    std::vector<double> widths;
};

// The worksheets a sheet's rows fill, from one pass over them. A worksheet holds
// the header row and at most limits.sheetRows - 1 data rows; the rows past that
// continue on worksheets named `name` + " (2)", " (3)" and so on, the name cut
// so that it keeps its suffix whole within 31 characters. A sheet without rows
// still gets its one worksheet. Each worksheet's widths come from its own rows
// and the header, a cell measured as it is written; cells beyond the headers
// are not measured. `name` must already be a legal sheet name.
std::vector<WorksheetPart> worksheetParts(std::string_view name, const std::vector<std::string>& headers,
                                          const RowSource& rows, const ColumnWidthRule& rule, const XLSXLimits& limits);

// The name of the `number`th worksheet of a sheet named `name` (numbered from 1):
// `name` itself, then `name` + " (2)" and so on within 31 characters.
std::string continuedSheetName(std::string_view name, std::size_t number);

// The worksheet part (standalone) of `part`: an optional pane frozen below the
// header row, the column widths, the header row, one row per data row with
// exactly as many cells as there are headers (missing cells empty, extra cells
// dropped), and with at least one header an auto-filter over the header row.
// A cell longer than `cellUnits` is cut at a character and ends with "…".
// `rows` runs once per pass of the package and must outlive it.
EntryProducer worksheetProducer(std::vector<std::string> headers, WorksheetPart part, RowSource rows, bool frozenHeader,
                                std::size_t cellUnits);

// The flat audit export: sheet "SEO Audit", 18 columns, one row per page in the
// given order (continued on "SEO Audit (2)" and so on past the row limit).
// Widths: characters × 1.1 + 3 within 8 to 65. The file gets mode 0666 (before
// the umask); it goes to a hidden temporary beside `path` and replaces `path`
// only once the archive is complete.
Status exportXLSX(const std::filesystem::path& path, const std::vector<PageResult>& pages,
                  const XLSXLimits& limits = {});
// The same from the store's shared rows, without copying them.
Status exportXLSX(const std::filesystem::path& path, const PageRows& pages, const XLSXLimits& limits = {});

// A one-sheet workbook (sheet "Sheet1", continued on "Sheet1 (2)" and so on past
// the row limit) of the header texts and rows. Every row gets as many cells as
// there are headers; the auto-filter is written only with at least one header.
// Widths: characters × 1.1 + 3 within 8 to 70. Built in memory, then written
// whole with mode 0644.
Status exportSimpleXLSX(const std::filesystem::path& path, const std::vector<std::string>& headers,
                        const std::vector<XLSXRow>& rows, const XLSXLimits& limits = {});

// The comparison rows through exportSimpleXLSX, headers "URL", "Change",
// "Field", "Before", "After", "Severity".
Status exportCompareXLSX(const std::filesystem::path& path, const std::vector<CompareRow>& rows);

} // namespace orv
