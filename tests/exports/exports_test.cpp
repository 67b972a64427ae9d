/*
 * Runs the CSV and JSON writers on small records and checks the bytes, file modes and folder
 * contents they leave. The tests build pages with test::page, write them into a sandbox folder and
 * read the files back as raw text. For CSV, line() spells out the expected row and kBom the bytes
 * ahead of the header. For JSON, jsonPages() supplies the same three pages to the tests of the
 * text and of the keys.
 */
#include "exports/exports.h"

#include "core/json.h"
#include "tests/exports/export_fixture.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

// The UTF-8 byte-order mark. It stands once at the start of a CSV file, ahead of the header line,
// and lets spreadsheet programs recognise the encoding.
const std::string kBom = "\xEF\xBB\xBF";

// Numbers and booleans are quoted like texts, and a quote inside a text is doubled. A text
// starting with =, +, -, @, a tab or a carriage return gets an apostrophe inside the quotes, so a
// spreadsheet reads it as text. A leading line feed or space gets none.
TEST(CsvCell, QuotesEveryValueAndGuardsOnlyTextsThatLookLikeFormulas)
{
    struct Case {
        // The type held here decides the guard: the text "-5" becomes '-5 inside its quotes, while
        // the integer -5 stays as it is. That is why the cases spell out their types.
        CsvValue value;
        std::string cell;
    };
    const std::vector<Case> cases{
        {std::string("plain"), "\"plain\""},
        {std::string(""), "\"\""},
        {std::string("say \"hi\""), "\"say \"\"hi\"\"\""},
        {std::string("\"\""), "\"\"\"\"\"\""},
        {std::string("two\nlines"), "\"two\nlines\""},
        {std::string("semi;colon"), "\"semi;colon\""},
        {std::string("=SUM(A1)"), "\"'=SUM(A1)\""},
        {std::string("+7 900"), "\"'+7 900\""},
        {std::string("-5"), "\"'-5\""},
        {std::string("@user"), "\"'@user\""},
        {std::string("\tindent"), "\"'\tindent\""},
        {std::string("\rreturn"), "\"'\rreturn\""},
        {std::string("\nfeed"), "\"\nfeed\""},
        {std::string(" =not first"), "\" =not first\""},
        {std::string("a=b"), "\"a=b\""},
        {std::string("Привет"), "\"Привет\""},
        {std::int64_t{404}, "\"404\""},
        {std::int64_t{0}, "\"0\""},
        {std::int64_t{-5}, "\"-5\""},
        {std::numeric_limits<std::int64_t>::min(), "\"-9223372036854775808\""},
        {true, "\"true\""},
        {false, "\"false\""},
    };
    // A text of two quotes shows the doubling: two become four, and the enclosing pair makes six.
    for (const auto& c : cases) {
        EXPECT_EQ(csvCell(c.value), c.cell) << c.cell;
    }
}

TEST(TableCsv, MatchesTheGoldenBytes)
{
    test::SandboxDir folder;
    const auto path = folder / "table.csv";
    // The rows mix texts, integers and booleans, and include a quote, a line feed, a separator and
    // formula-like starts. The whole file is compared, so the header, separators and line ends
    // count as much as the cells.
    const Status written =
        exportIssueCSV(path, {"Name", "Count", "Flag", "Note"},
                       {
                           {std::string("plain"), std::int64_t{3}, true, std::string()},
                           {std::string("say \"hi\""), std::int64_t{-7}, false, std::string("two\nlines")},
                           {std::string("=1+2"), std::int64_t{0}, true, std::string("@home")},
                           {std::string("Привет"), std::int64_t{404}, false, std::string("-x;y")},
                       });
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(test::readFile(path), test::readFile(fs::path(ORV_TEST_DATA_DIR) / "golden/table.csv"));
}

TEST(TableCsv, RowWithTheWrongNumberOfCellsWritesNothing)
{
    test::SandboxDir folder;
    const auto path = folder / "table.csv";
    // The second row has one cell for two headers. The message counts data rows from 1, and the
    // good first row must not reach the disk either.
    const Status written = exportIssueCSV(path, {"A", "B"}, {{std::string("x"), std::string("y")}, {std::string("z")}});
    ASSERT_FALSE(written);
    EXPECT_NE(written.error().message.find("row 2"), std::string::npos) << written.error().message;
    // Listing the whole folder also catches a temporary file left behind, which a check of
    // table.csv alone would miss.
    EXPECT_TRUE(test::folderEntries(folder.path()).empty());
}

