/*
 * Builds XLSX workbooks from XML text parts packed into a ZIP package. Rows are read twice from
 * one source: worksheetParts measures column widths and splits the rows over sheets, then
 * worksheetProducer reads each part's rows again and writes them as XML in pieces. The source must
 * therefore give the same rows each time and stay valid until the package is finished. Both passes
 * need the same cell limit, or widths and cut texts would disagree. Content types, workbook,
 * relationships and entry names all number the sheets from 1 in the same order.
 */
#include "exports/xlsx.h"

#include "core/atomic_file.h"
#include "core/text.h"
#include "core/xml_escape.h"
#include "exports/detail/sheet_columns.h"

#include <algorithm>
#include <charconv>
#include <memory>
#include <type_traits>
#include <variant>

namespace orv {

namespace {

constexpr std::string_view kPlainDeclaration = R"(<?xml version="1.0" encoding="UTF-8"?>)";
constexpr std::string_view kStandaloneDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationshipsNamespace = "http://schemas.openxmlformats.org/package/2006/relationships";
// Used as a base: "/officeDocument", "/worksheet" or "/styles" is appended to name a relationship,
// and the bare string is the workbook's r namespace.
constexpr std::string_view kRelationshipType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";

// Cells refer to the two cellXfs by position, 0 for the regular font and 1 for the bold one of the
// header row, so their order must agree with the style digits given to appendRow.
constexpr std::string_view kStyleSheet =
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="2"><font><sz val="9"/><name val="Arial"/></font>)"
    R"(<font><b/><sz val="9"/><name val="Arial"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill>)"
    R"(<fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="2"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/>)"
    R"(<xf numFmtId="0" fontId="1" fillId="0" borderId="0" xfId="0"/></cellXfs></styleSheet>)";

// Leaves the Types element open; the functions that use it add the overrides and the closing tag.
constexpr std::string_view kTypesOpening =
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/xl/workbook.xml")"
    R"( ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)";
constexpr std::string_view kStylesOverride =
    R"(<Override PartName="/xl/styles.xml")"
    R"( ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml"/>)";

// Splits below row 1, so the header stays in view while the pane that starts at A2 scrolls.
constexpr std::string_view kFrozenHeaderView =
    R"(<sheetViews><sheetView workbookViewId="0">)"
    R"(<pane ySplit="1" topLeftCell="A2" activePane="bottomLeft" state="frozen"/></sheetView></sheetViews>)";

// Worksheet text is handed to the compressor in pieces of about this size.
constexpr std::size_t kPieceBytes = 64 * 1024;

// Concerns only the content types and relationship parts; the workbook, styles and worksheets
// carry the standalone form either way.
std::string_view declaration(bool standalone)
{
    return standalone ? kStandaloneDeclaration : kPlainDeclaration;
}

// The part name must match worksheetEntryName, with a leading slash that the ZIP entry name does
// not have.
void appendSheetOverride(std::string& out, std::size_t number)
{
    out += R"(<Override PartName="/xl/worksheets/sheet)";
    out += std::to_string(number);
    out += R"(.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)";
}

// What every pass over one worksheet shares.
struct SheetLayout {
    std::vector<std::string> headers;
    std::vector<std::string> letters; // of each column
    std::vector<double> widths;
    bool frozenHeader = false;
    // worksheetProducer raises this to at least 1; with 0 the subtraction in keptText would wrap
    // around and nothing would be cut.
    std::size_t cellUnits = 0;
};

// Ends a cell text that was cut to fit.
constexpr std::string_view kCutMark = "…";
// The ellipsis takes three bytes in UTF-8 but one UTF-16 code unit, and the limit is counted in
// code units.
constexpr std::size_t kCutMarkUnits = 1;
// Excel accepts no sheet name longer than 31 characters.
constexpr std::size_t kLongestSheetName = 31;

// Characters above U+FFFF need a surrogate pair in UTF-16, hence two units.
std::size_t unitsOf(char32_t character)
{
    return character > 0xFFFF ? 2 : 1;
}

