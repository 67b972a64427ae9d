// The file routes of the exports through the dispatcher: CSV, per-tab CSV, JSON
// and sitemaps written into an audits folder of the test's own, and the counts
// every page file and the workbook show.
#include "app/api_exports.h"
#include "core/json.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"
#include "tests/support/zip_reader.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::callAPI;

// Without a slash at the end, so that paths can be appended to it. Its host is also what the names
// of the written files begin with.
constexpr const char* kSite = "https://shop.test";

class ExportFileRoutes : public test::IsolatedRoutesTest {
protected:
    // Three internal pages: one with a 60-character description, one without
    // any, and one whose title needs escaping in JSON.
    void storeAudit(std::vector<LinkRecord> links = {})
    {
        PageResult home = test::page(std::string(kSite) + "/", 200, "Главная страница магазина");
        // Long enough for the descriptions tab to leave this page out, while the next page has no
        // description and is the one row of that tab.
        home.Desc = std::string(60, 'd');
        home.HSTS = SharedText("max-age=31536000");
        home.Outlinks = {SharedText(std::string(kSite) + "/about")};
        home.ContentType = SharedText("text/html");
        // The angle brackets and the ampersand are there for the JSON export, which has to write
        // them as escapes.
        PageResult about = test::page(std::string(kSite) + "/about", 200, "<b>About</b> & more");
        about.ContentType = SharedText("text/html");
        PageResult gone = test::page(std::string(kSite) + "/gone", 404, "Нет");
        test::storeCrawl(state_, kSite, {home, about, gone}, std::move(links));
    }

    // The one file in the audits folder whose name ends with `suffix`.
    fs::path onlyFile(const std::string& suffix) const
    {
        // Collects the matches instead of stopping at the first, so a leftover file with the same
        // suffix fails the check just as a missing one does. Tests that write a suffix twice have
        // to clear the folder or remove the first file in between.
        std::vector<fs::path> found;
        if (fs::is_directory(audits())) {
            for (const auto& entry : fs::directory_iterator(audits())) {
                if (entry.path().filename().string().ends_with(suffix)) {
                    found.push_back(entry.path());
                }
            }
        }
        // A check that does not stop the test: without a match the caller gets an empty path.
        EXPECT_EQ(found.size(), 1u) << suffix;
        return found.empty() ? fs::path() : found.front();
    }

    // The file reply of a route: the written file, checked against the folder.
    nlohmann::json fileReply(const HttpReply& reply, const std::string& suffix) const
    {
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(test::headerOf(reply, "Content-Type"), "application/json");
        const auto body = nlohmann::json::parse(reply.body, nullptr, false);
        if (body.is_discarded()) {
            ADD_FAILURE() << reply.body;
            return {};
        }
        const std::string path = body.value("path", "");
        EXPECT_EQ(body.value("ok", false), true);
        EXPECT_EQ(fs::path(path).parent_path(), audits());
        EXPECT_EQ(body.value("filename", ""), fs::path(path).filename().string());
        EXPECT_TRUE(path.ends_with(suffix)) << path;
        // The host "shop.test" has nine characters and the underscore is the tenth.
        EXPECT_EQ(fs::path(path).filename().string().substr(0, 10), "shop.test_") << path;
        EXPECT_TRUE(fs::is_regular_file(path)) << path;
        return body;
    }

    // Lines of a CSV file after the header, by their CR LF ends.
    static std::size_t csvDataLines(const fs::path& path)
    {
        const std::string text = test::readAll(path);
        std::size_t lines = 0;
        // Only the pair CR LF counts as the end of a line, so a bare line feed inside a cell adds
        // nothing. A header and three rows have four ends, which gives 3.
        for (std::size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at + 2)) {
            ++lines;
        }
        // The count is unsigned, so an empty text has to be caught before the header is taken off;
        // 0 - 1 would wrap to a huge number.
        return lines == 0 ? 0 : lines - 1;
    }
};

// Without pages the four file routes answer 400 with plain text, while the JSON export answers 200
// and puts the same words into an error object. A client has to read the body of that route to see
// the failure.
TEST_F(ExportFileRoutes, PageListFilesWithoutPagesAnswerNoData)
{
    for (const char* route : {"save/csv", "save/sitemap", "save/image-sitemap", "save/tabcsv"}) {
        const HttpReply reply = callAPI(program_, "GET", std::string("/api/") + route);
        EXPECT_EQ(reply.status, 400) << route;
        EXPECT_EQ(reply.body, "no data\n") << route;
    }
    const HttpReply json = callAPI(program_, "GET", "/api/export/json");
    EXPECT_EQ(json.status, 200);
    EXPECT_EQ(json.body, "{\"error\":\"no data\"}\n");
    // The audits folder may be absent or may exist without files; both count as nothing written.
    EXPECT_FALSE(fs::exists(audits()) && !fs::is_empty(audits())) << "nothing is written";
}