// Builds one CSV line: {"a", "b"} gives "a";"b" and a carriage return with a line feed. It neither
// doubles quotes nor adds the apostrophe, so callers pass cells as they should appear in the file,
// for example '=Title.
std::string line(const std::vector<std::string>& cells)
{
    std::string out;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        if (i > 0) {
            out += ';';
        }
        out += '"' + cells[i] + '"';
    }
    return out + "\r\n";
}

// Each writer with no records: the byte-order mark and its header line alone.
TEST(TableCsv, EmptyListsGiveTheHeaderLineAlone)
{
    // Each writer takes its own record type, so a function that needs only the path lets one loop
    // run them all.
    struct Case {
        const char* name;
        std::function<Status(const fs::path&)> write;
        std::vector<std::string> headers;
    };
    // The names and their order are what readers of these files rely on. A column added to a
    // writer needs its name here and its value in the test of filled records below.
    const std::vector<Case> cases{
        {"pages",
         [](const fs::path& p) { return exportCSV(p, {}); },
         {"URL",
          "Status",
          "Reason",
          "Content Type",
          "Title",
          "Description",
          "H1",
          "H2 Count",
          "Indexed",
          "Canonical",
          "rel prev",
          "rel next",
          "Hreflang",
          "AMP",
          "Robots Tag",
          "Meta Refresh",
          "HTTP Refresh",
          "HSTS",
          "CSP",
          "X-Frame-Options",
          "Mixed Content",
          "Insecure Forms",
          "Words",
          "Readability",
          "Images",
          "Images Missing Alt",
          "Inlinks",
          "Outlinks",
          "External Outlinks",
          "URL Issues",
          "Content Hash",
          "Text Hash",
          "Load ms",
          "Size bytes"}},
        {"links",
         [](const fs::path& p) { return exportLinksCSV(p, {}); },
         {"Source URL",
          "Destination URL",
          "Normalized Destination URL",
          "Anchor",
          "Image Alt",
          "Text",
          "Rel",
          "Type",
          "Source Status",
          "Target Status",
          "Status",
          "Source Depth",
          "Target Depth",
          "Depth",
          "Internal",
          "Nofollow",
          "Sponsored",
          "UGC",
          "From JS",
          "Source Title"}},
        {"redirects",
         [](const fs::path& p) { return exportRedirectIssuesCSV(p, {}); },
         {"URL", "Final URL", "Issue", "Detail", "Chain", "Status", "Final Status", "Depth"}},
        {"canonicals",
         [](const fs::path& p) { return exportCanonicalIssuesCSV(p, {}); },
         {"URL", "Canonical URL", "Issue", "Detail", "Chain", "Status", "Canonical Status", "Depth", "External"}},
        {"hreflang",
         [](const fs::path& p) { return exportHreflangIssuesCSV(p, {}); },
         {"URL", "Hreflang URL", "Lang", "Issue", "Detail", "Status", "Target Status", "Depth"}},
        {"sitemap",
         [](const fs::path& p) { return exportSitemapIssuesCSV(p, {}); },
         {"URL", "Issue", "Detail", "Status", "Depth", "In Crawl", "In Sitemap"}},
        {"library",
         [](const fs::path& p) { return exportIssuesLibraryCSV(p, {}); },
         {"Issue Code", "Severity", "Title", "Description", "How To Fix", "Count", "URLs", "Source", "Report Text"}},
        {"compare",
         [](const fs::path& p) { return exportCompareCSV(p, {}); },
         {"URL", "Change", "Field", "Before", "After", "Severity"}},
    };
    test::SandboxDir folder;
    for (const auto& c : cases) {
        const auto path = folder / (std::string(c.name) + ".csv");
        const Status written = c.write(path);
        ASSERT_TRUE(written) << c.name << ": " << written.error().message;
        // Comparing the whole file also shows that nothing follows the header, not even a blank
        // line.
        EXPECT_EQ(test::readFile(path), kBom + line(c.headers)) << c.name;
    }
}