// The length in bytes of the longest start of `text` that ends at a whole
// character and has at most `units` code units.
std::size_t prefixWithin(std::string_view text, std::size_t units)
{
    std::size_t end = 0;
    std::size_t used = 0;
    while (end < text.size()) {
        std::size_t next = end;
        // decodeUtf8 moves `next` past one character, and `end` follows only if that character
        // fits. With 2 units, an "a" followed by an emoji gives 1: the emoji would bring the count
        // to 3.
        used += unitsOf(decodeUtf8(text, next));
        if (used > units) {
            break;
        }
        end = next;
    }
    return end;
}

// A text has no more code units than bytes, so a short one is never over.
bool overLimit(std::string_view text, std::size_t cellUnits)
{
    return text.size() > cellUnits && excelLength(text) > cellUnits;
}

// Whole, or cut with room left for the mark.
std::string_view keptText(std::string_view text, std::size_t cellUnits)
{
    // With a limit of 5, "abcdefg" keeps "abcd", and the mark makes the fifth unit.
    return overLimit(text, cellUnits) ? text.substr(0, prefixWithin(text, cellUnits - kCutMarkUnits)) : text;
}

// The cut is made on the raw text before escaping, so an entity such as &amp; is never split and
// counts as the single character it stands for.
void appendCellText(std::string& out, std::string_view text, std::size_t cellUnits)
{
    appendXmlEsc(out, keptText(text, cellUnits));
    if (overLimit(text, cellUnits)) {
        out += kCutMark;
    }
}

// The characters of a cell as it is written.
std::size_t writtenLength(std::string_view text, std::size_t cellUnits)
{
    if (!overLimit(text, cellUnits)) {
        return codePointLength(text);
    }
    // The 1 is the cut mark that appendCellText puts after the kept text.
    return codePointLength(keptText(text, cellUnits)) + 1;
}

std::string worksheetEntryName(std::size_t number)
{
    return "xl/worksheets/sheet" + std::to_string(number) + ".xml";
}

void appendRow(std::string& out, std::size_t number, const XLSXRow& cells, const SheetLayout& layout, char style)
{
    // Room enough for a 64-bit number, which has at most 20 digits.
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
    const std::string_view rowNumber(digits, static_cast<std::size_t>(end - digits));
    out += R"(<row r=")";
    out += rowNumber;
    out += R"(">)";
    // Runs over the layout's columns and not the row's cells: a short row is filled up with empty
    // cells, and cells beyond the last header are dropped.
    for (std::size_t column = 0; column < layout.letters.size(); ++column) {
        out += R"(<c r=")";
        out += layout.letters[column];
        out += rowNumber;
        // Every cell, numbers included, is an inline string, so the package needs no shared
        // strings part.
        out += R"(" t="inlineStr" s=")";
        out += style;
        out += R"("><is><t>)";
        if (column < cells.size()) {
            appendCellText(out, cells[column], layout.cellUnits);
        }
        out += "</t></is></c>";
    }
    out += "</row>";
}

void appendOpening(std::string& out, const SheetLayout& layout)
{
    out += kStandaloneDeclaration;
    out += R"(<worksheet xmlns=")";
    out += kMainNamespace;
    out += R"(">)";
    // The worksheet schema fixes the order sheetViews, cols, sheetData, so these blocks cannot
    // change places.
    if (layout.frozenHeader) {
        out += kFrozenHeaderView;
    }
    // An empty cols element is not allowed, so a sheet without columns has none.
    if (!layout.headers.empty()) {
        out += "<cols>";
        for (std::size_t column = 0; column < layout.widths.size(); ++column) {
            // Column numbers in a col element count from 1, and each element covers just one
            // column.
            const std::string number = std::to_string(column + 1);
            out += R"(<col min=")" + number + R"(" max=")" + number + R"(" width=")";
            out += fixedDecimal(layout.widths[column], 1);
            out += R"(" customWidth="1"/>)";
        }
        out += "</cols>";
    }
    out += "<sheetData>";
    // The header takes row 1 in the bold style, which is why the producer's data rows begin at 2.
    appendRow(out, 1, layout.headers, layout, '1');
}