TEST_F(ExportFileRoutes, PageListFilesAreWrittenUnderTheirSuffixes)
{
    storeAudit();
    // The order of the cases matters: the texts are collected in it, and the check after the loop
    // reads the sitemap as the second one.
    const struct {
        const char* route;
        const char* suffix;
        const char* contains;
    } cases[] = {
        {"save/csv", "_full.csv", "\"https://shop.test/gone\";\"404\""},
        {"save/sitemap", "_sitemap.xml", "<loc>https://shop.test/about</loc>"},
        {"save/image-sitemap", "_image_sitemap.xml", "<urlset"},
    };
    std::vector<std::string> texts;
    for (const auto& c : cases) {
        const auto body = fileReply(callAPI(program_, "GET", std::string("/api/") + c.route), c.suffix);
        // The number of rows belongs to the reply of the tab route; these three routes leave it
        // out.
        EXPECT_FALSE(body.contains("rows")) << c.route;
        texts.push_back(test::readAll(body.value("path", "")));
        EXPECT_NE(texts.back().find(c.contains), std::string::npos) << c.route;
    }
    // The CSV lists the 404 page along with the other two, unlike the sitemap.
    EXPECT_EQ(csvDataLines(onlyFile("_full.csv")), 3u);
    EXPECT_EQ(texts[1].find("/gone"), std::string::npos) << "a 404 page stays out of the sitemap";
}

// The Sitemap Index dialog prints what the sitemap file holds: the route's
// count is the file's number of entries, and its list the file's first URLs,
// over an audit past the route's cut where every kind of row the selection
// leaves out stands among the pages.
TEST_F(ExportFileRoutes, SitemapURLsCountAndListWhatTheSitemapFileHolds)
{
    // An empty store is a valid answer here, with a count of 0 and an empty list, whereas saving
    // the sitemap without pages is refused with a 400.
    const HttpReply none = callAPI(program_, "GET", "/api/sitemap/urls");
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.body, "{\"count\":0,\"urls\":[]}\n");

    std::vector<PageResult> rows;
    std::vector<std::string> listed;
    // Of each ten rows, those ending in 1 to 5 are spoiled in one way each and those ending in 0,
    // 6, 7, 8 and 9 are kept, so 1100 rows leave 550 URLs.
    for (int i = 0; i < 1100; ++i) {
        const std::string url = std::string(kSite) + "/p" + std::to_string(i);
        PageResult row = test::page(url, 200, "Page");
        row.ContentType = SharedText("text/html");
        switch (i % 10) {
        case 1:
            row.Status = 301;
            break;
        case 2:
            row.Status = 404;
            break;
        case 3:
            row.Indexed = "no";
            break;
        case 4:
            // The canonical names another page, so this row gives way to that one; "/p0" itself is
            // a listed row, its number ending in 0.
            row.Canonical = std::string(kSite) + "/p0";
            break;
        case 5:
            row.URL = " " + std::string(kSite) + "/p0 "; // the same URL once trimmed
            break;
        default:
            // Kept in the order of the rows, since the route's list is compared element by
            // element.
            listed.push_back(url);
        }
        rows.push_back(std::move(row));
    }
    test::storeCrawl(state_, kSite, std::move(rows), {});
    // If the kept URLs did not exceed the limit, the list would not be cut and the comparison of
    // the cut list would prove nothing.
    ASSERT_GT(listed.size(), kSitemapURLsListed);

    const HttpReply reply = callAPI(program_, "GET", "/api/sitemap/urls");
    ASSERT_EQ(reply.status, 200);
    const auto body = nlohmann::json::parse(reply.body);
    const auto file = fileReply(callAPI(program_, "GET", "/api/save/sitemap"), "_sitemap.xml");
    const std::string xml = test::readAll(file.value("path", ""));
    std::size_t entries = 0;
    // Counts the opening tags, one for each entry of the file.
    for (std::size_t at = xml.find("<loc>"); at != std::string::npos; at = xml.find("<loc>", at + 1)) {
        ++entries;
    }
    EXPECT_EQ(body.at("count"), entries);
    EXPECT_EQ(body.at("count"), listed.size());
    // Cut only after the full count has been compared, since that check needs the size from
    // before. The reply gives the whole count together with a shortened list.
    listed.resize(kSitemapURLsListed);
    EXPECT_EQ(body.at("urls").get<std::vector<std::string>>(), listed);
}