// One record of each writer, every column holding a value of its own, so that a
// column in the wrong place or of the wrong field shows.
TEST(TableCsv, EachWriterPutsEveryFieldInItsColumn)
{
    // Title starts with = to show that the writer applies the formula guard. ExternalOut is
    // written as the number of its entries, 2, the URL issues are joined with a bar, and the
    // readability 73.5 is rounded to 74.
    PageResult p = test::page("https://ex.com/a", [](PageResult& r) {
        r.Status = 404;
        r.ErrorText = SharedText("Not Found");
        r.Title = "=Title";
        r.Desc = "Desc";
        r.H1 = "H1";
        r.H2Count = 2;
        r.Indexed = "no";
        r.Canonical = "https://ex.com/c";
        r.RelPrev = SharedText("https://ex.com/p");
        r.RelNext = SharedText("https://ex.com/n");
        r.Hreflang = SharedText("en");
        r.AMPHTML = SharedText("https://ex.com/amp");
        r.RobotsTag = SharedText("noindex");
        r.MetaRefresh = SharedText("5");
        r.HTTPRefresh = SharedText("6");
        r.HSTS = SharedText("max-age=1");
        r.CSP = SharedText("default-src");
        r.XFrame = SharedText("DENY");
        r.MixedContent = 3;
        r.InsecureForms = 4;
        r.WordCount = 120;
        r.Readability = 73.5;
        r.ImgCount = 7;
        r.ImgNoAlt = 8;
        r.Inlinks = 9;
        r.Links = 10;
        r.ExternalOut = {SharedText("https://o.com/1"), SharedText("https://o.com/2")};
        r.URLIssues = {"too_long", "uppercase"};
        r.ContentHash = "ch";
        r.TextHash = "th";
        r.LoadTime = 11;
        r.Size = 12;
    });
    // The three statuses and the three depths differ, so a mix-up among these similar columns
    // shows. Sponsored and From JS keep their defaults and are expected as false, next to flags
    // that are true.
    LinkRecord link;
    link.Source = SharedText("https://ex.com/a");
    link.Target = SharedText("/b");
    link.NormalizedTarget = SharedText("https://ex.com/b");
    link.Anchor = SharedText("Anchor");
    link.ImageAlt = SharedText("Alt");
    link.Text = SharedText("Text");
    link.Rel = SharedText("nofollow");
    link.Type = SharedText("html");
    link.SourceStatus = 200;
    link.TargetStatus = 301;
    link.Status = 302;
    link.SourceDepth = 1;
    link.TargetDepth = 2;
    link.Depth = 3;
    link.IsInternal = true;
    link.Nofollow = true;
    link.UGC = true;
    link.SourceTitle = SharedText("-Source");
    // The values are matched to fields by position. Swapping two fields of the same type in the
    // record would still compile and put values under the wrong names, so check these initializers
    // when the record changes.
    const RedirectIssue redirect{"https://ex.com/r",
                                 "https://ex.com/f",
                                 SharedText("redirect_chain"),
                                 SharedText("Detail"),
                                 {"https://ex.com/r", "https://ex.com/m", "https://ex.com/f"},
                                 301,
                                 200,
                                 2};
    const CanonicalIssue canonical{"https://ex.com/a",
                                   "https://o.com/a",
                                   SharedText("canonical_chain"),
                                   SharedText("D"),
                                   {"https://ex.com/a", "https://o.com/a"},
                                   200,
                                   301,
                                   1,
                                   true};
    const HreflangIssue hreflang{
        "https://ex.com/a", "https://ex.com/en", "en", SharedText("hreflang_no_return"), SharedText("D"), 200, 404, 4};
    // The last two flags differ, so the In Crawl and In Sitemap columns cannot be swapped
    // unnoticed.
    const SitemapIssue sitemap{"https://ex.com/s", SharedText("not_in_crawl"), SharedText("D"), 0, 0, false, true};
    IssueRecord library;
    library.Code = "missing_title";
    library.Severity = "high";
    library.Title = "Missing title";
    library.Description = "Нет заголовка";
    library.HowToFix = "Добавьте";
    // The addresses share one cell, parted by line feeds, so this record covers two physical lines
    // inside its quotes.
    library.URLs = {SharedText("https://ex.com/a"), SharedText("https://ex.com/b")};
    library.Count = 2;
    library.Source = "crawl";
    library.ReportText = "Текст";
    // The leading + in the new value must come out with the apostrophe, as the expected cell '+New
    // shows.
    const CompareRow compare{"https://ex.com/a", "changed", "title", "Old", "+New", "medium"};

    struct Case {
        const char* name;
        std::function<Status(const fs::path&)> write;
        std::vector<std::string> cells;
    };
    // The cells are listed in header order. A value starting with an apostrophe is one the writer
    // has guarded.
    const std::vector<Case> cases{
        {"page",
         [&](const fs::path& f) { return exportCSV(f, {p}); },
         {"https://ex.com/a",
          "404",
          "Not Found",
          "text/html; charset=utf-8",
          "'=Title",
          "Desc",
          "H1",
          "2",
          "no",
          "https://ex.com/c",
          "https://ex.com/p",
          "https://ex.com/n",
          "en",
          "https://ex.com/amp",
          "noindex",
          "5",
          "6",
          "max-age=1",
          "default-src",
          "DENY",
          "3",
          "4",
          "120",
          "74",
          "7",
          "8",
          "9",
          "10",
          "2",
          "too_long|uppercase",
          "ch",
          "th",
          "11",
          "12"}},
        {"link",
         [&](const fs::path& f) { return exportLinksCSV(f, {link}); },
         {"https://ex.com/a",
          "/b",
          "https://ex.com/b",
          "Anchor",
          "Alt",
          "Text",
          "nofollow",
          "html",
          "200",
          "301",
          "302",
          "1",
          "2",
          "3",
          "true",
          "true",
          "false",
          "true",
          "false",
          "'-Source"}},
        {"redirect",
         [&](const fs::path& f) { return exportRedirectIssuesCSV(f, {redirect}); },
         {"https://ex.com/r", "https://ex.com/f", "redirect_chain", "Detail",
          "https://ex.com/r -> https://ex.com/m -> https://ex.com/f", "301", "200", "2"}},
        {"canonical",
         [&](const fs::path& f) { return exportCanonicalIssuesCSV(f, {canonical}); },
         {"https://ex.com/a", "https://o.com/a", "canonical_chain", "D", "https://ex.com/a -> https://o.com/a", "200",
          "301", "1", "true"}},
        {"hreflang",
         [&](const fs::path& f) { return exportHreflangIssuesCSV(f, {hreflang}); },
         {"https://ex.com/a", "https://ex.com/en", "en", "hreflang_no_return", "D", "200", "404", "4"}},
        {"sitemap",
         [&](const fs::path& f) { return exportSitemapIssuesCSV(f, {sitemap}); },
         {"https://ex.com/s", "not_in_crawl", "D", "0", "0", "false", "true"}},
        {"library",
         [&](const fs::path& f) { return exportIssuesLibraryCSV(f, {library}); },
         {"missing_title", "high", "Missing title", "Нет заголовка", "Добавьте", "2",
          "https://ex.com/a\nhttps://ex.com/b", "crawl", "Текст"}},
        {"compare",
         [&](const fs::path& f) { return exportCompareCSV(f, {compare}); },
         {"https://ex.com/a", "changed", "title", "Old", "'+New", "medium"}},
    };
    test::SandboxDir folder;
    for (const auto& c : cases) {
        const auto path = folder / (std::string(c.name) + ".csv");
        const Status written = c.write(path);
        ASSERT_TRUE(written) << c.name << ": " << written.error().message;
        const std::string text = test::readFile(path);
        // The header ends at the first carriage return and line feed. A bare line feed inside a
        // cell does not match, and the byte-order mark is skipped along with the header.
        const std::size_t headerEnd = text.find("\r\n");
        ASSERT_NE(headerEnd, std::string::npos) << c.name;
        // Everything after the header must equal one line, so an extra record or a missing line
        // end fails too.
        EXPECT_EQ(text.substr(headerEnd + 2), line(c.cells)) << c.name;
    }
}

