// One small site crawled through the program's own end-of-crawl pipeline, and
// every figure read back where the user meets it: the issues library, the
// duplicate tables, the table filters and totals, the Sitemaps tab, the sitemap
// files and the workbook Summary. The site holds what is not a page (two 404s
// with one server body, a 301, a text/plain download, a 404 marked noindex),
// a noindex page, a page canonicalised to another, a directory and its
// index.html with one canonical, and a sitemap that lists a 404, a redirect
// and a URL robots.txt keeps from the crawl.
#include "analysis/enrich.h"
#include "analysis/issues_library.h"
#include "crawler/crawler.h"
#include "exports/xlsx_workbook.h"
#include "tests/app/request.h"
#include "tests/support/site_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::SiteReply;
using Set = std::set<std::string>;

// Both 404 routes serve this text, so they share a title and an h1. If error replies reached the
// content rules, /missing and /gone would join duplicate_title and titleDupes, where only the two
// directory URLs are expected.
constexpr const char* kNginx404 = "<html>\r\n<head><title>404 Not Found</title></head>\r\n<body>\r\n"
                                  "<center><h1>404 Not Found</h1></center>\r\n<hr><center>nginx</center>\r\n"
                                  "</body>\r\n</html>\r\n";

// Both parts go in unescaped. A page lacks a title or a description simply because its caller
// leaves that tag out of the head.
std::string html(const std::string& head, const std::string& body)
{
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\">" + head + "</head><body>" + body +
           "</body></html>";
}

// The name makes each description unique, so two URLs share one only when they serve the same
// body, as /dir/ and /dir/index.html do.
std::string about(const std::string& name)
{
    return "<meta name=\"description\" content=\"A description of " + name +
           ", long enough for every length rule of the audit.\">";
}

