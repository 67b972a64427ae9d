// The spreadsheet limits, made small: rows past a sheet's limit continue on
// sheets of the same name, and no cell holds more than the cell limit.

#include "exports/xlsx.h"
#include "exports/xlsx_workbook.h"

#include "core/text.h"
#include "tests/exports/xlsx_fixture.h"
#include "tests/support/record_builders.h"
#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>
#include <functional>

namespace orv {
namespace {

// A worksheet as a reader sees it.
struct ReadSheet {
    std::string name;
    std::vector<XLSXRow> rows; // the header row first
    // Kept as the text of the attribute, so a test compares the written form, such as "47.0", and
    // not a rounded number.
    std::vector<std::string> widths;
    // Taken from the header cells in turn, so the last header cell decides.
    bool headerBold = false;
    bool frozenHeader = false;
};

// Characters as Excel counts them, worked out here on its own: UTF-16 code units.
std::size_t utf16Units(const std::string& text)
{
    std::size_t units = 0;
    for (const char byte : text) {
        // Plain char may be signed; without the cast, bytes from 0x80 up would be negative and the
        // range test for four-byte leads would fail.
        const auto b = static_cast<unsigned char>(byte);
        // Continuation bytes, 10xxxxxx, add nothing, so a character is counted at its lead byte.
        // Leads F0 to F4 start a four-byte character, which needs a surrogate pair and counts 2:
        // "a😀b" gives 1 + 2 + 1 = 4. A stray 0xFF is neither and counts 1.
        if ((b & 0xC0) != 0x80) {
            units += b >= 0xF0 && b <= 0xF4 ? 2 : 1;
        }
    }
    return units;
}

// The workbook's sheets in order, each with its rows, checking on the way that
// the content types and relationships name every worksheet and that rows are
// numbered from 1 on each sheet.
std::vector<ReadSheet> readBook(const std::filesystem::path& path)
{
    std::string error;
    const auto entries = test::unzipFile(path, error);
    // EXPECT is used throughout because ASSERT needs a function returning void. A missing part is
    // still fatal: at() throws, which fails the calling test.
    EXPECT_EQ(error, "");
    pugi::xml_document workbook;
    EXPECT_TRUE(workbook.load_string(entries.at("xl/workbook.xml").c_str()));
    const std::string& types = entries.at("[Content_Types].xml");
    const std::string& rels = entries.at("xl/_rels/workbook.xml.rels");
    std::vector<ReadSheet> sheets;
    for (const auto sheet : workbook.child("workbook").child("sheets").children("sheet")) {
        ReadSheet read;
        read.name = sheet.attribute("name").value();
        // The current sheet is not yet in the list, so its number is the size plus one: the first
        // sheet is expected as rId1 and sheet1.xml.
        const std::string number = std::to_string(sheets.size() + 1);
        EXPECT_STREQ(sheet.attribute("r:id").value(), ("rId" + number).c_str());
        EXPECT_NE(types.find("/xl/worksheets/sheet" + number + ".xml"), std::string::npos) << read.name;
        // The closing quote belongs to the search text; without it rId1 would also be found inside
        // rId10.
        EXPECT_NE(rels.find(R"(Id="rId)" + number + R"(" )"), std::string::npos) << read.name;
        pugi::xml_document part;
        EXPECT_TRUE(part.load_string(entries.at("xl/worksheets/sheet" + number + ".xml").c_str())) << read.name;
        const auto worksheet = part.child("worksheet");
        // Missing nodes and attributes yield empty values in pugixml, so a sheet with no pane
        // reads as not frozen instead of crashing. A2 as the top left cell means that just the
        // header row stays put.
        read.frozenHeader =
            std::string_view(
                worksheet.child("sheetViews").child("sheetView").child("pane").attribute("topLeftCell").value()) ==
            "A2";
        for (const auto col : worksheet.child("cols").children("col")) {
            read.widths.push_back(col.attribute("width").value());
        }
        std::size_t rowNumber = 0;
        for (const auto row : worksheet.child("sheetData").children("row")) {
            // A missing row number reads as 0 and fails too, since the counter is raised to 1
            // before the first comparison.
            EXPECT_EQ(row.attribute("r").as_ullong(), ++rowNumber) << read.name;
            XLSXRow cells;
            for (const auto cell : row.children("c")) {
                // Reads inline strings, where the text sits in the cell itself; a cell without one
                // gives an empty string and still holds its column.
                cells.push_back(cell.child("is").child_value("t"));
                if (rowNumber == 1) {
                    read.headerBold = std::string_view(cell.attribute("s").value()) == "1";
                }
            }
            read.rows.push_back(std::move(cells));
        }
        sheets.push_back(std::move(read));
    }
    // One more relationship is expected after the worksheets: with three sheets, rId4.
    const std::string styles = "rId" + std::to_string(sheets.size() + 1);
    EXPECT_NE(rels.find(R"(Id=")" + styles + R"(" )"), std::string::npos);
    return sheets;
}

TEST(XlsxLimits, ExcelCountsUtf16CodeUnits)
{
    // Both the exporter's count and the local one are held to these numbers, so later tests can
    // use the local one as an independent measure. The emoji, four bytes and one character, tells
    // code units from both bytes and characters; the euro sign takes three bytes but one unit.
    const std::pair<std::string, std::size_t> cases[] = {
        {"", 0}, {"abc", 3}, {"жёлтый", 6}, {"😀", 2}, {"a😀b", 4}, {"\xff", 1}, {"€\n", 2},
    };
    for (const auto& [text, units] : cases) {
        EXPECT_EQ(excelLength(text), units) << text;
        EXPECT_EQ(utf16Units(text), units) << text;
    }
}

TEST(XlsxLimits, AContinuedNameKeepsItsSuffixWithin31Characters)
{
    const std::string full(31, 'a');
    // The suffix length decides how much of the name stays: " (2)" takes 4 of the 31 characters
    // and leaves 27, while " (10)" takes 5 and leaves 26. Number 1 adds no suffix. The Cyrillic
    // name is 62 bytes long but 31 characters, so a cut by bytes would shorten it too far.
    const std::tuple<std::string, std::size_t, std::string> cases[] = {
        {"Links", 1, "Links"},
        {"Links", 2, "Links (2)"},
        {full, 1, full},
        {full, 2, std::string(27, 'a') + " (2)"},
        {full, 10, std::string(26, 'a') + " (10)"},
        {"Redirect Chains of the site xyz", 3, "Redirect Chains of the site (3)"},
        // A cut that ends at a space keeps one space before the suffix.
        {std::string(26, 'x') + " yyyy", 2, std::string(26, 'x') + " (2)"},
        {test::repeated("ж", 31), 2, test::repeated("ж", 27) + " (2)"},
    };
    for (const auto& [name, number, expected] : cases) {
        EXPECT_EQ(continuedSheetName(name, number), expected) << name << " " << number;
        EXPECT_LE(codePointLength(continuedSheetName(name, number)), 31u) << name;
    }
}

// Rows of one-cell-per-column texts numbered so that a lost or doubled row shows.
std::vector<XLSXRow> numberedRows(std::size_t count, std::size_t columns)
{
    std::vector<XLSXRow> rows;
    for (std::size_t i = 0; i < count; ++i) {
        XLSXRow row;
        for (std::size_t c = 0; c < columns; ++c) {
            // The text holds both indexes, as in r2c1, so a swapped column can be seen as well as
            // a misplaced row.
            row.push_back("r" + std::to_string(i) + "c" + std::to_string(c));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

// Every writer: with 4 rows a sheet (header included), 0 to 3 data rows fill
// one sheet, 4 rows two, 7 rows three; each sheet repeats the header, the rows
// keep their order and none is lost or doubled.
TEST(XlsxLimits, RowsPastTheLimitContinueOnSheetsOfTheSameName)
{
    // The cell limit is far above these short texts, so nothing but the row limit acts here.
    const XLSXLimits limits{4, 32767};
    struct Writer {
        const char* what;
        std::string name;
        // Left empty for the flat export, whose full header is not compared; its first cell still
        // has to be URL.
        std::vector<std::string> headers;
        // Writes the rows; the workbook adds a sheet "After" with one row.
        std::function<Status(const std::filesystem::path&, const std::vector<XLSXRow>&)> write;
    };
    const std::vector<std::string> twoHeaders{"URL", "Note"};
    const Writer writers[] = {
        {"flat export",
         "SEO Audit",
         {},
         [&](const auto& path, const std::vector<XLSXRow>& rows) {
             std::vector<PageResult> pages;
             for (const auto& row : rows) {
                 // The row's first cell becomes the page's URL, which is the first column of the
                 // flat export, so the shared first-cell check works here too. The second cell is
                 // not used.
                 pages.push_back(test::plainPage(row[0], 200));
             }
             return exportXLSX(path, pages, limits);
         }},
        {"simple workbook", "Sheet1", twoHeaders,
         [&](const auto& path, const std::vector<XLSXRow>& rows) {
             return exportSimpleXLSX(path, twoHeaders, rows, limits);
         }},
        {"workbook writer", "Pages", twoHeaders,
         [&](const auto& path, const std::vector<XLSXRow>& rows) {
             // Stays in scope until the write has returned. The extra sheet shows that a continued
             // sheet does not disturb the name or rows of the one after it.
             const std::vector<XLSXRow> after{{"last", ""}};
             return writeWorkbookXLSX(path,
                                      std::vector<SheetSource>{{"Pages", twoHeaders, listRows(rows)},
                                                               {"After", twoHeaders, listRows(after)}},
                                      limits);
         }},
    };
    // Pairs of data rows and expected sheets. With three data rows to a sheet, 3 and 6 fill sheets
    // exactly and must not open an empty one, while 4 and 7 spill a single row. No rows still give
    // one sheet with a header.
    const std::pair<std::size_t, std::size_t> cases[] = {{0, 1}, {1, 1}, {3, 1}, {4, 2}, {6, 2}, {7, 3}};
    for (const auto& writer : writers) {
        for (const auto& [rowCount, sheetCount] : cases) {
            SCOPED_TRACE(std::string(writer.what) + ", " + std::to_string(rowCount) + " rows");
            // A fresh folder per case keeps an earlier book from being read by mistake.
            test::SandboxDir folder;
            const auto rows = numberedRows(rowCount, 2);
            const auto path = folder / "book.xlsx";
            ASSERT_TRUE(writer.write(path, rows));
            auto sheets = readBook(path);
            // The extra sheet is checked and removed first, so the checks below see just the
            // sheets under test, whichever writer made them.
            if (std::string(writer.what) == "workbook writer") {
                ASSERT_FALSE(sheets.empty());
                EXPECT_EQ(sheets.back().name, "After");
                EXPECT_EQ(sheets.back().rows.size(), 2u);
                sheets.pop_back();
            }
            ASSERT_EQ(sheets.size(), sheetCount);
            std::vector<std::string> firstCells;
            for (std::size_t i = 0; i < sheets.size(); ++i) {
                const auto& sheet = sheets[i];
                // Numbering of continued names starts at 2: index 1 is expected as "Pages (2)".
                EXPECT_EQ(sheet.name, i == 0 ? writer.name : writer.name + " (" + std::to_string(i + 1) + ")");
                ASSERT_FALSE(sheet.rows.empty());
                EXPECT_LE(sheet.rows.size(), limits.sheetRows);
                EXPECT_EQ(sheet.rows[0].front(), "URL");
                EXPECT_TRUE(sheet.headerBold);
                // The header row is frozen by the workbook writer and not by the other two.
                EXPECT_EQ(sheet.frozenHeader, std::string(writer.what) == "workbook writer");
                if (!writer.headers.empty()) {
                    EXPECT_EQ(sheet.rows[0], writer.headers);
                }
                // Only the last sheet may hold fewer rows than the limit.
                if (i + 1 < sheets.size()) {
                    EXPECT_EQ(sheet.rows.size(), limits.sheetRows);
                }
                // Starts at 1 to skip the repeated header, which would otherwise show up among the
                // data.
                for (std::size_t r = 1; r < sheet.rows.size(); ++r) {
                    firstCells.push_back(sheet.rows[r][0]);
                }
            }
            std::vector<std::string> expected;
            for (const auto& row : rows) {
                expected.push_back(row[0]);
            }
            // One comparison covers loss, repetition and order across all sheets of the case.
            EXPECT_EQ(firstCells, expected);
        }
    }
}

// A continued sheet's columns are sized by its own rows.
TEST(XlsxLimits, EachContinuedSheetIsSizedByItsOwnRows)
{
    test::SandboxDir folder;
    // A limit of 2 leaves one data row per sheet. The widths follow from length × 1.1 + 3: 40
    // characters give 47.0 and 5 give 8.5, while 4 would give 7.4 and are raised to the minimum of
    // 8.0. Sizing over the full list would make all three 47.0.
    std::vector<XLSXRow> rows{{test::repeated("u", 40)}, {"short"}, {"tiny"}};
    ASSERT_TRUE(exportSimpleXLSX(folder / "book.xlsx", {"URL"}, rows, {2, 32767}));
    const auto sheets = readBook(folder / "book.xlsx");
    ASSERT_EQ(sheets.size(), 3u);
    EXPECT_EQ(sheets[0].widths, std::vector<std::string>{"47.0"});
    EXPECT_EQ(sheets[1].widths, std::vector<std::string>{"8.5"});
    EXPECT_EQ(sheets[2].widths, std::vector<std::string>{"8.0"});
}

// A cell past the limit is cut at a whole character, never inside a character
// that takes two code units, and ends with "…"; the width is the cut text's.
TEST(XlsxLimits, ALongCellIsCutAtACharacterAndMarked)
{
    // The limit below is 10 code units and the mark takes one, so a cut text keeps at most 9.
    // Exactly 10 units pass unchanged. Five emoji and an x make 11 units: four emoji use 8 and a
    // fifth would reach 10, so the result has 9 units. With the x in front, x and four emoji use 9
    // and the mark makes 10.
    const std::pair<std::string, std::string> cases[] = {
        {"0123456789", "0123456789"}, {"0123456789A", "012345678…"},
        {"ж12345678ё", "ж12345678ё"}, {"ж12345678ёё", "ж12345678…"},
        {"😀😀😀😀😀", "😀😀😀😀😀"},           {"😀😀😀😀😀x", "😀😀😀😀…"},
        {"x😀😀😀😀😀", "x😀😀😀😀…"},         {"", ""},
    };
    std::vector<XLSXRow> rows;
    for (const auto& [text, written] : cases) {
        // The second cell keeps the row with the empty text from being wholly empty, so the row
        // indexes below line up with the cases.
        rows.push_back({text, "x"});
    }
    test::SandboxDir folder;
    ASSERT_TRUE(exportSimpleXLSX(folder / "book.xlsx", {"Text", "Other"}, rows, {1'048'576, 10}));
    const auto sheets = readBook(folder / "book.xlsx");
    ASSERT_EQ(sheets.size(), 1u);
    // ASSERT protects the row indexes in the loop; the extra row is the header.
    ASSERT_EQ(sheets[0].rows.size(), std::size(cases) + 1);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const std::string& cell = sheets[0].rows[i + 1][0];
        EXPECT_EQ(cell, cases[i].second) << cases[i].first;
        EXPECT_LE(utf16Units(cell), 10u) << cell;
    }
    // The longest written text has 10 characters: 10 × 1.1 + 3.
    EXPECT_EQ(sheets[0].widths.front(), "14.0");

    // The flat export and the audit workbook cut the same way.
    PageResult page = test::plainPage("https://example.com/", 200);
    page.Title = test::repeated("т", 40);
    ASSERT_TRUE(exportXLSX(folder / "flat.xlsx", std::vector<PageResult>{page}, {1'048'576, 10}));
    const auto flat = readBook(folder / "flat.xlsx");
    // Column 3 holds the title and column 4 its length. The title is cut to 9 letters and the
    // mark, yet the length still counts the 40 letters before the cut.
    EXPECT_EQ(flat[0].rows[1][3], test::repeated("т", 9) + "…");
    EXPECT_EQ(flat[0].rows[1][4], "40") << "the length is the page's";

    auditWorkbookData data;
    data.Internal.push_back(page);
    ASSERT_TRUE(exportAuditXLSX(folder / "audit.xlsx", data, {1'048'576, 10}));
    // The rows read back include the headers, so the header texts are held to the limit as well.
    for (const auto& sheet : readBook(folder / "audit.xlsx")) {
        for (const auto& row : sheet.rows) {
            for (const auto& cell : row) {
                EXPECT_LE(utf16Units(cell), 10u) << sheet.name << ": " << cell;
            }
        }
    }
}

IssueRecord issueWithURLs(std::vector<std::string> urls)
{
    IssueRecord issue;
    issue.Code = "missing_title";
    issue.Severity = "high";
    // Count is the full number of URLs and does not shrink when the cell's list is cut.
    issue.Count = static_cast<std::int64_t>(urls.size());
    issue.URLs = test::sharedTexts(urls);
    return issue;
}

// An issue's URLs and a redirect chain are cut at a whole URL and end with the
// number of URLs left out.
TEST(AuditWorkbookLimits, AListOfURLsIsCutAtAWholeEntry)
{
    const std::vector<std::string> urls{"https://e.test/a1", "https://e.test/a2", "https://e.test/a3",
                                        "https://e.test/a4", "https://e.test/a5"};
    const std::string whole =
        "https://e.test/a1\nhttps://e.test/a2\nhttps://e.test/a3\nhttps://e.test/a4\nhttps://e.test/a5";
    // Five URLs of 17 characters and four line feeds make 85 + 4 = 89. The limits 89 and 88 in the
    // cases depend on this sum.
    ASSERT_EQ(whole.size(), 89u);
    const std::vector<std::string> astral{"😀😀😀😀😀", "😀😀😀😀😀", "😀😀😀😀😀"}; // 10 code units each
    // The closing note takes 11 units and its line feed one more. At 60, two URLs and the note
    // need 35 + 12 = 47, while three would need 53 + 12 = 65. At 30 a single URL fits with 17 + 12
    // = 29; at 20 it does not, so the note stands alone. For the emoji, 3 × 10 + 2 = 32 fits
    // exactly; at 31 two entries would need 21 + 12 = 33, so one remains.
    const std::tuple<std::vector<std::string>, std::size_t, std::string> cases[] = {
        {urls, 32767, whole},
        {urls, 89, whole},
        {urls, 88, "https://e.test/a1\nhttps://e.test/a2\nhttps://e.test/a3\nhttps://e.test/a4\n… ещё 1 URL"},
        {urls, 60, "https://e.test/a1\nhttps://e.test/a2\n… ещё 3 URL"},
        {urls, 30, "https://e.test/a1\n… ещё 4 URL"},
        {urls, 20, "… ещё 5 URL"},
        {{}, 20, ""},
        // 17 characters, but 32 code units.
        {astral, 32, "😀😀😀😀😀\n😀😀😀😀😀\n😀😀😀😀😀"},
        {astral, 31, "😀😀😀😀😀\n… ещё 2 URL"},
    };
    for (const auto& [entries, cellUnits, expected] : cases) {
        SCOPED_TRACE(cellUnits);
        auditWorkbookData data;
        data.Issues.push_back(issueWithURLs(entries));
        RedirectIssue chain;
        // The guard is needed for the case without URLs, since front() on an empty vector is
        // undefined.
        chain.URL = entries.empty() ? "" : entries.front();
        chain.Chain = entries;
        data.RedirectIssues.push_back(chain);
        const XLSXLimits limits{1'048'576, cellUnits};
        // Works on the sheets in memory, so the cut is checked where the cell is built, before any
        // file is written.
        const auto sheets = buildAuditWorkbookSheets(data, limits);
        const auto& issues = sheets[12];
        // Stops the test if the sheet order changes, before a column of some other sheet is
        // compared.
        ASSERT_EQ(issues.Name, "Issues");
        ASSERT_EQ(issues.Rows.size(), 1u);
        EXPECT_EQ(issues.Rows[0][7], expected);
        EXPECT_LE(utf16Units(issues.Rows[0][7]), cellUnits);

        std::string expectedChain = expected;
        // The search resumes at the replaced spot; the inserted separator has no line feed, so the
        // loop moves forward and ends.
        for (std::size_t at = expectedChain.find('\n'); at != std::string::npos; at = expectedChain.find('\n', at)) {
            expectedChain.replace(at, 1, " -> ");
        }
        const auto& chains = sheets.back();
        ASSERT_EQ(chains.Name, "Redirect Chains");
        EXPECT_LE(utf16Units(chains.Rows[0][4]), cellUnits);
        // The texts can be compared just when nothing is cut: a separator of 4 units makes the
        // whole list 85 + 16 = 101 long instead of 89, so under a small limit another number of
        // URLs may fit.
        if (cellUnits >= 32767) {
            EXPECT_EQ(chains.Rows[0][4], expectedChain);
        }
    }

    // A chain's separator is longer than a line feed, so fewer URLs fit.
    auditWorkbookData data;
    RedirectIssue chain;
    chain.Chain = urls;
    data.RedirectIssues.push_back(chain);
    const auto sheets = buildAuditWorkbookSheets(data, {1'048'576, 60});
    // Two URLs, two separators and the note need 34 + 8 + 11 = 53 units; a third URL would bring
    // it to 74, past the limit of 60.
    EXPECT_EQ(sheets.back().Rows[0][4], "https://e.test/a1 -> https://e.test/a2 -> … ещё 3 URL");
}

// In the audit workbook a long sheet continues right after itself, before the
// next sheet, and what is written is what the sheets hold.
TEST(AuditWorkbookLimits, LongSheetsContinueInPlace)
{
    auditWorkbookData data = test::ruleFixture(true);
    // The fixture brings one link, so there are six in all; at two data rows to a sheet they fill
    // three.
    for (int i = 0; i < 5; ++i) {
        LinkRecord link;
        link.Source = SharedText("https://example.com/s" + std::to_string(i));
        link.Target = SharedText("https://example.com/t" + std::to_string(i));
        data.Links.push_back(link);
    }
    // Far more than 300 units: a URL has 26 characters, so ten of them with line feeds and the
    // note for the other 390 use 283, and an eleventh would not fit.
    data.Issues.push_back(issueWithURLs(std::vector<std::string>(400, "https://example.com/listed")));
    const XLSXLimits limits{3, 300};
    test::SandboxDir folder;
    const auto path = folder / "site_full.xlsx";
    ASSERT_TRUE(exportAuditXLSX(path, data, limits));
    const auto read = readBook(path);

    // The logical sheets, their rows split two to a worksheet.
    std::vector<ReadSheet> expected;
    // Built with the same limits as the file, so the cells are already cut here and what remains
    // to be worked out is how the rows are split.
    for (const auto& sheet : buildAuditWorkbookSheets(data, limits)) {
        std::size_t first = 0;
        std::size_t part = 0;
        // Runs at least once, so a sheet without rows still yields a piece with its header.
        do {
            ReadSheet piece;
            piece.name = continuedSheetName(sheet.Name, ++part);
            piece.rows.push_back(sheet.Headers);
            // The 2 is limits.sheetRows less the header and has to change together with it.
            for (std::size_t r = first; r < sheet.Rows.size() && r < first + 2; ++r) {
                XLSXRow row = sheet.Rows[r];
                // Rows may be shorter than the header; the expected row is padded with empty cells
                // to the header's width.
                row.resize(sheet.Headers.size());
                piece.rows.push_back(row);
            }
            first += 2;
            expected.push_back(std::move(piece));
        } while (first < sheet.Rows.size());
    }
    // Must hold before the loop, which uses one index for both lists.
    ASSERT_EQ(read.size(), expected.size());
    std::vector<std::string> names;
    for (std::size_t i = 0; i < read.size(); ++i) {
        EXPECT_EQ(read[i].name, expected[i].name);
        EXPECT_EQ(read[i].rows, expected[i].rows) << read[i].name;
        EXPECT_TRUE(read[i].frozenHeader) << read[i].name;
        names.push_back(read[i].name);
        for (const auto& row : read[i].rows) {
            for (const auto& cell : row) {
                EXPECT_LE(utf16Units(cell), limits.cellUnits) << read[i].name;
            }
        }
    }
    const auto at = [&](const std::string& name) {
        // A name that is not found gives the size of the list, which is no sheet's position.
        return std::find(names.begin(), names.end(), name) - names.begin();
    };
    EXPECT_EQ(at("Links (2)"), at("Links") + 1);
    EXPECT_EQ(at("Links (3)"), at("Links") + 2);
    // Issues directly after the third Links sheet shows that continuations are placed in the
    // middle of the book and not gathered at its end.
    EXPECT_EQ(at("Issues"), at("Links") + 3);
    EXPECT_EQ(at("Internal (2)"), at("Internal") + 1);
    // A prefix test, so the check also holds if the last sheet carries a continuation number.
    EXPECT_EQ(names.back().rfind("Redirect Chains", 0), 0u);
    bool cut = false;
    for (const auto& sheet : read) {
        if (sheet.name.rfind("Issues", 0) == 0) {
            for (const auto& row : sheet.rows) {
                // Gathers over the rows of the Issues sheets, since just one of the issues has a
                // long list. The searched text joins the end of a whole URL to the note, so a cut
                // inside a URL would not match.
                cut = cut || row[7].find("listed\n… ещё ") != std::string::npos;
            }
        }
    }
    EXPECT_TRUE(cut) << "the long URL list is cut";
}

} // namespace
} // namespace orv