void appendClosing(std::string& out, const SheetLayout& layout)
{
    out += "</sheetData>";
    // The filter must follow sheetData and spans the header cells, "A1:R1" for 18 columns. Without
    // headers there is no last letter to take, so the element is left out.
    if (!layout.headers.empty()) {
        out += R"(<autoFilter ref="A1:)";
        out += layout.letters.back();
        out += R"(1"/>)";
    }
    out += "</worksheet>";
}

constexpr ColumnWidthRule kFlatWidths{1.1, 3, 8, 65};
constexpr ColumnWidthRule kSimpleWidths{1.1, 3, 8, 70};

// The order of the names must match the cell indexes in fillFlatRow; a column added here needs its
// cell there and a larger row size.
const std::vector<std::string>& flatHeaders()
{
    static const std::vector<std::string> headers{
        "URL",        "Status",    "Redirect To", "Title",   "Title Len",    "Description",
        "Desc Len",   "H1",        "H2 Count",    "Indexed", "Links",        "Load ms",
        "Size bytes", "Canonical", "OG Title",    "OG Desc", "Content-Type", "In Sitemap"};
    return headers;
}

// The part before the first ";", unless the value begins with it: then the
// whole value.
std::string_view flatContentType(std::string_view contentType)
{
    const std::size_t semicolon = contentType.find(';');
    if (semicolon == std::string_view::npos || semicolon == 0) {
        return contentType;
    }
    // For example, "text/html; charset=utf-8" gives "text/html".
    return contentType.substr(0, semicolon);
}

// Sets all 18 cells on each call, so a row used again for the next page carries nothing over from
// the last one.
void fillFlatRow(const PageResult& page, XLSXRow& row)
{
    row.resize(18);
    row[0].assign(page.URL);
    setNumberCell(row[1], page.Status);
    row[2].assign(page.RedirectTo);
    row[3].assign(page.Title);
    // Lengths are counted in characters, not bytes, so a Cyrillic title of 10 letters gives 10 and
    // not 20.
    setNumberCell(row[4], static_cast<std::int64_t>(codePointLength(page.Title)));
    row[5].assign(page.Desc);
    setNumberCell(row[6], static_cast<std::int64_t>(codePointLength(page.Desc)));
    row[7].assign(page.H1);
    setNumberCell(row[8], page.H2Count);
    row[9].assign(page.Indexed);
    setNumberCell(row[10], page.Links);
    setNumberCell(row[11], page.LoadTime);
    setNumberCell(row[12], page.Size);
    row[13].assign(page.Canonical.empty() ? std::string_view("--") : std::string_view(page.Canonical));
    row[14].assign(page.OGTitle);
    row[15].assign(page.OGDesc);
    row[16].assign(flatContentType(page.ContentType));
    setBoolCell(row[17], page.InSitemap);
}

} // namespace

std::string colLetter(std::size_t index)
{
    std::string letters;
    std::size_t rest = index + 1;
    while (rest > 0) {
        // Letters have no zero digit, so one is taken off before each division. Index 27 starts as
        // 28, drops to 27 and gives "B" with 1 left, which drops to 0 and gives "A": the result is
        // "AB". Index 25 is "Z" and 26 is "AA".
        --rest;
        letters.insert(letters.begin(), static_cast<char>('A' + rest % 26));
        rest /= 26;
    }
    return letters;
}

std::string xlsxStylesPart()
{
    std::string part(kStandaloneDeclaration);
    part += kStyleSheet;
    return part;
}

std::string xlsxContentTypesPart(bool standalone, std::size_t sheets)
{
    std::string part(declaration(standalone));
    part += kTypesOpening;
    for (std::size_t number = 1; number <= sheets; ++number) {
        appendSheetOverride(part, number);
    }
    part += kStylesOverride;
    part += "</Types>";
    return part;
}