TEST_F(ExportFileRoutes, TwoCallsInOneSecondWriteTwoFiles)
{
    storeAudit();
    // Both calls follow each other directly and may get the same time, so the names must differ by
    // more than the time or the second file would replace the first.
    const auto first = fileReply(callAPI(program_, "GET", "/api/save/csv"), "_full.csv");
    const auto second = fileReply(callAPI(program_, "GET", "/api/save/csv"), "_full.csv");
    EXPECT_NE(first.value("path", ""), second.value("path", ""));
}

TEST_F(ExportFileRoutes, AFailedWriteIsReportedWithItsText)
{
    storeAudit();
    // The audits folder cannot be made under a regular file.
    const fs::path blocker = audits().parent_path() / "blocker";
    // The stream is a temporary that closes at the end of the statement, so the file is in place
    // before the routes try to make a folder under it.
    std::ofstream(blocker) << "x";
    ::setenv("ORVANTA_AUDITS_DIR", (blocker / "audits").c_str(), 1);
    // Here an audit is stored, so the failure comes from the write: a 500 in place of the 400 for
    // missing data.
    for (const char* route : {"save/csv", "save/sitemap", "save/image-sitemap", "save/tabcsv"}) {
        const HttpReply reply = callAPI(program_, "GET", std::string("/api/") + route);
        EXPECT_EQ(reply.status, 500) << route;
        // Only the beginning is compared, up to the path; what follows it is the text of the
        // error.
        EXPECT_TRUE(reply.body.starts_with("write " + (blocker / "audits").string())) << route << ": " << reply.body;
    }
    const HttpReply json = callAPI(program_, "GET", "/api/export/json");
    EXPECT_EQ(json.status, 200);
    const auto body = nlohmann::json::parse(json.body);
    // The JSON export reports the failed write with a 200 as well, in an object that has the error
    // and no path.
    EXPECT_EQ(body.size(), 1u) << json.body;
    EXPECT_TRUE(body.value("error", "").starts_with("write ")) << json.body;
}

TEST_F(ExportFileRoutes, TabNamesGiveTheirFileNamesAndRows)
{
    storeAudit();
    // The tab name is trimmed and lower-cased, and each run of other characters becomes one
    // underscore: "my tab!" gives "my_tab_" and "a  b" gives "a_b". A missing or empty name stands
    // for "internal". A name that is no known tab still gives a file, with all three pages in it.
    const struct {
        const char* query;
        const char* suffix;
        std::size_t rows;
    } cases[] = {
        {"", "_internal.csv", 3},
        {"tab=", "_internal.csv", 3},
        {"tab=%20Descriptions%20", "_descriptions.csv", 1}, // the page without one; the 404 is no page
        {"tab=my%20tab!", "_my_tab_.csv", 3},
        {"tab=a%20%20b", "_a_b.csv", 3},
        {"tab=titleDupes", "_titledupes.csv", 3},
        {"tab=%D0%A1%D1%82%D1%80", "__.csv", 3}, // "Стр": one run of other characters
        {"tab=external", "_external.csv", 0},
        {"tab=amp", "_amp.csv", 0},
    };
    for (const auto& c : cases) {
        // Several cases share the suffix "_internal.csv", so the folder is emptied to leave one
        // match for each case.
        fs::remove_all(audits());
        const auto body = fileReply(callAPI(program_, "GET", "/api/save/tabcsv", c.query), c.suffix);
        // The default of -1 tells a reply without a row count from one that counts 0 rows.
        EXPECT_EQ(body.value("rows", -1), static_cast<int>(c.rows)) << c.query;
        // The count in the reply has to agree with the lines in the file. For the tabs with no
        // rows this means a file that has its header and nothing else.
        EXPECT_EQ(csvDataLines(onlyFile(c.suffix)), c.rows) << c.query;
    }
    fs::remove_all(audits());
    // The upper-case name has to select the same tab and the same file name as the mixed-case one
    // in the table above.
    const auto body = fileReply(callAPI(program_, "GET", "/api/save/tabcsv", "tab=DESCRIPTIONS"), "_descriptions.csv");
    const std::string csv = test::readAll(onlyFile("_descriptions.csv"));
    EXPECT_EQ(csv.find("\"https://shop.test/\";"), std::string::npos) << "the 60-character description is fine";
    EXPECT_NE(csv.find("\"https://shop.test/about\";"), std::string::npos);
    // The file begins with the UTF-8 byte order mark, by which spreadsheet programs recognise the
    // encoding of the non-Latin titles.
    EXPECT_EQ(csv.substr(0, 3), "\xEF\xBB\xBF");
}