// The whole crawl runs in SetUp, so a test body only reads finished results from state_ and the
// routes. The expected sets in the test follow from the routes laid out here: a changed tag, link
// or sitemap entry shifts several figures at once.
class PageRuleAudit : public test::IsolatedRoutesTest {
protected:
    void SetUp() override
    {
        // Must come before the crawl and the save routes: it points the audits folder at the
        // sandbox.
        test::IsolatedRoutesTest::SetUp();
        // The home page links to every other HTML route, so the crawl finds them without the
        // sitemap. Ten links less the one robots.txt blocks, plus the home page itself, give the
        // ten crawled URLs.
        const std::string links = "<a href=\"/a\">a</a> <a href=\"/closed\">closed</a> <a href=\"/copy\">copy</a> "
                                  "<a href=\"/dir/\">dir</a> <a href=\"/dir/index.html\">index</a> "
                                  "<a href=\"/old\">old</a> <a href=\"/missing\">missing</a> "
                                  "<a href=\"/gone\">gone</a> <a href=\"/example.py\">example</a> "
                                  "<a href=\"/private/listed\">listed</a>";
        site.route("/", {.body = html("<title>Fixture home page</title>" + about("home"),
                                      "<h1>Home</h1><p>Words of the home page.</p>" + links)});
        // No description here: this is the one page expected under missing_description. Its image
        // is the only one expected in the image sitemap.
        site.route("/a", {.body = html("<title>Fixture page A</title>",
                                       "<h1>Page A</h1><p>Text of page A.</p><img src=\"/img.png\" alt=\"a\">")});
        // A complete page apart from noindex, so it stays out of the missing-tag sets and is also
        // absent from the sitemap file and from the finding about pages the sitemap lacks.
        site.route("/closed", {.body = html("<title>Closed fixture page</title><meta name=\"robots\" "
                                            "content=\"noindex\">" +
                                                about("the closed page"),
                                            "<h1>Closed</h1>")});
        // It has no title, which makes it the only missing_title page. Its canonical names /a, so
        // neither it nor /copy.png may appear in the sitemap files.
        site.route("/copy",
                   {.body = html("<link rel=\"canonical\" href=\"" + site.url("/a") + "\">" + about("the copy"),
                                 "<h1>Copy</h1><img src=\"/copy.png\" alt=\"c\">")});
        // The canonical is the /dir/ address in both replies. So /dir/ is its own canonical and
        // /dir/index.html is not, while both still count as duplicates of each other.
        const std::string dir = html("<title>Directory index page</title><link rel=\"canonical\" href=\"" +
                                         site.url("/dir/") + "\">" + about("the directory"),
                                     "<h1>Directory</h1><p>The directory's own words.</p>");
        site.route("/dir/", {.body = dir});
        site.route("/dir/index.html", {.body = dir});
        // The target is also linked directly, so /a has to show up once as a page and /old once as
        // a redirect.
        site.route("/old", {.status = 301, .headers = {{"Location", "/a"}}});
        site.route("/missing", {.status = 404, .body = kNginx404, .contentType = "text/html"});
        // The noindex comes in a header on an error reply, so the directives filter has to look at
        // the status too, not at the directive alone.
        site.route(
            "/gone",
            {.status = 404, .headers = {{"X-Robots-Tag", "noindex"}}, .body = kNginx404, .contentType = "text/html"});
        // A 200 reply with no title, description or h1: a rule that went by status alone would
        // report it as missing all three.
        site.route("/example.py", SiteReply{.body = "print('hello')\n", .contentType = "text/plain"});
        site.route("/img.png", SiteReply{.body = "png", .contentType = "image/png"});
        site.route("/copy.png", SiteReply{.body = "png", .contentType = "image/png"});
        // The rule is a path prefix, so it covers /private/listed, which the home page links and
        // the sitemap lists.
        site.route("/robots.txt",
                   SiteReply{.body = "User-agent: *\nDisallow: /private\n", .contentType = "text/plain"});
        std::string sitemap = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                              "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">";
        // Two good pages and three entries that each feed one sitemap finding: non-200, redirect
        // and not crawled. /dir/ is absent, which makes it the single indexable page the sitemap
        // lacks.
        for (const char* path : {"/", "/a", "/missing", "/old", "/private/listed"}) {
            sitemap += "<url><loc>" + site.url(path) + "</loc></url>";
        }
        site.route("/sitemap.xml", SiteReply{.body = sitemap + "</urlset>", .contentType = "application/xml"});

        CrawlContext context = pipelineContext();
        CrawlParams params;
        params.URL = site.origin() + "/";
        params.Workers = 4;
        params.TimeoutSec = 5;
        params.UseSitemap = true;
        params.RespectRobots = true;
        // The image sitemap lists the image addresses the pages store.
        params.CrawlImages = true;
        params.StoreImages = true;
        // The claim marks the run as taken and is moved into runCrawl. If it cannot be had, the
        // fatal assertion ends SetUp and the test body does not run.
        std::optional<RunClaim> claim = state_.claimRun();
        ASSERT_TRUE(claim);
        runCrawl(context, params, std::move(*claim));
    }

    std::string at(const std::string& path) const { return site.url(path); }
    // Builds an expected set from paths. The port differs between runs, so addresses have to be
    // made from the live site rather than written out.
    Set at(std::initializer_list<const char*> paths) const
    {
        Set urls;
        for (const char* path : paths) {
            urls.insert(site.url(path));
        }
        return urls;
    }

    // The limit is joined on with an ampersand, so the query must already hold a parameter. It is
    // far above the ten crawled rows, so no row is cut off by paging.
    json::Value table(const std::string& query)
    {
        const HttpReply reply = test::callAPI(program_, "GET", "/api/table", query + "&limit=1000");
        EXPECT_EQ(reply.status, 200) << query;
        return json::Value::parse(reply.body);
    }

    // Keeps row order and repeats; a row without a url field gives an empty string, which matches
    // no expected address.
    static std::vector<std::string> urlsOf(const json::Value& rows)
    {
        std::vector<std::string> urls;
        for (const auto& row : rows) {
            urls.push_back(row.value("url", ""));
        }
        return urls;
    }

    // Going through a set hides repeated rows, so comparisons made with this say nothing of row
    // counts. The totals further down cover those.
    Set tableURLs(const std::string& query)
    {
        const std::vector<std::string> urls = urlsOf(table(query)["rows"]);
        return {urls.begin(), urls.end()};
    }