// A half goes to the even neighbour: 72.5 gives 72 and 73.5 gives 74, and 0.5 gives 0. Rounding
// halves up would turn the first into 73 and the last into 1. The values 72.49 and 99.51 show that
// other fractions go to the nearest number.
TEST(TableCsv, ReadabilityIsRoundedHalvesToEven)
{
    struct Case {
        double readability;
        const char* cell;
    };
    const std::vector<Case> cases{{72.5, "72"}, {73.5, "74"}, {0, "0"}, {72.49, "72"}, {99.51, "100"}, {0.5, "0"}};
    test::SandboxDir folder;
    for (const auto& c : cases) {
        const auto path = folder / "pages.csv";
        ASSERT_TRUE(exportCSV(path, {test::page("u", [&](PageResult& r) {
                                  r.ContentType.clear(); // no separator inside any cell
                                  r.Readability = c.readability;
                              })}));
        const std::string text = test::readFile(path);
        // Column 24: after the 23rd separator of the data line.
        std::size_t at = text.find("\r\n") + 2;
        // Stepping one past each separator keeps the next search from finding the same one again.
        // After 23 rounds the position is at the opening quote of the readability cell. A column
        // added before it changes this count.
        for (int i = 0; i < 23; ++i) {
            at = text.find(';', at) + 1;
        }
        EXPECT_EQ(text.substr(at, text.find(';', at) - at), std::string("\"") + c.cell + "\"") << c.readability;
    }
}

