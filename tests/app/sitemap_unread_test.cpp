// A site with a sitemap that robots.txt names, crawled with the sitemap
// reading off and as a URL list: nothing asks for a sitemap, the audit makes
// no sitemap finding, and every place that shows the sitemap's state (the
// report replies the page and the report page draw, the standard and the full
// report) says it was not checked, and why; a crawl file of such an audit
// keeps that when it is saved and opened again.
#include "analysis/crawl_file.h"
#include "crawler/crawler.h"
#include "exports/report_export.h"
#include "reports/full_report.h"
#include "tests/app/request.h"
#include "tests/support/site_server.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
namespace {

using test::SiteReply;

constexpr std::string_view kTurnedOff = "не проверялся (чтение sitemap выключено в настройках аудита)";
constexpr std::string_view kTurnedOffEnglish = "not checked (sitemap reading is off in the audit settings)";
constexpr std::string_view kURLList = "не проверялся (аудит по списку URL)";
constexpr std::string_view kURLListEnglish = "not checked (the audit crawled a URL list)";

std::string page(const std::string& title, const std::string& body)
{
    return "<!DOCTYPE html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>" + title +
           "</title></head><body><h1>" + title + "</h1>" + body + "</body></html>";
}

std::string readText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class SitemapUnread : public test::IsolatedRoutesTest {
protected:
    void SetUp() override
    {
        test::IsolatedRoutesTest::SetUp();
        site.route("/", {.body = page("Home of the site", "<a href=\"/a\">a</a> <a href=\"/b\">b</a>")});
        site.route("/a", {.body = page("Page A of the site", "<p>Words of page A.</p>")});
        site.route("/b", {.body = page("Page B of the site", "<p>Words of page B.</p>")});
        site.route("/robots.txt",
                   SiteReply{.body = "User-agent: *\nDisallow:\nSitemap: " + site.url("/sitemap.xml") + "\n",
                             .contentType = "text/plain"});
        const std::string sitemap = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                    "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                                    site.url("/a") + "</loc></url></urlset>";
        site.route("/sitemap.xml", SiteReply{.body = sitemap, .contentType = "application/xml"});
        site.route("/sitemap_index.xml", SiteReply{.body = sitemap, .contentType = "application/xml"});
    }

    void crawl(bool listMode)
    {
        CrawlContext context = pipelineContext();
        CrawlParams params;
        params.URL = site.origin() + "/";
        params.Workers = 2;
        params.TimeoutSec = 5;
        params.RespectRobots = true;
        // A URL list reads no sitemap whatever the box says.
        params.UseSitemap = listMode;
        params.ListMode = listMode;
        if (listMode) {
            params.URLList = site.url("/") + "\n" + site.url("/b");
        }
        std::optional<RunClaim> claim = state_.claimRun();
        ASSERT_TRUE(claim);
        runCrawl(context, params, std::move(*claim));
    }

    // What the audit in the store says about the sitemap, wherever it says it.
    void expectNotChecked(std::string_view russian, std::string_view english)
    {
        for (const IssueRecord& issue : state_.snapIssues()) {
            EXPECT_FALSE(issue.Code == "sitemap" || issue.Code.starts_with("sitemap_")) << issue.Code;
        }
        EXPECT_FALSE(state_.snapIssues().empty()) << "the other findings stay";
        EXPECT_TRUE(state_.snapIssueTables().sitemap.empty());
        const HttpReply table = test::callAPI(program_, "GET", "/api/table", "tab=sitemap-issues");
        EXPECT_EQ(json::Value::parse(table.body).value("total", -1), 0);

        // Each reply keeps its keys in ascending order.
        const struct {
            const char* query;
            const char* before;
            const char* after;
        } replies[] = {
            {"light=1", "\"siteInfo\":", "\"sitemapURLs\":"},
            {"", "\"sitemapIssues\":", "\"sitemapURLs\":"},
            {"form=report", "\"siteInfo\":", "\"slow\":["},
        };
        for (const auto& r : replies) {
            const HttpReply answer = test::callAPI(program_, "GET", "/api/fullreport", r.query);
            ASSERT_EQ(answer.status, 200) << r.query;
            const json::Value words = json::Value::parse(answer.body)["sitemapNotChecked"];
            EXPECT_EQ(words.value("ru", ""), russian) << r.query;
            EXPECT_EQ(words.value("en", ""), english) << r.query;
            const std::size_t at = answer.body.find("\"sitemapNotChecked\":");
            EXPECT_LT(answer.body.find(r.before), at) << r.query;
            EXPECT_LT(at, answer.body.find(r.after)) << r.query;
        }

        // The standard report, as its text file is written beside the DOCX,
        // and the full report.
        Result<std::string> docx = exportCurrentAuditDOCXJob(state_, "", false, {});
        ASSERT_TRUE(docx) << docx.error().message;
        std::string txt = *docx;
        txt.replace(txt.size() - std::string_view(".docx").size(), std::string::npos, ".txt");
        for (const std::string& text : {readText(txt), buildFullReportText(currentAuditReport(state_))}) {
            EXPECT_NE(text.find("Индексация сайта - sitemap.xml"), std::string::npos);
            EXPECT_NE(text.find(russian), std::string::npos);
            EXPECT_EQ(text.find("не найден или не содержит URL"), std::string::npos);
            EXPECT_EQ(text.find("Файл sitemap.xml не найден"), std::string::npos);
            EXPECT_EQ(text.find("Обновление файла sitemap.xml"), std::string::npos) << "no work on it";
        }
    }

    int sitemapRequests() const { return site.hits("/sitemap.xml") + site.hits("/sitemap_index.xml"); }

    test::SiteServer site;
};

TEST_F(SitemapUnread, ReadingOffIsNoFindingAndSaysNotChecked)
{
    crawl(false);
    EXPECT_EQ(state_.snapInternal().size(), 3u);
    EXPECT_EQ(sitemapRequests(), 0) << "nothing the user turned off is fetched";
    expectNotChecked(kTurnedOff, kTurnedOffEnglish);

    // Saved by this build and opened again, the audit says the same.
    Result<std::string> saved = saveCrawlFile(state_);
    ASSERT_TRUE(saved) << saved.error().message;
    state_.write([](AuditData& d) { d = AuditData{}; });
    const HttpReply opened = test::callAPI(program_, "POST", "/api/open/crawl", "path=" + *saved);
    ASSERT_EQ(opened.status, 200) << opened.body;
    EXPECT_EQ(state_.read([](const AuditData& d) { return d.report.Sitemaps; }), SitemapReading::TurnedOff);
    expectNotChecked(kTurnedOff, kTurnedOffEnglish);
}

TEST_F(SitemapUnread, URLListSaysItCrawledAList)
{
    crawl(true);
    EXPECT_EQ(state_.snapInternal().size(), 2u);
    EXPECT_EQ(sitemapRequests(), 0);
    expectNotChecked(kURLList, kURLListEnglish);
}

} // namespace
} // namespace orv