// Differs from xlsxContentTypesPart in listing the styles before the sheets and in having no
// choice of declaration.
std::string xlsxWorkbookContentTypesPart(std::size_t sheets)
{
    std::string part(kPlainDeclaration);
    part += kTypesOpening;
    part += kStylesOverride;
    for (std::size_t number = 1; number <= sheets; ++number) {
        appendSheetOverride(part, number);
    }
    part += "</Types>";
    return part;
}

// A reader of the package starts from this part, which leads it to the workbook.
std::string xlsxPackageRelsPart(bool standalone)
{
    std::string part(declaration(standalone));
    part += R"(<Relationships xmlns=")";
    part += kRelationshipsNamespace;
    part += R"("><Relationship Id="rId1" Type=")";
    part += kRelationshipType;
    part += R"(/officeDocument" Target="xl/workbook.xml"/></Relationships>)";
    return part;
}

// Sheet i + 1 refers to relationship rId(i + 1), so the names must come in the order in which
// xlsxWorkbookRelsPart numbers the sheets. Names are escaped but not checked for length or
// repeats.
std::string xlsxWorkbookPart(const std::vector<std::string>& sheetNames)
{
    std::string part(kStandaloneDeclaration);
    part += R"(<workbook xmlns=")";
    part += kMainNamespace;
    part += R"(" xmlns:r=")";
    part += kRelationshipType;
    part += R"("><sheets>)";
    for (std::size_t i = 0; i < sheetNames.size(); ++i) {
        const std::string number = std::to_string(i + 1);
        part += R"(<sheet name=")";
        appendXmlEsc(part, sheetNames[i]);
        part += R"(" sheetId=")" + number + R"(" r:id="rId)" + number + R"("/>)";
    }
    part += "</sheets></workbook>";
    return part;
}

std::string xlsxWorkbookRelsPart(bool standalone, std::size_t sheets)
{
    std::string part(declaration(standalone));
    part += R"(<Relationships xmlns=")";
    part += kRelationshipsNamespace;
    part += R"(">)";
    for (std::size_t number = 1; number <= sheets; ++number) {
        const std::string text = std::to_string(number);
        part += R"(<Relationship Id="rId)" + text + R"(" Type=")";
        part += kRelationshipType;
        part += R"(/worksheet" Target="worksheets/sheet)" + text + R"(.xml"/>)";
    }
    // The styles take the id after the last sheet: with 3 sheets, rId1 to rId3 are worksheets and
    // rId4 is the styles.
    part += R"(<Relationship Id="rId)" + std::to_string(sheets + 1) + R"(" Type=")";
    part += kRelationshipType;
    part += R"(/styles" Target="styles.xml"/></Relationships>)";
    return part;
}

std::size_t excelLength(std::string_view text)
{
    std::size_t units = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        // ASCII bytes are counted without decoding. Other characters go through decodeUtf8, which
        // moves `pos` past them: a two-byte "é" adds 1 unit, a four-byte emoji 2.
        if (static_cast<unsigned char>(text[pos]) < 0x80) {
            ++units;
            ++pos;
            continue;
        }
        units += unitsOf(decodeUtf8(text, pos));
    }
    return units;
}

// Captures `rows` by reference, so the vector must outlive the source and its cursors. Each call
// gives an independent cursor starting at `first`, which is what allows the repeated reading; the
// end, or a start past it, gives null.
RowSource listRows(const std::vector<XLSXRow>& rows)
{
    return [&rows](std::size_t first) -> RowCursor {
        return
            [&rows, next = first]() mutable -> const XLSXRow* { return next < rows.size() ? &rows[next++] : nullptr; };
    };
}

// The longest value, with its sign, has 20 characters, and the text is assigned by range, so no
// terminator is needed.
void setNumberCell(std::string& cell, std::int64_t value)
{
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    cell.assign(digits, end);
}

void setBoolCell(std::string& cell, bool value)
{
    cell.assign(value ? "true" : "false");
}