TEST(ExportFiles, ModesAreThoseOfTheirKind)
{
    // With no mask, the files show the very modes the writers ask for. A common mask such as 022
    // would turn 0666 into 0644 and hide the difference between the two kinds. The guard puts the
    // old mask back at the end, so later tests are unaffected.
    test::ScopedUmask mask(0);
    test::SandboxDir folder;
    ASSERT_TRUE(exportCSV(folder / "a.csv", {test::page("u")}));
    ASSERT_TRUE(exportCompareCSV(folder / "b.csv", {}));
    ASSERT_TRUE(exportJSON(folder / "c.json", {test::page("u")}));
    // Both CSV writers are checked, the one for pages and the one for comparisons, since the mode
    // belongs to the kind of file and not to the record.
    EXPECT_EQ(test::permissionsOf(folder / "a.csv"), 0644u);
    EXPECT_EQ(test::permissionsOf(folder / "b.csv"), 0644u);
    EXPECT_EQ(test::permissionsOf(folder / "c.json"), 0666u);
}

TEST(ExportFiles, AFailedWriteLeavesNothingUnderAnyName)
{
    test::SandboxDir folder;
    // A folder where the file should go: the rename into place fails at the very end.
    fs::create_directory(folder / "taken.csv");
    // JSON gets a blocked target of its own, so both kinds of writer go through the failing last
    // step.
    fs::create_directory(folder / "taken.json");
    std::vector<PageResult> pages(50, test::page("https://ex.com/", [](PageResult& r) { r.Title = "T"; }));
    const Status csv = exportCSV(folder / "taken.csv", pages);
    const Status json = exportJSON(folder / "taken.json", pages);
    ASSERT_FALSE(csv);
    ASSERT_FALSE(json);
    // A search limited to position 0 is a prefix test: the message must begin with the action and
    // the full target path, and the cause follows.
    EXPECT_EQ(csv.error().message.rfind("write " + (folder / "taken.csv").string() + ": ", 0), 0u)
        << csv.error().message;
    // Only the two blocking folders may remain, so a temporary file left beside them fails the
    // test.
    EXPECT_EQ(test::folderEntries(folder.path()), (std::vector<std::string>{"taken.csv", "taken.json"}));
    // The blocking folder must stay empty as well; a rename must not drop the file inside it.
    EXPECT_TRUE(fs::is_empty(folder / "taken.csv"));

    // The writer does not create a missing parent folder, and the system's own reason must reach
    // the caller's message.
    const Status missing = exportLinksCSV(folder / "no such folder" / "links.csv", {});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().message.find("No such file or directory"), std::string::npos) << missing.error().message;
}

TEST(ExportFiles, AnExistingFileIsReplacedWhole)
{
    test::SandboxDir folder;
    const auto path = folder / "pages.csv";
    // The first file is much longer than the second. If the second write only overwrote the start,
    // old rows would remain after the new header and the comparison would fail.
    ASSERT_TRUE(exportCSV(path, std::vector<PageResult>(20, test::page("https://ex.com/long"))));
    ASSERT_TRUE(exportCompareCSV(path, {}));
    EXPECT_EQ(test::readFile(path), kBom + line({"URL", "Change", "Field", "Before", "After", "Severity"}));
    // The folder holds the one file again, so replacing it leaves neither a backup nor a temporary
    // file.
    EXPECT_EQ(test::folderEntries(folder.path()), std::vector<std::string>{"pages.csv"});
}

