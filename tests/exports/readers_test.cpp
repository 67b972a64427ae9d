// The export files opened by the readers users and tools open them with:
// Python's csv module (as a spreadsheet import would split them), xmllint and
// Python's xml.etree.

#include "exports/exports.h"
#include "exports/sitemap.h"

#include "core/json.h"
#include "tests/exports/export_fixture.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

// An absolute path is needed because executable() passes it to access(), which does not search
// PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kXmllint = "/usr/bin/xmllint";

// This is the environment handed to the child programs. LANG=C.UTF-8 matters because the scripts
// print raw Cyrillic, and Python encodes its standard output by the locale.
const std::vector<std::string> kEnvironment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

// True when this process may execute the file. A missing file also gives false, so the tests below
// skip on a machine without the tool.
bool executable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

// Prints the rows as the csv module reads them, as one JSON list of lists.
constexpr const char* kCsvScript = R"(
import csv, json, sys
with open(sys.argv[1], encoding='utf-8-sig', newline='') as f:
    rows = list(csv.reader(f, delimiter=';'))
print(json.dumps(rows, ensure_ascii=False))
)";

using Rows = std::vector<std::vector<std::string>>;

// Runs kCsvScript on the file and decodes the JSON it prints, which keeps line breaks inside a
// cell intact on the way back. The script opens the file with newline='' so that the csv module
// sees CR LF as written. Failures here are non-fatal: the caller then gets whatever was decoded,
// possibly nothing, and expectRectangular() reports the empty result.
Rows readWithPython(const fs::path& file, const fs::path& folder)
{
    const auto run =
        test::runProgram({kPython, "-c", kCsvScript, file.string()}, kEnvironment, folder, std::chrono::seconds(60));
    // The status is an optional, so a run without an exit status fails here just as a non-zero one
    // does.
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
    Rows rows;
    const Status decoded = json::decodeStrict(run.out, rows);
    EXPECT_TRUE(decoded) << decoded.error().message << "\n" << run.out;
    return rows;
}

// The value under `header` in data row `row` (0 = first row after the header).
std::string cell(const Rows& rows, std::size_t row, std::string_view header)
{
    // The header occupies rows[0], so data row `row` lies at row + 1. With four rows read, row 2
    // is the last valid one: 3 < 4 passes, while row 3 gives 4 >= 4 and fails.
    if (rows.empty() || row + 1 >= rows.size()) {
        // A failure is recorded as well as the empty return; otherwise a case that expects an
        // empty cell would pass on a missing row.
        ADD_FAILURE() << "no row " << row;
        return {};
    }
    // The first column with a matching name wins. The lookup uses at(), so a row shorter than its
    // header throws instead of reading past the end; callers check the row widths first.
    for (std::size_t i = 0; i < rows[0].size(); ++i) {
        if (rows[0][i] == header) {
            return rows[row + 1].at(i);
        }
    }
    ADD_FAILURE() << "no column " << header;
    return {};
}

// Checks that each row, the header included, has the same expected width; an unquoted delimiter or
// line break would change it. The ASSERT leaves only this helper, so the calling test continues
// even when the file had no rows.
void expectRectangular(const Rows& rows, std::size_t columns, const char* name)
{
    ASSERT_FALSE(rows.empty()) << name;
    for (const auto& row : rows) {
        EXPECT_EQ(row.size(), columns) << name;
    }
}