namespace detail {

namespace {

// Joins whole entries only. When they do not all fit, the text ends with a mark that tells how
// many were left out.
template <class Entries>
std::string joinedEntriesWithin(const Entries& entries, std::string_view separator, std::size_t cellUnits)
{
    const std::size_t separatorUnits = excelLength(separator);
    std::size_t total = 0;
    std::vector<std::size_t> ends; // code units of the first i + 1 entries joined
    ends.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        total += (i > 0 ? separatorUnits : 0) + excelLength(entries[i]);
        ends.push_back(total);
        // Past the limit no longer prefix can be kept, and the rest need not be read.
        if (total > cellUnits) {
            break;
        }
    }
    const auto rest = [&](std::size_t kept) { return "… ещё " + std::to_string(entries.size() - kept) + " URL"; };
    std::size_t kept = 0;
    // The total stays within the limit only if the loop above got through all the entries; then no
    // mark is needed.
    if (total <= cellUnits && ends.size() == entries.size()) {
        kept = entries.size();
    }
    else {
        // The mark gets shorter as more entries are kept, so every count is tried.
        for (std::size_t count = 1; count <= ends.size(); ++count) {
            // Keeps the largest count that fits together with its mark. With a limit of 25, a
            // one-unit separator and three entries of 10 units, one entry needs 10 + 1 + 11 = 22
            // and fits, while two need 21 + 1 + 11 = 33 and do not.
            if (ends[count - 1] + separatorUnits + excelLength(rest(count)) <= cellUnits) {
                kept = count;
            }
        }
    }
    std::string text;
    for (std::size_t i = 0; i < kept; ++i) {
        if (i > 0) {
            text += separator;
        }
        text += entries[i];
    }
    if (kept < entries.size()) {
        // If not even one entry fits beside its mark, the mark stands alone, without a separator
        // before it.
        if (kept > 0) {
            text += separator;
        }
        text += rest(kept);
    }
    return text;
}

} // namespace

std::string joinedWithin(const std::vector<std::string>& entries, std::string_view separator, std::size_t cellUnits)
{
    return joinedEntriesWithin(entries, separator, cellUnits);
}

std::string joinedWithin(const std::vector<SharedText>& entries, std::string_view separator, std::size_t cellUnits)
{
    return joinedEntriesWithin(entries, separator, cellUnits);
}

// Turns a typed record value into cell text. Only lists are shortened here, at whole entries; an
// overlong single text is left for appendCellText to cut.
void setSheetCell(std::string& cell, const RecordCell& value, std::string_view separator, std::size_t cellUnits)
{
    std::visit(
        [&](const auto& v) {
            using V = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<V, std::string_view>) {
                cell.assign(v);
            }
            else if constexpr (std::is_same_v<V, std::int64_t>) {
                setNumberCell(cell, v);
            }
            else if constexpr (std::is_same_v<V, bool>) {
                setBoolCell(cell, v);
            }
            else if constexpr (std::is_same_v<V, CellList>) {
                // The list holds a pointer to one of several vector types; it is dereferenced
                // without a test, so it must not be null.
                cell = std::visit([&](const auto* entries) { return joinedWithin(*entries, separator, cellUnits); },
                                  v.entries);
            }
            else {
                cell.assign(v.digits);
            }
        },
        value);
}

} // namespace detail

std::string continuedSheetName(std::string_view name, std::size_t number)
{
    if (number <= 1) {
        return std::string(name);
    }
    const std::string suffix = " (" + std::to_string(number) + ")";
    // Guards the subtraction against wrapping. For sheet 2 the suffix " (2)" takes 4 characters
    // and leaves 27 for the name.
    const std::size_t room = kLongestSheetName > suffix.size() ? kLongestSheetName - suffix.size() : 0;
    std::size_t end = 0;
    // Counts characters while decodeUtf8 moves `end` by bytes, so the cut never falls inside a
    // character.
    for (std::size_t characters = 0; end < name.size() && characters < room; ++characters) {
        (void)decodeUtf8(name, end);
    }
    // A cut that ends in a space would leave two before the suffix.
    std::string continued(trimSpace(name.substr(0, end)));
    continued += suffix;
    return continued;
}