TEST_F(ExportFileRoutes, PageTabsWithOnlyExternalPagesWriteAnEmptySelection)
{
    // No crawl is stored in this test, so the base URL is set by hand before the external page is
    // added.
    state_.write([](AuditData& d) { d.baseURL = kSite; });
    state_.addExternal(test::page("https://elsewhere.test/", 200));
    const auto internal = fileReply(callAPI(program_, "GET", "/api/save/tabcsv", "tab=internal"), "_internal.csv");
    // One external page is enough for the page tabs to have data: the internal tab then writes a
    // file without rows instead of answering 400.
    EXPECT_EQ(internal.value("rows", -1), 0);
    EXPECT_EQ(csvDataLines(onlyFile("_internal.csv")), 0u);
    const auto external = fileReply(callAPI(program_, "GET", "/api/save/tabcsv", "tab=external"), "_external.csv");
    EXPECT_EQ(external.value("rows", -1), 1);
    EXPECT_EQ(callAPI(program_, "GET", "/api/save/csv").status, 400) << "the page CSV needs internal pages";
}

TEST_F(ExportFileRoutes, TableTabsAnswerNoDataWhenEmptyAndTheirRowsOtherwise)
{
    storeAudit();
    const char* tabs[] = {"links",           "issues",        "redirect-chains", "canonical-issues",
                          "hreflang-issues", "sitemap-issues"};
    // The stored pages do not help these tabs: each looks at its own table and refuses when that
    // one is empty, where a page tab would write a file with just a header.
    for (const char* tab : tabs) {
        const HttpReply reply = callAPI(program_, "GET", "/api/save/tabcsv", std::string("tab=") + tab);
        EXPECT_EQ(reply.status, 400) << tab;
        EXPECT_EQ(reply.body, "no data\n") << tab;
    }
    EXPECT_FALSE(fs::exists(audits()) && !fs::is_empty(audits())) << "nothing is written";

    state_.addLinks({test::link("https://shop.test/", "https://shop.test/about", "html", true),
                     test::link("https://shop.test/", "https://shop.test/gone", "html", true)});
    IssueRecord issue;
    issue.Code = "client_errors";
    issue.URLs = {SharedText("https://shop.test/gone")};
    state_.replaceIssues({issue});
    RedirectIssue redirect;
    redirect.URL = "https://shop.test/old";
    // The CSV joins the steps of a chain with " -> " in this order, which the last check of the
    // test looks for.
    redirect.Chain = {"https://shop.test/old", "https://shop.test/mid", "https://shop.test/"};
    CanonicalIssue canonical;
    canonical.URL = "https://shop.test/about";
    HreflangIssue hreflang;
    hreflang.URL = "https://shop.test/";
    SitemapIssue sitemap;
    sitemap.URL = "https://shop.test/gone";
    // The same record is passed two and three times and gives two and three rows, so equal records
    // are not merged.
    state_.replaceIssueTables({redirect, redirect}, {canonical}, {hreflang}, {sitemap, sitemap, sitemap});

    // The names are trimmed and lower-cased here too, and a hyphen becomes an underscore in the
    // file name: "redirect-chains" gives "_redirect_chains.csv".
    const struct {
        const char* tab;
        const char* suffix;
        int rows;
    } written[] = {
        {"links", "_links.csv", 2},
        {" Issues", "_issues.csv", 1},
        {"redirect-chains", "_redirect_chains.csv", 2},
        {"canonical-issues", "_canonical_issues.csv", 1},
        {"hreflang-issues", "_hreflang_issues.csv", 1},
        {"SITEMAP-ISSUES", "_sitemap_issues.csv", 3},
    };
    // The order of the cases matters, as the folder is not emptied between them. "_issues.csv" is
    // also the end of "_canonical_issues.csv" and two more names, so the issues tab has to be
    // checked before those files are written, or onlyFile() would find several.
    for (const auto& c : written) {
        const auto body =
            fileReply(callAPI(program_, "GET", "/api/save/tabcsv", std::string("tab=") + c.tab), c.suffix);
        EXPECT_EQ(body.value("rows", -1), c.rows) << c.tab;
        EXPECT_EQ(csvDataLines(onlyFile(c.suffix)), static_cast<std::size_t>(c.rows)) << c.tab;
    }
    EXPECT_NE(test::readAll(onlyFile("_redirect_chains.csv"))
                  .find("https://shop.test/old -> https://shop.test/mid -> https://shop.test/"),
              std::string::npos);
}