// Writes four kinds of CSV file first, then reads each back through Python and compares cells by
// column name, so a failure names the column rather than an offset.
TEST(CsvReaders, PythonCsvReadsBackWhatWasWritten)
{
    if (!executable(kPython)) {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    test::SandboxDir folder;
    // Each page carries its own group of hard cases: the first has quotes, the delimiter and a
    // line break inside cells, the second has texts that a spreadsheet would take for formulas,
    // the third has lists that become a count or a joined cell.
    const std::vector<PageResult> pages{
        test::page("https://ex.com/quote",
                   [](PageResult& r) {
                       r.Title = "Say \"hi\"; then leave";
                       r.Desc = "first line\nsecond line";
                       // Exactly halfway between two integers, as is 73.5 below. The expected
                       // cells are 72 and 74, which is rounding half to even; rounding half up
                       // would give 73 here.
                       r.Readability = 72.5;
                   }),
        test::page("https://ex.com/formula",
                   [](PageResult& r) {
                       r.Status = 404;
                       r.Title = "=HYPERLINK(\"http://evil\")";
                       r.H1 = "-minus";
                       r.Readability = 73.5;
                   }),
        test::page("https://ex.com/links",
                   [](PageResult& r) {
                       r.ExternalOut = {SharedText("https://a.com/"), SharedText("https://b.com/"),
                                        SharedText("https://c.com/")};
                       r.URLIssues = {"too_long", "uppercase"};
                       r.Title = "Кириллица";
                   }),
    };
    ASSERT_TRUE(exportCSV(folder / "pages.csv", pages));

    // Only the fields checked below are set. The others keep their defaults and must still produce
    // their columns, since the row is expected to be 20 wide.
    LinkRecord link;
    link.Source = SharedText("https://ex.com/quote");
    link.Target = SharedText("https://a.com/");
    link.Anchor = SharedText("@mention");
    link.IsInternal = false;
    link.Nofollow = true;
    link.TargetStatus = 404;
    ASSERT_TRUE(exportLinksCSV(folder / "links.csv", {link}));

    // Initialised by position, so the values must follow the member order of RedirectIssue. The
    // middle address of the list appears only there, which shows that the Chain cell is built from
    // the list and not from the two ends.
    const RedirectIssue redirect{"https://ex.com/r",
                                 "https://ex.com/f",
                                 SharedText("redirect_chain"),
                                 SharedText(""),
                                 {"https://ex.com/r", "https://ex.com/m", "https://ex.com/f"},
                                 301,
                                 200,
                                 1};
    ASSERT_TRUE(exportRedirectIssuesCSV(folder / "redirects.csv", {redirect}));

    IssueRecord issue;
    issue.Code = "broken_links";
    issue.Severity = "high";
    issue.URLs = {SharedText("https://ex.com/a"), SharedText("https://ex.com/b"), SharedText("https://ex.com/c")};
    issue.Count = 3;
    // The CR LF sits inside one cell and must come back unchanged, neither split into two rows nor
    // reduced to a single LF.
    issue.ReportText = "Строка 1\r\nСтрока 2";
    ASSERT_TRUE(exportIssuesLibraryCSV(folder / "issues.csv", {issue}));

    const Rows pageRows = readWithPython(folder / "pages.csv", folder.path());
    expectRectangular(pageRows, 34, "pages");
    // The header plus three pages. The line break in the first description would raise this count
    // if it ended the row.
    ASSERT_EQ(pageRows.size(), 4u);
    struct Case {
        std::size_t row;
        const char* header;
        std::string value;
    };
    // Row numbers count data rows from 0, as cell() does. Texts starting with = or - are expected
    // with a leading apostrophe, so a spreadsheet shows them as text. URL issues are joined with
    // |, while external links appear as their number: three addresses give 3.
    const std::vector<Case> cases{
        {0, "Title", "Say \"hi\"; then leave"},
        {0, "Description", "first line\nsecond line"},
        {0, "Readability", "72"},
        {1, "Title", "'=HYPERLINK(\"http://evil\")"},
        {1, "H1", "'-minus"},
        {1, "Status", "404"},
        {1, "Readability", "74"},
        {2, "Readability", "0"},
        {2, "External Outlinks", "3"},
        {2, "URL Issues", "too_long|uppercase"},
        {2, "Title", "Кириллица"},
        {2, "Reason", ""},
        {0, "External Outlinks", "0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cell(pageRows, c.row, c.header), c.value) << c.row << " " << c.header;
    }

    const Rows linkRows = readWithPython(folder / "links.csv", folder.path());
    expectRectangular(linkRows, 20, "links");
    // A leading @ gets the same apostrophe as = and - do in the pages file.
    EXPECT_EQ(cell(linkRows, 0, "Anchor"), "'@mention");
    EXPECT_EQ(cell(linkRows, 0, "Internal"), "false");
    EXPECT_EQ(cell(linkRows, 0, "Nofollow"), "true");
    EXPECT_EQ(cell(linkRows, 0, "Target Status"), "404");

    const Rows redirectRows = readWithPython(folder / "redirects.csv", folder.path());
    expectRectangular(redirectRows, 8, "redirects");
    EXPECT_EQ(cell(redirectRows, 0, "Chain"), "https://ex.com/r -> https://ex.com/m -> https://ex.com/f");

    const Rows issueRows = readWithPython(folder / "issues.csv", folder.path());
    expectRectangular(issueRows, 9, "issues");
    // The addresses share one cell, separated by line breaks, so this one issue stays one row of
    // nine columns.
    EXPECT_EQ(cell(issueRows, 0, "URLs"), "https://ex.com/a\nhttps://ex.com/b\nhttps://ex.com/c");
    EXPECT_EQ(cell(issueRows, 0, "Report Text"), "Строка 1\r\nСтрока 2");
    EXPECT_EQ(cell(issueRows, 0, "Count"), "3");
}

// Prints the root, its namespace declarations as found in the file, and every
// loc under each url, images marked.
constexpr const char* kEtreeScript = R"(
import sys, xml.etree.ElementTree as ET
SM = '{http://www.sitemaps.org/schemas/sitemap/0.9}'
IM = '{http://www.google.com/schemas/sitemap-image/1.1}'
namespaces = [ns for _, ns in ET.iterparse(sys.argv[1], events=['start-ns'])]
root = ET.parse(sys.argv[1]).getroot()
print('root', root.tag)
for prefix, uri in namespaces:
    print('ns', prefix or '-', uri)
for url in root:
    assert url.tag == SM + 'url', url.tag
    print('url', url.find(SM + 'loc').text)
    for image in url.findall(IM + 'image'):
        print('image', image.find(IM + 'loc').text)
)";

// Checks the sitemaps twice: xmllint shows that they are well-formed, and ElementTree shows that
// the names, namespaces and addresses a parser gets are the expected ones, in page order.
TEST(SitemapReaders, XmllintAndElementTreeReadBothFiles)
{
    if (!executable(kPython) || !executable(kXmllint)) {
        GTEST_SKIP() << "needs /usr/bin/python3 and xmllint (libxml2-utils)";
    }
    test::SandboxDir folder;
    // The addresses cover XML special characters, Cyrillic and a control character. The third page
    // has only a stylesheet and the fourth sets no resources, so neither may appear in the image
    // sitemap.
    const std::vector<PageResult> pages{
        test::page(
            "https://ex.com/?a=1&b='2'",
            [](PageResult& r) {
                // The first address counts as an image despite its upper-case extension and the
                // query after it, the script is left out, and the last one brings quotes into the
                // XML.
                r.Resources = {"https://ex.com/Photo.JPG?w=1&h=2", "https://ex.com/s.js", "https://ex.com/\"q\".png"};
            }),
        test::page("https://ex.com/страница", [](PageResult& r) { r.Resources = {"https://ex.com/фото.webp"}; }),
        test::page("https://ex.com/scripts", [](PageResult& r) { r.Resources = {"https://ex.com/s.css"}; }),
        test::page("https://ex.com/ctl\x01x"),
    };
    const auto sitemap = folder / "site_sitemap.xml";
    const auto images = folder / "site_image_sitemap.xml";
    const auto empty = folder / "empty_sitemap.xml";
    const auto emptyImages = folder / "empty_image_sitemap.xml";
    ASSERT_TRUE(exportSitemapXML(sitemap, pages));
    ASSERT_TRUE(exportImageSitemapXML(images, pages));
    // An empty page list must succeed and still give a complete document.
    ASSERT_TRUE(exportSitemapXML(empty, {}));
    ASSERT_TRUE(exportImageSitemapXML(emptyImages, {}));

    const auto lint =
        test::runProgram({kXmllint, "--noout", sitemap.string(), images.string(), empty.string(), emptyImages.string()},
                         kEnvironment, folder.path(), std::chrono::seconds(60));
    EXPECT_EQ(lint.status, std::optional<int>(0)) << lint.err;
    // Some xmllint messages leave the exit status at 0, so the error output must be empty as well.
    EXPECT_EQ(lint.err, "");

    const auto etree = [&](const fs::path& file) {
        const auto run = test::runProgram({kPython, "-c", kEtreeScript, file.string()}, kEnvironment, folder.path(),
                                          std::chrono::seconds(60));
        EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
        return run.out;
    };
    // The parser has already resolved the entities, so & and ' appear plain. U+0001 is not allowed
    // in XML 1.0, even as a character reference, and is expected as U+FFFD, the bytes EF BF BD.
    // The script prints "-" for the default namespace, which has no prefix.
    EXPECT_EQ(etree(sitemap), "root {http://www.sitemaps.org/schemas/sitemap/0.9}urlset\n"
                              "ns - http://www.sitemaps.org/schemas/sitemap/0.9\n"
                              "url https://ex.com/?a=1&b='2'\n"
                              "url https://ex.com/страница\n"
                              "url https://ex.com/scripts\n"
                              "url https://ex.com/ctl\xEF\xBF\xBDx\n");
    // Only the two pages with images are listed, each followed by its images in resource order.
    EXPECT_EQ(etree(images), "root {http://www.sitemaps.org/schemas/sitemap/0.9}urlset\n"
                             "ns - http://www.sitemaps.org/schemas/sitemap/0.9\n"
                             "ns image http://www.google.com/schemas/sitemap-image/1.1\n"
                             "url https://ex.com/?a=1&b='2'\n"
                             "image https://ex.com/Photo.JPG?w=1&h=2\n"
                             "image https://ex.com/\"q\".png\n"
                             "url https://ex.com/страница\n"
                             "image https://ex.com/фото.webp\n");
    EXPECT_EQ(etree(empty), "root {http://www.sitemaps.org/schemas/sitemap/0.9}urlset\n"
                            "ns - http://www.sitemaps.org/schemas/sitemap/0.9\n");
    // The image namespace is declared even when no image uses it.
    EXPECT_EQ(etree(emptyImages), "root {http://www.sitemaps.org/schemas/sitemap/0.9}urlset\n"
                                  "ns - http://www.sitemaps.org/schemas/sitemap/0.9\n"
                                  "ns image http://www.google.com/schemas/sitemap-image/1.1\n");
}

} // namespace
} // namespace orv