// The rule is the table engine's (its tab rules are tested with the engine);
// the writer keeps what the rule keeps, in order, and all without one.
TEST(ExportTabRows, KeepsWhatTheTabsRuleKeepsInOrder)
{
    // The kept pages, a and c, are not neighbours, so the check shows both the selection and that
    // the input order survives.
    const std::vector<PageResult> pages{test::page("a"), test::page("b"), test::page("c"), test::page("d")};
    const auto everyOther = [](const PageResult& p) { return p.URL == "a" || p.URL == "c"; };
    EXPECT_EQ(test::urlsOf(exportTabRows(pages, everyOther)), (std::vector<std::string>{"a", "c"}));
    // An empty rule must be tested for before it is called, as calling an empty std::function
    // throws.
    EXPECT_EQ(test::urlsOf(exportTabRows(pages, {})), test::urlsOf(pages));
    EXPECT_TRUE(exportTabRows({}, everyOther).empty());
}

TEST(ExportTabRows, AnEmptySelectionWritesTheHeaderLineAlone)
{
    test::SandboxDir folder;
    // A rule that rejects everything is not the same as no rule: here the result is empty, while
    // without a rule all pages are kept.
    const auto rows = exportTabRows({test::page("a"), test::page("b")}, [](const PageResult&) { return false; });
    ASSERT_TRUE(rows.empty());
    const auto path = folder / "amp.csv";
    ASSERT_TRUE(exportCSV(path, rows));
    const std::string text = test::readFile(path);
    EXPECT_EQ(text.rfind(kBom + "\"URL\";\"Status\";", 0), 0u);
    // The first line end is also the last two bytes of the file, so the header is its only line.
    EXPECT_EQ(text.find("\r\n"), text.size() - 2);
}

// Pages whose fields exercise the omission rules: a full one, a bare one, and
// text that the codec must escape.
std::vector<PageResult> jsonPages()
{
    // The address and title carry <, >, & and a quote to exercise escaping. Most optional fields
    // are set, but ErrorText is given an empty text, which must count as not set and leave its key
    // out.
    PageResult full = test::page("https://ex.com/a?x=<1>&y=2", [](PageResult& r) {
        r.Title = "Заголовок <b> & \"q\"";
        r.Depth = 2;
        r.CrawlPath = {SharedText("https://ex.com/"), SharedText("https://ex.com/a")};
        r.LinkScore = 0.25;
        r.ErrorText = SharedText("");
        r.ExternalOut = {SharedText("https://o.com/")};
        r.Resources = {"https://ex.com/i.png"};
        r.Readability = 72.5;
        r.URLIssues = {"too_long"};
        r.RedirectLoop = true;
        r.MixedContent = 1;
    });
    // Built without test::page, so status and content type keep the record's own defaults. This
    // page shows which keys appear when nothing but the address is set.
    PageResult bare;
    bare.URL = "https://ex.com/bare";
    PageResult broken = test::page("https://ex.com/err", [](PageResult& r) {
        // Status 0 goes with an error text. The text ends in U+2028, a line separator that must be
        // written as an escape and not as raw bytes.
        r.Status = 0;
        r.ErrorText = SharedText("timeout\u2028");
    });
    // The tests refer to these pages by index, so the order is fixed: 0 is the full page, 1 the
    // bare one and 2 the failed one.
    return {full, bare, broken};
}

TEST(ExportJSON, WritesTheCodecsIndentedArrayAndALineFeed)
{
    test::SandboxDir folder;
    const auto pages = jsonPages();
    const auto path = folder / "full.json";
    const Status written = exportJSON(path, pages);
    ASSERT_TRUE(written) << written.error().message;
    const std::string text = test::readFile(path);

    // The expected text comes from the same codec, so this proves only that the file holds the
    // codec's output plus one line feed. The literal checks after it pin the format itself.
    const Result<std::string> indented = json::toIndented(pages);
    ASSERT_TRUE(indented);
    EXPECT_EQ(text, *indented + "\n");
    EXPECT_EQ(text.rfind("[\n  {\n    \"url\": \"https://ex.com/a?x=\\u003c1\\u003e\\u0026y=2\",\n", 0), 0u)
        << text.substr(0, 120);
    EXPECT_TRUE(text.ends_with("\n  }\n]\n"));
    EXPECT_NE(text.find("\\u2028"), std::string::npos);

    // Reading the file back must give equal pages, so a key that was left out has to stand for the
    // field's default value.
    std::vector<PageResult> read;
    const Status decoded = json::decodeStrict(text, read);
    ASSERT_TRUE(decoded) << decoded.error().message;
    EXPECT_EQ(read, pages);
}