TEST_F(ExportFileRoutes, TheComparisonTabComparesTheNewestCrawlFilesWhenNoneIsStored)
{
    storeAudit();
    // With no comparison stored and no crawl files saved there is nothing to compare, and the
    // reply names that condition instead of "no data".
    const HttpReply none = callAPI(program_, "GET", "/api/save/tabcsv", "tab=compare");
    EXPECT_EQ(none.status, 400);
    EXPECT_EQ(none.body, "need at least two crawl files\n");

    // Two crawl files of the same audit: the comparison finds no change, and the
    // file is written all the same.
    ASSERT_EQ(callAPI(program_, "GET", "/api/save/crawl").status, 200);
    // The second save has to make a file of its own, because the comparison needs two.
    ASSERT_EQ(callAPI(program_, "GET", "/api/save/crawl").status, 200);
    const auto empty = fileReply(callAPI(program_, "GET", "/api/save/tabcsv", "tab=compare"), "_compare.csv");
    EXPECT_EQ(empty.value("rows", -1), 0);
    EXPECT_EQ(csvDataLines(onlyFile("_compare.csv")), 0u);
    // The name of the left file serves as the mark of a comparison that really ran; the last check
    // of this test relies on the same field.
    EXPECT_FALSE(state_.snapCompare().LeftFile.empty()) << "the fresh comparison is stored";

    // Stored rows are written as they are, without comparing again.
    CompareReport stored;
    stored.Rows = {CompareRow{"https://shop.test/", "changed", "title", "A", "B", "medium"},
                   CompareRow{"https://shop.test/new", "new", "", "", "", "info"}};
    // This report has rows but no file names. The two crawl files are still there, so a new
    // comparison would be possible and would fill in the left file again.
    state_.replaceCompare(stored);
    // The file of the first comparison has the same suffix and would be a second match.
    fs::remove(onlyFile("_compare.csv"));
    const auto rows = fileReply(callAPI(program_, "GET", "/api/save/tabcsv", "tab=compare"), "_compare.csv");
    EXPECT_EQ(rows.value("rows", -1), 2);
    EXPECT_NE(test::readAll(onlyFile("_compare.csv")).find("\"https://shop.test/new\";\"new\""), std::string::npos);
    EXPECT_TRUE(state_.snapCompare().LeftFile.empty()) << "no comparison ran over the stored one";
}

TEST_F(ExportFileRoutes, JsonExportWritesEveryPageInTheRecordsOwnForm)
{
    storeAudit();
    const HttpReply reply = callAPI(program_, "GET", "/api/export/json");
    ASSERT_EQ(reply.status, 200);
    const auto body = nlohmann::json::parse(reply.body);
    // The reply holds the path and nothing else, so the helper for the other file routes, which
    // also reads "ok" and "filename", does not fit here.
    ASSERT_EQ(body.size(), 1u) << reply.body;
    const fs::path path = body.at("path").get<std::string>();
    EXPECT_EQ(path.parent_path(), audits());
    EXPECT_TRUE(path.filename().string().ends_with("_full.json")) << path;

    const std::string text = test::readAll(path);
    // Fixes the layout as well as the content: two spaces for each level, with the URL as the
    // first key of a page.
    EXPECT_TRUE(text.starts_with("[\n  {\n    \"url\": \"https://shop.test/\",")) << text.substr(0, 80);
    EXPECT_TRUE(text.ends_with("}\n]\n"));
    EXPECT_NE(text.find("\\u003cb\\u003eAbout\\u003c/b\\u003e \\u0026 more"), std::string::npos);

    std::vector<PageResult> back;
    ASSERT_TRUE(json::decodeStrict(text, back));
    // Reading the file back must give records equal to those in the store, so a field that the
    // export dropped or changed would show here.
    EXPECT_EQ(back, state_.snapInternal());

    const auto pages = nlohmann::json::parse(text);
    ASSERT_EQ(pages.size(), 3u);
    // The pages stand in the order in which they were stored: home, about, gone.
    EXPECT_EQ(pages[0].at("hsts"), "max-age=31536000");
    EXPECT_FALSE(pages[1].contains("hsts")) << "an empty header is left out";
    EXPECT_FALSE(pages[1].contains("outlinks"));
    // Some empty fields are left out and others stay as an empty text, so a reader of the file
    // cannot treat a missing key and an empty one alike.
    EXPECT_EQ(pages[1].at("description"), "") << "a text written always stays";
}