std::vector<WorksheetPart> worksheetParts(std::string_view name, const std::vector<std::string>& headers,
                                          const RowSource& rows, const ColumnWidthRule& rule, const XLSXLimits& limits)
{
    // One row of each sheet goes to the header, so a limit of 1000 leaves 999 for data. The
    // minimum of 2 ensures that a sheet can take at least one data row.
    const std::size_t perSheet = std::max<std::size_t>(limits.sheetRows, 2) - 1;
    const std::size_t cellUnits = std::max<std::size_t>(limits.cellUnits, 1);
    std::vector<std::size_t> headerLongest(headers.size());
    for (std::size_t column = 0; column < headers.size(); ++column) {
        headerLongest[column] = writtenLength(headers[column], cellUnits);
    }
    std::vector<WorksheetPart> parts;
    std::vector<std::size_t> longest;
    const auto finishPart = [&] {
        std::vector<double>& widths = parts.back().widths;
        widths.resize(headers.size());
        for (std::size_t column = 0; column < headers.size(); ++column) {
            // With factor 1.1, addend 3, least 8 and most 65, a longest text of 20 characters
            // gives 25, one of 2 gives 5.2 and is raised to 8, and one of 100 gives 113 and is
            // lowered to 65.
            const double width = static_cast<double>(longest[column]) * rule.factor + rule.addend;
            widths[column] = std::max(std::min(width, rule.most), rule.least);
        }
    };
    const auto startPart = [&] {
        // The size is read before the new part is added: the first part gets number 1 and first
        // row 0, the second number 2 and first row perSheet. Each part measures its widths afresh
        // from the header lengths.
        parts.push_back({continuedSheetName(name, parts.size() + 1), parts.size() * perSheet, 0, {}});
        longest = headerLongest;
    };
    // Started before any row is read, so an empty source still gives one sheet with its header.
    startPart();
    RowCursor cursor = rows(0);
    while (const XLSXRow* row = cursor()) {
        // A new part is opened only when another row has arrived, so a source that exactly fills a
        // sheet leaves no empty one after it.
        if (parts.back().count == perSheet) {
            finishPart();
            startPart();
        }
        ++parts.back().count;
        // Cells beyond the headers are never written, so they must not widen anything either.
        const std::size_t cells = std::min(row->size(), headers.size());
        for (std::size_t column = 0; column < cells; ++column) {
            const std::string& text = (*row)[column];
            // A text has no more characters than bytes, so a short one cannot win.
            if (text.size() > longest[column]) {
                longest[column] = std::max(longest[column], writtenLength(text, cellUnits));
            }
        }
    }
    // The last part is never closed by the loop, so its widths are set here.
    finishPart();
    return parts;
}

// Returns a factory: each call of it opens its own cursor at the part's first row, so the entry
// can be produced afresh. The layout is shared and constant, while the progress belongs to the
// single reading.
EntryProducer worksheetProducer(std::vector<std::string> headers, WorksheetPart part, RowSource rows, bool frozenHeader,
                                std::size_t cellUnits)
{
    auto layout = std::make_shared<SheetLayout>();
    for (std::size_t column = 0; column < headers.size(); ++column) {
        layout->letters.push_back(colLetter(column));
    }
    // Moved only after the letters have been made from its size.
    layout->headers = std::move(headers);
    layout->widths = std::move(part.widths);
    layout->widths.resize(layout->headers.size());
    layout->frozenHeader = frozenHeader;
    layout->cellUnits = std::max<std::size_t>(cellUnits, 1);
    return [layout = std::shared_ptr<const SheetLayout>(std::move(layout)), rows = std::move(rows), first = part.first,
            count = part.count]() -> EntryPieces {
        return [layout, cursor = rows(first), opened = false, left = count,
                number = std::size_t{1}](std::string& out) mutable -> Result<bool> {
            if (!opened) {
                appendOpening(out, *layout);
                opened = true;
            }
            // Stops at the first row that reaches the piece size, so a piece may run a little over
            // but never ends inside a row. A call that finds `out` already full adds no row.
            while (out.size() < kPieceBytes) {
                // The count is tested first, so the cursor never reads into the next sheet's rows.
                // A source that ends early still gets a properly closed sheet.
                const XLSXRow* row = left > 0 ? cursor() : nullptr;
                if (row == nullptr) {
                    appendClosing(out, *layout);
                    // False marks the last piece; true asks for another call.
                    return false;
                }
                --left;
                // Raised before use: the header has row 1, so the first data row is numbered 2.
                appendRow(out, ++number, *row, *layout, '0');
            }
            return true;
        };
    };
}