TEST(ExportJSON, KeysFollowThePageRecordsOmissionRules)
{
    test::SandboxDir folder;
    const auto path = folder / "full.json";
    ASSERT_TRUE(exportJSON(path, jsonPages()));
    const json::Value document = json::Value::parse(test::readFile(path));
    ASSERT_TRUE(document.is_array());
    ASSERT_EQ(document.size(), 3u);

    // The keys every page carries, in field order; the rest appear only when set.
    const std::vector<std::string> always{
        "url",          "status",     "redirect_to",  "crawl_depth",   "title",        "description", "h1",
        "h2_count",     "h3_count",   "content_type", "indexed",       "links_count",  "is_external", "in_sitemap",
        "load_time_ms", "size_bytes", "canonical",    "og_title",      "og_desc",      "og_image",    "og_type",
        "lang",         "charset",    "viewport",     "has_schema",    "schema_types", "has_favicon", "img_count",
        "img_no_alt",   "word_count", "is_https",     "inlinks_count",
    };
    const auto keysOf = [](const json::Value& object) {
        // nlohmann sorts object keys, so compare sets in sorted form.
        std::vector<std::string> keys;
        for (const auto& [key, value] : object.items()) {
            keys.push_back(key);
        }
        return keys;
    };
    // Takes its list by value, so sorting leaves the caller's in field order and usable for the
    // next comparison.
    auto sorted = [](std::vector<std::string> keys) {
        std::sort(keys.begin(), keys.end());
        return keys;
    };
    // The bare page must have exactly these keys. A missing one means an empty or zero value was
    // dropped, and an extra one means an unset optional field was written.
    EXPECT_EQ(keysOf(document[1]), sorted(always));
    // The full page adds the eight keys of its optional fields. error_text is not among them,
    // although the field was assigned an empty text.
    std::vector<std::string> fullKeys = always;
    for (const char* key : {"crawl_path", "link_score", "external_links", "resources", "mixed_content_count",
                            "readability", "url_issues", "redirect_loop"}) {
        fullKeys.push_back(key);
    }
    EXPECT_EQ(keysOf(document[0]), sorted(fullKeys));
    std::vector<std::string> brokenKeys = always;
    // The failed page sets one optional field, so it has a single key beyond the common ones.
    brokenKeys.push_back("error_text");
    EXPECT_EQ(keysOf(document[2]), sorted(brokenKeys));
    EXPECT_EQ(document[0]["readability"], 72.5);
    // Parsing undoes the escapes, so the title comes back with its plain <, >, & and quotes.
    EXPECT_EQ(document[0]["title"], "Заголовок <b> & \"q\"");
    // Status and title are written even at 0 and empty, so a reader can count on finding both
    // keys.
    EXPECT_EQ(document[1]["status"], 0);
    EXPECT_EQ(document[1]["title"], "");
}

TEST(ExportJSON, EmptyListAndUnwritableNumbers)
{
    test::SandboxDir folder;
    // No pages still give a valid document: an empty array on one line, followed by the line feed.
    ASSERT_TRUE(exportJSON(folder / "empty.json", {}));
    EXPECT_EQ(test::readFile(folder / "empty.json"), "[]\n");

    // JSON has no form for infinity, so the codec has to refuse this page. A good page goes ahead
    // of it to show that one bad record fails the whole export.
    const auto bad =
        test::page("https://ex.com/", [](PageResult& r) { r.Readability = std::numeric_limits<double>::infinity(); });
    const Status written = exportJSON(folder / "bad.json", {test::page("https://ex.com/ok"), bad});
    ASSERT_FALSE(written);
    // Only the earlier empty.json remains: the failed export leaves neither bad.json nor a partial
    // file under another name.
    EXPECT_EQ(test::folderEntries(folder.path()), std::vector<std::string>{"empty.json"});
}

} // namespace
} // namespace orv
