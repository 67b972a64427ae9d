/*
 * Checks the audit workbook mostly in memory: a fixture is turned into a list of sheets, and the
 * tests look up sheets by name and rows by URL to see which pages are listed and what their cells
 * hold. Passing true to the fixture brings in the two optional sheets, External and Redirect
 * Chains. The last tests cover the XML of a single sheet, the numbering that ties the parts of a
 * written package together, and the clean-up of sheet names.
 */
#include "exports/xlsx_workbook.h"

#include "tests/exports/xlsx_fixture.h"
#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>
#include <pugixml.hpp>

#include <algorithm>

namespace orv {
namespace {

// Keeps the order of the sheets, so comparing the result checks their sequence as well as their
// names.
std::vector<std::string> sheetNames(const std::vector<workbookSheet>& sheets)
{
    std::vector<std::string> names;
    for (const auto& sheet : sheets) {
        names.push_back(sheet.Name);
    }
    return names;
}

// The reference points into the given vector, which must outlive it. A missing name throws, so the
// test fails with that name instead of reading a sheet that is not there.
const workbookSheet& sheetNamed(const std::vector<workbookSheet>& sheets, const std::string& name)
{
    const auto found =
        std::find_if(sheets.begin(), sheets.end(), [&](const workbookSheet& sheet) { return sheet.Name == name; });
    if (found == sheets.end()) {
        throw std::runtime_error("no sheet " + name);
    }
    return *found;
}

// The row whose first cell is `url`, or null.
const XLSXRow* rowOf(const workbookSheet& sheet, const std::string& url)
{
    for (const auto& row : sheet.Rows) {
        // The emptiness test comes first because reading cell 0 of an empty row is undefined. The
        // returned pointer is into the sheet and lasts only as long as its rows do.
        if (!row.empty() && row[0] == url) {
            return &row;
        }
    }
    return nullptr;
}

// The order matters: it is compared as a whole with the built list, and the optional sheets are
// appended after it.
const std::vector<std::string> kFixedSheets{"Summary",  "Internal",   "404",      "301-302 Redirects",
                                            "500",      "Duplicates", "Titles",   "Descriptions",
                                            "H1",       "H2",         "Images",   "Links",
                                            "Issues",   "Canonicals", "Hreflang", "Sitemap",
                                            "PageSpeed"};

TEST(AuditWorkbook, SeventeenFixedSheetsThenExternalAndRedirectChainsWhenTheyHaveRows)
{
    EXPECT_EQ(sheetNames(buildAuditWorkbookSheets(test::ruleFixture(false))), kFixedSheets);
    auto all = kFixedSheets;
    all.push_back("External");
    all.push_back("Redirect Chains");
    EXPECT_EQ(sheetNames(buildAuditWorkbookSheets(test::ruleFixture(true))), all);

    // A fixed sheet without rows keeps its header.
    const auto empty = buildAuditWorkbookSheets(auditWorkbookData{});
    // Default data still gives all 17 sheets and neither optional one, so leaving out a sheet
    // without rows is limited to those two.
    ASSERT_EQ(empty.size(), 17u);
    EXPECT_EQ(sheetNamed(empty, "Links").Headers.size(), 13u);
    EXPECT_TRUE(sheetNamed(empty, "Links").Rows.empty());
}

TEST(AuditWorkbook, EachSheetListsThePagesItsRuleSelects)
{
    const auto sheets = buildAuditWorkbookSheets(test::ruleFixture(false));
    const std::string site = "https://example.com/";
    // The page is the last part of a URL under the site below, and `listed` tells whether the
    // sheet must have a row for it. Cases with false matter as much as the others, as they pin
    // where a rule stops.
    struct Case {
        const char* sheet;
        std::string page;
        bool listed;
    };
    // Limits are tested from both sides: titles of 10 and 70 pass while 9 and 71 are listed, and
    // descriptions of 50 and 170 pass while 49 is listed. The redirect sheet takes 307 and 308
    // too, despite its name. Page s410 is on none of the redirect, 404 and 500 sheets, yet
    // Internal has it.
    const Case cases[] = {
        {"301-302 Redirects", "s301", true},
        {"301-302 Redirects", "s302", true},
        {"301-302 Redirects", "s307", true},
        {"301-302 Redirects", "s308", true},
        {"301-302 Redirects", "s200", false},
        {"404", "s404", true},
        {"404", "s410", false},
        {"301-302 Redirects", "s410", false},
        {"500", "s410", false},
        {"500", "s500", true},
        {"500", "s503", true},
        {"500", "s404", false},
        {"Duplicates", "dup-a", true},
        {"Duplicates", "dup-c", true},
        {"Duplicates", "other-hash", false},
        {"Duplicates", "s200", false},
        {"Titles", "title-10", false},
        {"Titles", "title-70", false},
        {"Titles", "title-9", true},
        {"Titles", "title-71", true},
        {"Titles", "shared-a", true},
        {"Titles", "shared-b", true},
        {"Titles", "no-title", true},
        {"Titles", "upper-title", false},
        {"Titles", "spaced-title", false},
        {"Titles", "s200", false},
        {"Descriptions", "desc-50", false},
        {"Descriptions", "desc-170", false},
        {"Descriptions", "desc-49", true},
        {"Descriptions", "desc-shared-a", true},
        {"Descriptions", "no-desc", true},
        {"Descriptions", "s200", false},
        {"H1", "no-h1", true},
        {"H1", "s200", false},
        {"H2", "no-h2", true},
        {"H2", "s200", false},
        {"Images", "images", true},
        {"Images", "alt-only", true},
        {"Images", "s200", false},
        {"Internal", "s410", true},
    };
    for (const auto& c : cases) {
        // This works for all the sheets in the table because each of them has the page URL in its
        // first column.
        const bool listed = rowOf(sheetNamed(sheets, c.sheet), site + c.page) != nullptr;
        EXPECT_EQ(listed, c.listed) << c.sheet << " / " << c.page;
    }
    const auto& internal = sheetNamed(sheets, "Internal");
    // Internal applies no rule: it has as many rows as the fixture has internal pages.
    EXPECT_EQ(internal.Rows.size(), test::ruleFixture(false).Internal.size());
    EXPECT_EQ(internal.Rows.front()[0], site + "s200"); // the internal list's order
}

TEST(AuditWorkbook, CountsComeFromTheSharedValues)
{
    const auto sheets = buildAuditWorkbookSheets(test::ruleFixture(false));
    const std::string site = "https://example.com/";
    const auto& duplicates = sheetNamed(sheets, "Duplicates");
    // One group of three pages shares a hash. Each row repeats the size of its group, so the count
    // reads 3 on all of them and not 1, 2, 3.
    ASSERT_EQ(duplicates.Rows.size(), 3u);
    for (const auto& row : duplicates.Rows) {
        EXPECT_EQ(row[3], "same-hash");
        EXPECT_EQ(row[4], "3");
    }
    // The tail starts at the fourth cell and runs to the end of the row, so an added column would
    // fail the comparison too.
    struct Case {
        const char* sheet;
        const char* page;
        XLSXRow tail; // Length and Duplicate Count
    };
    // The shared title has 30 characters, inside the 10 to 70 range, so only its count of 2 puts
    // it on the sheet. The shared description, with 60, is there for the same reason. For title-9
    // it is the length alone, as its count is 1. A missing text counts 0, so pages without one are
    // not duplicates of each other.
    const Case cases[] = {
        {"Titles", "shared-a", {"30", "2"}},
        {"Titles", "shared-b", {"30", "2"}},
        {"Titles", "no-title", {"0", "0"}},
        {"Titles", "title-9", {"9", "1"}},
        {"Descriptions", "desc-shared-a", {"60", "2"}},
        {"Descriptions", "no-desc", {"0", "0"}},
    };
    for (const auto& c : cases) {
        const XLSXRow* row = rowOf(sheetNamed(sheets, c.sheet), site + c.page);
        // Fatal, because the next line reads through the pointer.
        ASSERT_NE(row, nullptr) << c.page;
        EXPECT_EQ(XLSXRow(row->begin() + 3, row->end()), c.tail) << c.sheet << " / " << c.page;
    }
}

TEST(AuditWorkbook, PageRowFollowsThePageColumns)
{
    // The numeric fields from H2Count to Size run from 2 to 8 without repeats, so two of them
    // swapped in the row would show. Canonical is left unset and must still give an empty cell, or
    // the columns after it would shift.
    PageResult page;
    page.URL = "https://example.com/a";
    page.Status = 301;
    page.RedirectTo = SharedText("https://example.com/b");
    page.Title = "Заголовок";
    page.Desc = "Описание";
    page.H1 = "H1 text";
    page.H2Count = 2;
    page.H3Count = 3;
    page.Indexed = "no";
    page.Depth = 4;
    page.Inlinks = 5;
    page.Links = 6;
    page.LoadTime = 7;
    page.Size = 8;
    page.ContentType = SharedText("text/html; charset=utf-8");
    page.InSitemap = true;
    // Text lengths are in characters, not bytes: the Cyrillic title has 9 letters in 18 bytes of
    // UTF-8, and the description 8 letters in 16. The content type is cut at the semicolon.
    EXPECT_EQ(pageRow(page),
              (XLSXRow{"https://example.com/a", "301", "https://example.com/b", "Заголовок", "9", "Описание", "8",
                       "H1 text", "2", "3", "no", "4", "5", "6", "7", "8", "", "text/html", "true"}));
    // With nothing before the semicolon the cell is empty; a type without parameters, as in the
    // next case, stays whole. Index 17 is the Content Type column.
    page.ContentType = SharedText(";charset=utf-8");
    EXPECT_EQ(pageRow(page)[17], "");
    page.ContentType = SharedText("application/xml");
    EXPECT_EQ(pageRow(page)[17], "application/xml");
}

TEST(AuditWorkbook, RecordSheetsSummaryAndPageSpeedRows)
{
    const auto data = test::ruleFixture(true);
    const auto sheets = buildAuditWorkbookSheets(data);
    struct Case {
        const char* sheet;
        XLSXRow row;
    };
    // Lists are flattened into one cell: the URLs of an issue are separated by line breaks and the
    // steps of a redirect chain by " -> ". Flags appear as the words true and false. An external
    // page goes through the same row builder as an internal one.
    const Case cases[] = {
        {"Links",
         {"https://example.com/s200", "https://example.com/s404", "Битая ссылка", "nofollow", "html", "404", "200",
          "404", "1", "2", "true", "true", "Page title"}},
        {"Issues",
         {"broken_links", "high", "Broken links", "2", "crawl", "Ссылки ведут на страницы с ошибкой",
          "Исправьте ссылки", "https://example.com/s404\nhttps://example.com/s410"}},
        {"Canonicals",
         {"https://example.com/s200", "https://other.example/", "canonical_external", "на другой хост", "200", "0", "1",
          "true"}},
        {"Hreflang",
         {"https://example.com/s200", "https://example.com/en/", "en", "hreflang_no_return", "нет обратной ссылки",
          "200", "200", "3"}},
        {"Sitemap",
         {"https://example.com/orphan", "sitemap_not_crawled", "в sitemap, но не найдена", "0", "0", "false", "true"}},
        {"Redirect Chains",
         {"https://example.com/s301", "https://example.com/final", "redirect_chain", "2 перехода",
          "https://example.com/s301 -> https://example.com/s302 -> https://example.com/final", "301", "200", "1"}},
        {"External", pageRow(data.External.front())},
    };
    for (const auto& c : cases) {
        const auto& sheet = sheetNamed(sheets, c.sheet);
        // Fatal, since front() on an empty list is undefined. The fixture has one record for each
        // of these sheets.
        ASSERT_EQ(sheet.Rows.size(), 1u) << c.sheet;
        EXPECT_EQ(sheet.Rows.front(), c.row) << c.sheet;
        // Equal counts keep each value under its own heading; a column added to only one side
        // fails here.
        EXPECT_EQ(sheet.Headers.size(), c.row.size()) << c.sheet;
    }

    // Status counts go by class, so 4xx covers more than the 404 sheet does. The four redirects
    // are the 301, 302, 307 and 308 pages. An empty PageSpeed error still keeps its row, so the
    // list has the same rows whatever the outcome.
    const std::vector<XLSXRow> summary{
        {"Base URL", "https://example.com"},
        {"Internal pages", std::to_string(data.Internal.size())},
        {"External URLs", "1"},
        {"Links", "1"},
        {"4xx", "2"},
        {"5xx", "2"},
        {"Redirects", "4"},
        {"Missing Title", "1"},
        {"Missing Description", "1"},
        {"Missing H1", "1"},
        {"Images missing alt", "3"},
        {"PageSpeed Mobile", "41"},
        {"PageSpeed Desktop", "87"},
        {"PageSpeed Status", "done"},
        {"PageSpeed Error", ""},
    };
    EXPECT_EQ(summaryRows(data), summary);
    // The function is checked directly above and once more through the sheet, which shows that the
    // builder passes its rows on unchanged.
    EXPECT_EQ(sheetNamed(sheets, "Summary").Rows, summary);

    // The scores shown run from 1 to 6 with no repeats, so a mobile value in a desktop row, or the
    // reverse, cannot pass unnoticed.
    SiteInfo site;
    site.PSStatus = "error";
    site.PSError = "quota";
    site.PSMobilePerformance = 1;
    site.PSPerformance = 2;
    site.PSMobileSEO = 3;
    site.PSSEO = 4;
    site.PSAccessibility = 5;
    site.PSBestPractices = 6;
    site.PSMobileAccessibility = 98; // the desktop scores are the ones shown
    site.PSLCP = "1 s";
    site.PSFCP = "2 s";
    site.PSCLS = "0.1";
    site.PSTBT = "30 ms";
    site.PSTTFB = "0.2 s";
    site.PSSI = "3 s";
    // Status and error come first, then the scores, then the timings. Scores become plain numbers
    // in text, and timings keep the unit they arrive with.
    EXPECT_EQ(pageSpeedRows(site), (std::vector<XLSXRow>{{"Status", "error"},
                                                         {"Error", "quota"},
                                                         {"Mobile Performance", "1"},
                                                         {"Desktop Performance", "2"},
                                                         {"Mobile SEO", "3"},
                                                         {"Desktop SEO", "4"},
                                                         {"Accessibility", "5"},
                                                         {"Best Practices", "6"},
                                                         {"LCP", "1 s"},
                                                         {"FCP", "2 s"},
                                                         {"CLS", "0.1"},
                                                         {"TBT", "30 ms"},
                                                         {"TTFB", "0.2 s"},
                                                         {"Speed Index", "3 s"}}));
}

// The sheets name and order some columns unlike the CSV files of the same
// records, so a column renamed or moved for the CSV must leave these as they are.
TEST(AuditWorkbook, RecordSheetsKeepTheirOwnHeaders)
{
    // Nineteen names in the order of the cells that pageRow returns. Internal, 404 and External
    // share them, so a change to the page columns has to be made in both places.
    const std::vector<std::string> pageHeaders{"URL",         "Status",    "Redirect To",  "Title",     "Title Len",
                                               "Description", "Desc Len",  "H1",           "H2 Count",  "H3 Count",
                                               "Indexed",     "Depth",     "Inlinks",      "Outlinks",  "Load ms",
                                               "Size bytes",  "Canonical", "Content Type", "In Sitemap"};
    struct Case {
        const char* sheet;
        std::vector<std::string> headers;
    };
    const Case cases[] = {
        {"Internal", pageHeaders},
        {"404", pageHeaders},
        {"External", pageHeaders},
        {"Links",
         {"Source", "Target", "Anchor", "Rel", "Type", "Status", "Source Status", "Target Status", "Source Depth",
          "Target Depth", "Internal", "Nofollow", "Source Title"}},
        {"Issues", {"Code", "Severity", "Title", "Count", "Source", "Description", "How To Fix", "URLs"}},
        {"Canonicals", {"URL", "Canonical", "Issue", "Detail", "Status", "Canonical Status", "Depth", "External"}},
        {"Hreflang", {"URL", "Hreflang URL", "Lang", "Issue", "Detail", "Status", "Target Status", "Depth"}},
        {"Sitemap", {"URL", "Issue", "Detail", "Status", "Depth", "In Crawl", "In Sitemap"}},
        {"Redirect Chains", {"URL", "Final URL", "Issue", "Detail", "Chain", "Status", "Final Status", "Depth"}},
    };
    // The optional sheets are needed here: without them the lookups of External and Redirect
    // Chains would throw.
    const auto sheets = buildAuditWorkbookSheets(test::ruleFixture(true));
    for (const auto& c : cases) {
        EXPECT_EQ(sheetNamed(sheets, c.sheet).Headers, c.headers) << c.sheet;
    }
}

TEST(AuditWorkbook, SheetFreezesTheHeaderAndBoundsItsWidths)
{
    // The first row is one cell short of the three headers and the second one too long. The 90
    // letters are there to pass the upper width bound.
    const std::string part = sheetXML({"URL", "X", "Short"}, {{std::string(90, 'u'), ""}, {"a", "", "b", "dropped"}});
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(part.c_str()));
    // Looked for in the raw text, because pugixml leaves the XML declaration out of the parsed
    // tree by default.
    EXPECT_TRUE(part.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><worksheet )"));
    const auto worksheet = document.child("worksheet");
    const auto pane = worksheet.child("sheetViews").child("sheetView").child("pane");
    // One row stays fixed, and the part that scrolls starts at A2, directly below the header.
    EXPECT_STREQ(pane.attribute("ySplit").value(), "1");
    EXPECT_STREQ(pane.attribute("topLeftCell").value(), "A2");
    EXPECT_STREQ(pane.attribute("activePane").value(), "bottomLeft");
    EXPECT_STREQ(pane.attribute("state").value(), "frozen");
    std::vector<std::string> widths;
    for (const auto col : worksheet.child("cols").children("col")) {
        widths.push_back(col.attribute("width").value());
    }
    // The column with 90 letters stops at 72, while the other two, with at most 5 characters, are
    // raised to 9. The simple writer has its own bounds, 70 and 8.
    EXPECT_EQ(widths, (std::vector<std::string>{"72.0", "9.0", "9.0"}));
    const auto rows = worksheet.child("sheetData");
    for (const auto row : rows.children("row")) {
        // The row number is printed on failure; it tells whether the padded row or the cut one is
        // wrong, with the header as row 1.
        EXPECT_EQ(std::distance(row.children("c").begin(), row.children("c").end()), 3) << row.attribute("r").value();
    }
    EXPECT_STREQ(worksheet.child("autoFilter").attribute("ref").value(), "A1:C1");
    // The worksheet schema fixes the order of child elements, and the views have to come before
    // the columns and the sheet data.
    EXPECT_EQ(std::string(worksheet.first_child().name()), "sheetViews");
}

TEST(AuditWorkbook, PackageNumbersSheetsAndPutsTheStylesLast)
{
    test::SandboxDir folder;
    const auto path = folder / "site_full.xlsx";
    const Status written = exportAuditXLSX(path, test::ruleFixture(true));
    ASSERT_TRUE(written) << written.error().message;
    std::string error;
    const auto entries = test::unzipFile(path, error);
    ASSERT_EQ(error, "");
    // Nineteen sheets and five supporting parts: content types, package relationships, workbook,
    // workbook relationships and styles.
    ASSERT_EQ(entries.size(), 24u);
    EXPECT_TRUE(entries.contains("xl/worksheets/sheet19.xml"));

    pugi::xml_document rels;
    ASSERT_TRUE(rels.load_string(entries.at("xl/_rels/workbook.xml.rels").c_str()));
    // Sheets take the relationship ids from 1 up, and styles get the next free number, 19 + 1 =
    // 20. Putting styles first would shift the ids that the workbook uses to find its sheets.
    const auto last = rels.child("Relationships").last_child();
    EXPECT_STREQ(last.attribute("Id").value(), "rId20");
    EXPECT_STREQ(last.attribute("Target").value(), "styles.xml");
    EXPECT_STREQ(rels.child("Relationships").first_child().attribute("Target").value(), "worksheets/sheet1.xml");

    pugi::xml_document workbook;
    ASSERT_TRUE(workbook.load_string(entries.at("xl/workbook.xml").c_str()));
    const auto sheet19 = workbook.child("workbook").child("sheets").last_child();
    EXPECT_STREQ(sheet19.attribute("name").value(), "Redirect Chains");
    EXPECT_STREQ(sheet19.attribute("sheetId").value(), "19");
    // This id must match one in the relationships part, as it is the link from the sheet's name to
    // its file. pugixml does not resolve namespaces, so the prefix is part of the attribute's
    // name.
    EXPECT_STREQ(sheet19.attribute("r:id").value(), "rId19");

    const std::string& types = entries.at("[Content_Types].xml");
    EXPECT_TRUE(types.starts_with(R"(<?xml version="1.0" encoding="UTF-8"?><Types )"));
    // Here styles stand before the sheets, the opposite of their place in the relationships.
    EXPECT_LT(types.find("/xl/styles.xml"), types.find("/xl/worksheets/sheet1.xml"));
    EXPECT_NE(types.find("/xl/worksheets/sheet19.xml"), std::string::npos);
    // The same sizes as the flat export's relationships and styles, which the fixed-part tests
    // hold to golden files.
    EXPECT_EQ(entries.at("_rels/.rels").size(), 278u);
    EXPECT_EQ(entries.at("xl/styles.xml").size(), 717u);
}

TEST(AuditWorkbook, SheetNamesAreMadeLegal)
{
    // Excel allows 31 characters in a sheet name and forbids [ ] : * ? / and the backslash.
    // Forbidden characters act as spaces, runs of white space shrink to one space and the ends are
    // trimmed, so "404 / 410" becomes "404 410". If nothing is left the name is "Sheet". The limit
    // counts characters: 40 Cyrillic letters are cut to 31, which is 62 bytes.
    const std::pair<std::string, std::string> cases[] = {
        {std::string(40, 'n'), std::string(31, 'n')},
        {std::string(31, 'n'), std::string(31, 'n')},
        {" [ ] : * ? / \\ ", "Sheet"},
        {"", "Sheet"},
        {"  Redirect Chains  ", "Redirect Chains"},
        {"a/b\\c[d]e:f*g?h", "a b c d e f g h"},
        {"a \t\n b", "a b"},
        {"Ошибки: 404 / 410", "Ошибки 404 410"},
        {test::repeated("я", 40), test::repeated("я", 31)},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(sheetName(text), expected) << text;
    }
}

} // namespace
} // namespace orv