// The store's rows keep the inlink count they were stored with; a link counted
// after that shows in every file that lists the pages.
TEST_F(ExportFileRoutes, PageFilesShowTheInlinkCountsOfNowNotThoseTheRowsKeep)
{
    storeAudit();
    const std::string about = std::string(kSite) + "/about";
    // The counter is changed directly and the stored rows are left alone, so the two numbers drift
    // apart.
    state_.inlinks().Add(std::string(kSite) + "/gone", about);
    state_.inlinks().Add(std::string(kSite) + "/elsewhere", about);
    // Index 1 is the about page, the second one that storeAudit() passes.
    const std::int64_t stored = state_.read([](const AuditData& d) { return d.internal[1]->Inlinks; });
    const std::string fresh = std::to_string(state_.inlinks().Count(about));
    // If both numbers were equal, a file with the old count would pass the checks below.
    ASSERT_NE(std::to_string(stored), fresh);

    // The 27th of the CSV's 34 cells is "Inlinks".
    const auto inlinksCell = [&](const fs::path& path) {
        const std::string text = test::readAll(path);
        // The line break and both quotes tie the match to the first cell of a row, so the same URL
        // in a cell of another row, or a longer URL, is not taken.
        const std::size_t line = text.find("\r\n\"" + about + "\"");
        std::size_t at = line;
        // Moving past 26 semicolons leads to the start of the 27th cell. This counts plain
        // separators, so no cell before it may have a semicolon in its text.
        for (int cell = 0; cell < 26 && at != std::string::npos; ++cell) {
            at = text.find(';', at + 1);
        }
        // The cell is returned with its quotes, which is why the expected values have them too; a
        // row that is not found gives an empty string.
        return at == std::string::npos ? std::string() : text.substr(at + 1, text.find(';', at + 1) - at - 1);
    };
    fileReply(callAPI(program_, "GET", "/api/save/csv"), "_full.csv");
    EXPECT_EQ(inlinksCell(onlyFile("_full.csv")), "\"" + fresh + "\"");
    fileReply(callAPI(program_, "GET", "/api/save/tabcsv", "tab=internal"), "_internal.csv");
    EXPECT_EQ(inlinksCell(onlyFile("_internal.csv")), "\"" + fresh + "\"");

    const HttpReply json = callAPI(program_, "GET", "/api/export/json");
    ASSERT_EQ(json.status, 200) << json.body;
    const auto pages = nlohmann::json::parse(test::readAll(onlyFile("_full.json")));
    // The JSON form of a number is its bare digits, so it is compared without quotes.
    EXPECT_EQ(pages.at(1).at("inlinks_count").dump(), fresh);

    // On the workbook's Internal sheet, the second page's row is row 3 and its
    // 13th column, M, is "Inlinks".
    const HttpReply workbook = callAPI(program_, "GET", "/api/export/xlsx");
    ASSERT_EQ(workbook.status, 200) << workbook.body;
    std::string error;
    std::string internalSheet;
    // The workbook route sends the archive itself as its body, so the entries are read from the
    // reply and not from a file in the audits folder.
    for (const auto& entry : test::readZipEntries(workbook.body, error)) {
        if (entry.name == "xl/worksheets/sheet2.xml") {
            internalSheet = entry.data;
        }
    }
    // Checked before the sheet is searched, so a damaged archive is reported as such and not as a
    // missing cell.
    ASSERT_EQ(error, "");
    // The header is row 1 and the home page row 2, which puts the about page in row 3. The count
    // is looked for as inline text in that one cell, so the same digits elsewhere on the sheet do
    // not match.
    EXPECT_NE(internalSheet.find("<c r=\"M3\" t=\"inlineStr\" s=\"0\"><is><t>" + fresh + "</t>"), std::string::npos)
        << internalSheet.substr(0, 2000);
}

} // namespace
} // namespace orv