    // A file that cannot be opened reads as empty text and gives an empty set, so the comparison
    // at the caller fails rather than passes.
    static Set locsIn(const std::string& path)
    {
        std::ifstream in(path);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        Set locs;
        // Page and image addresses land in the same set, because the image: prefix is optional.
        // The captured text is taken as written, with no entity decoding.
        static const std::regex loc("<(?:image:)?loc>([^<]*)</(?:image:)?loc>");
        for (auto it = std::sregex_iterator(text.begin(), text.end(), loc); it != std::sregex_iterator(); ++it) {
            locs.insert((*it)[1]);
        }
        return locs;
    }

    // The route writes the file and answers with its path. A reply without a path gives an empty
    // string, which locsIn turns into an empty set.
    std::string savedFile(const std::string& route)
    {
        const HttpReply reply = test::callAPI(program_, "GET", route);
        EXPECT_EQ(reply.status, 200) << route << ": " << reply.body;
        return json::Value::parse(reply.body).value("path", "");
    }

    test::SiteServer site;
};

TEST_F(PageRuleAudit, EveryFigureCountsPagesOnly)
{
    const std::vector<PageResult> rows = state_.snapInternal();
    Set crawled;
    for (const PageResult& row : rows) {
        crawled.insert(row.URL);
    }
    // Fatal, since each later figure rests on exactly these ten rows. The image files and the
    // blocked address are not among them.
    ASSERT_EQ(crawled, at({"/", "/a", "/closed", "/copy", "/dir/", "/dir/index.html", "/old", "/missing", "/gone",
                           "/example.py"}));
    // The ten rows less /old, /missing, /gone and /example.py. Noindex and canonicalised pages
    // stay in: they are still pages to the content rules.
    const Set pages = at({"/", "/a", "/closed", "/copy", "/dir/", "/dir/index.html"});

    // The issues library: content codes name pages only, with the site's figures.
    std::map<std::string, Set> library;
    for (const IssueRecord& issue : state_.snapIssues()) {
        // Later lookups use operator[], so a code that was not reported reads as an empty set
        // instead of failing.
        library[issue.Code] = Set(issue.URLs.begin(), issue.URLs.end());
        EXPECT_EQ(issue.Count, static_cast<std::int64_t>(issue.URLs.size())) << issue.Code;
    }
    EXPECT_EQ(library["missing_title"], at({"/copy"}));
    EXPECT_EQ(library["missing_description"], at({"/a"}));
    EXPECT_EQ(library["duplicate_title"], at({"/dir/", "/dir/index.html"}));
    EXPECT_EQ(library["duplicate_description"], at({"/dir/", "/dir/index.html"}));
    EXPECT_EQ(library["http_4xx_5xx"], at({"/missing", "/gone"}));
    EXPECT_EQ(library["redirects"], at({"/old"}));
    // These codes are only checked for naming no non-page. A code without findings passes, as its
    // loop has nothing to visit.
    for (const char* code : {"missing_title", "missing_description", "thin_content", "low_word_count",
                             "title_h1_mismatch", "boilerplate_heavy", "duplicate_title", "duplicate_description",
                             "duplicate_body_text", "near_duplicate_content"}) {
        for (const std::string& url : library[code]) {
            EXPECT_TRUE(pages.contains(url)) << code << " names " << url;
        }
    }
    // Only an indexable page that is its own canonical is missing from the sitemap.
    EXPECT_EQ(library["sitemap_crawled_url_not_in_sitemap"], at({"/dir/"}));
    // The address is both linked and listed, yet robots.txt kept it out, so it is the one listed
    // URL without a crawled row.
    EXPECT_EQ(library["sitemap_sitemap_url_not_crawled"], at({"/private/listed"}));
    EXPECT_EQ(library["sitemap_sitemap_url_non_200"], at({"/missing"}));
    EXPECT_EQ(library["sitemap_sitemap_url_redirects"], at({"/old"}));

    // The duplicate tables, the tabs behind them and the filters of the content tabs.
    EXPECT_EQ(tableURLs("tab=titleDupes"), at({"/dir/", "/dir/index.html"}));
    EXPECT_EQ(tableURLs("tab=descDupes"), at({"/dir/", "/dir/index.html"}));
    EXPECT_EQ(tableURLs("tab=titles&filter=missing"), library["missing_title"]);
    EXPECT_EQ(tableURLs("tab=descriptions&filter=missing"), library["missing_description"]);
    EXPECT_EQ(tableURLs("tab=directives&filter=noindex"), at({"/closed"})) << "the 404 marked noindex is no page";
    // Only membership is checked here, so an empty result would pass as well.
    for (const std::string& url : tableURLs("tab=canonicals&filter=missing")) {
        EXPECT_TRUE(pages.contains(url)) << url;
    }

    // The totals the tab badges show are the tabs' own row counts.
    const HttpReply light = test::callAPI(program_, "GET", "/api/fullreport", "light=1");
    const json::Value totals = json::Value::parse(light.body)["tableTotals"];
    // This tab counts crawled URLs of every kind, so it is ten and not the six pages.
    EXPECT_EQ(totals["internal"], 10);
    EXPECT_EQ(totals["errors"], 2);
    EXPECT_EQ(totals["titleDupes"], 2);
    EXPECT_EQ(totals["descDupes"], 2);
    EXPECT_EQ(totals["titles"], 3) << "the page without a title and the two sharing one";
    EXPECT_EQ(totals["descriptions"], 3) << "the page without a description and the two sharing one";
    // Asks each tab for its own total and compares it with the badge figure, so the two ways of
    // counting cannot drift apart.
    for (const char* tab : {"titles", "descriptions", "titleDupes", "descDupes", "errors", "internal"}) {
        EXPECT_EQ(totals[tab], table(std::string("tab=") + tab)["total"]) << tab;
    }

    // The Sitemaps tab: each crawled sitemap URL once with its own status, and
    // the URL robots.txt kept out as a row without a status.
    const json::Value sitemaps = table("tab=sitemaps")["rows"];
    std::map<std::string, std::int64_t> statusOf;
    for (const auto& row : sitemaps) {
        // emplace refuses a key it already holds, which is how a repeated row shows. A row without
        // a status reads as 0, the value expected for the blocked URL.
        EXPECT_TRUE(statusOf.emplace(row.value("url", ""), row.value("status", std::int64_t{0})).second)
            << row.value("url", "") << " is listed twice";
    }
    EXPECT_EQ(
        statusOf,
        (std::map<std::string, std::int64_t>{
            {at("/"), 200}, {at("/a"), 200}, {at("/missing"), 404}, {at("/old"), 301}, {at("/private/listed"), 0}}));

    // The sitemap files hold the indexable pages that are their own canonical.
    EXPECT_EQ(locsIn(savedFile("/api/save/sitemap")), at({"/", "/a", "/dir/"}));
    // /a is the page entry and /img.png its image. The home page and /dir/ have no images, and
    // /copy.png belongs to a page canonicalised elsewhere.
    EXPECT_EQ(locsIn(savedFile("/api/save/image-sitemap")), Set({at("/a"), at("/img.png")}));

    // The workbook Summary counts what the issues library counts.
    auditWorkbookData data;
    // The same rows and issues that were checked above go into the workbook, so a difference in
    // the Summary can only come from the workbook's own counting.
    data.Internal = rows;
    data.Issues = state_.snapIssues();
    std::map<std::string, std::string> summary;
    for (const workbookSheet& sheet : buildAuditWorkbookSheets(data)) {
        if (sheet.Name == "Summary") {
            for (const XLSXRow& row : sheet.Rows) {
                // Label to value, both as text. A label that is absent later reads as an empty
                // string and fails its comparison.
                summary[row.at(0)] = row.at(1);
            }
        }
        // The first cell of each row in these sheets has to be a page address, so even a heading
        // row among Rows would fail here.
        if (sheet.Name == "Titles" || sheet.Name == "Descriptions" || sheet.Name == "H1" ||
            sheet.Name == "Duplicates") {
            for (const XLSXRow& row : sheet.Rows) {
                EXPECT_TRUE(pages.contains(row.at(0))) << sheet.Name << " lists " << row.at(0);
            }
        }
    }
    EXPECT_EQ(summary["Internal pages"], "10");
    EXPECT_EQ(summary["4xx"], "2");
    EXPECT_EQ(summary["Redirects"], "1");
    EXPECT_EQ(summary["Missing Title"], std::to_string(library["missing_title"].size()));
    EXPECT_EQ(summary["Missing Description"], std::to_string(library["missing_description"].size()));
    // All six pages have an h1, while /old and /example.py have none, so counting non-pages would
    // push this above zero.
    EXPECT_EQ(summary["Missing H1"], "0");
}

} // namespace
} // namespace orv