namespace {

// A one-sheet writer's package: the fixed parts in the simple writer's order,
// then the worksheets the rows fill.
void addOneSheetPackage(ZipPackage& package, bool standalone, const std::vector<std::string>& headers,
                        const RowSource& rows, const std::vector<WorksheetPart>& parts, std::size_t cellUnits)
{
    std::vector<std::string> names;
    for (const WorksheetPart& part : parts) {
        names.push_back(part.name);
    }
    package.addEntry("[Content_Types].xml", xlsxContentTypesPart(standalone, parts.size()));
    package.addEntry("_rels/.rels", xlsxPackageRelsPart(standalone));
    package.addEntry("xl/workbook.xml", xlsxWorkbookPart(names));
    package.addEntry("xl/_rels/workbook.xml.rels", xlsxWorkbookRelsPart(standalone, parts.size()));
    package.addEntry("xl/styles.xml", xlsxStylesPart());
    // Entry i + 1 must hold part i, because the workbook above lists the names in that same order.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        package.addEntry(worksheetEntryName(i + 1), worksheetProducer(headers, parts[i], rows, false, cellUnits));
    }
}

Status writeFlatXLSX(const std::filesystem::path& path, const RowSource& rows, const XLSXLimits& limits)
{
    ZipPackage package;
    addOneSheetPackage(package, false, flatHeaders(), rows,
                       worksheetParts("SEO Audit", flatHeaders(), rows, kFlatWidths, limits), limits.cellUnits);
    return package.finishToFile(path, 0666);
}

} // namespace

Status exportXLSX(const std::filesystem::path& path, const std::vector<PageResult>& pages, const XLSXLimits& limits)
{
    return writeFlatXLSX(path, recordRows(pages, everyRecord, fillFlatRow), limits);
}

Status exportXLSX(const std::filesystem::path& path, const PageRows& pages, const XLSXLimits& limits)
{
    // Each shared row is dereferenced when it is reached, so none may be null.
    return writeFlatXLSX(
        path, recordRows(pages, everyRecord, [](const PageRow& page, XLSXRow& row) { fillFlatRow(*page, row); }),
        limits);
}

Status exportSimpleXLSX(const std::filesystem::path& path, const std::vector<std::string>& headers,
                        const std::vector<XLSXRow>& rows, const XLSXLimits& limits)
{
    // Refers to `rows` without copying it, which holds because the package is finished before this
    // function returns.
    const RowSource source = listRows(rows);
    ZipPackage package;
    addOneSheetPackage(package, true, headers, source, worksheetParts("Sheet1", headers, source, kSimpleWidths, limits),
                       limits.cellUnits);
    Result<std::string> bytes = package.finishToMemory();
    // A packing error returns here, before anything is written at `path`.
    if (!bytes) {
        return bytes.error();
    }
    return writeFileAtomic(path, *bytes, 0644);
}

Status exportCompareXLSX(const std::filesystem::path& path, const std::vector<CompareRow>& rows)
{
    // The same limits fill the cells and write the sheet, so a list already shortened to fit is
    // not cut a second time.
    const XLSXLimits limits;
    const auto columns = detail::sheetColumns(detail::kCompareColumns);
    std::vector<XLSXRow> cells(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        detail::fillSheetRow(columns, rows[i], cells[i], limits.cellUnits);
    }
    return exportSimpleXLSX(path, detail::sheetHeaders(columns), cells, limits);
}

} // namespace orv
