/*
 * Calls the archive handlers directly, without the dispatcher, and checks saving a crawl, opening
 * a saved one and comparing the two newest. Each test builds an AppState, works in the audits
 * folder supplied by the base fixture, and checks the reply together with the files or state it
 * leaves. Failures are expected as plain text and successes as JSON. Order matters within a test:
 * error cases that need an empty state or folder come before the data is added.
 */
#include "app/archive_routes.h"

#include "analysis/crawl_file.h"
#include "core/json_value.h"
#include "tests/analysis/archive_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

namespace orv {
namespace {

using test::page;
using ::testing::HasSubstr;

class ArchiveRoutesTest : public test::AuditsFolderTest {
protected:
    // The two overloads differ in the handler's signature, so the function pointer passed picks
    // one; the second serves handlers that take a CrawlFileCompletion first and gives them a
    // default-constructed one. The request path plays no part in choosing the handler.
    HttpReply call(void (*route)(AppState&, const HttpRequest&, HttpReply&), AppState& state, std::string query = {})
    {
        HttpRequest request{"GET", "/api/x", std::move(query), {}, {}};
        HttpReply reply;
        route(state, request, reply);
        collectBody(reply);
        return reply;
    }
    HttpReply call(void (*route)(const CrawlFileCompletion&, AppState&, const HttpRequest&, HttpReply&),
                   AppState& state, std::string query = {})
    {
        HttpRequest request{"GET", "/api/x", std::move(query), {}, {}};
        HttpReply reply;
        route(CrawlFileCompletion{}, state, request, reply);
        collectBody(reply);
        return reply;
    }

    static void expectText(const HttpReply& reply, int status, const std::string& body)
    {
        EXPECT_EQ(reply.status, status);
        EXPECT_EQ(reply.body, body + "\n");
        // Fatal, since the next line dereferences the pointer; it leaves only this helper, and the
        // calling test goes on.
        ASSERT_NE(reply.header("Content-Type"), nullptr);
        EXPECT_THAT(*reply.header("Content-Type"), HasSubstr("text/plain"));
    }

    static std::string fileReply(const std::filesystem::path& path)
    {
        // The path goes in unescaped and the bodies are compared as text, so key order and the
        // final newline are part of the expectation.
        return R"({"filename":")" + path.filename().string() + R"(","ok":true,"path":")" + path.string() + "\"}\n";
    }
};

TEST_F(ArchiveRoutesTest, SaveCrawl)
{
    AppState state;
    expectText(call(handleSaveCrawl, state), 500, "no crawl data");

    test::storeCrawl(state, "https://r.test", {page("https://r.test/", 200)}, {});
    HttpReply reply = call(handleSaveCrawl, state);
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(*reply.header("Content-Type"), "application/json");
    std::vector<std::string> files = auditEntries();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(reply.body, fileReply(audits() / files[0]));
}

TEST_F(ArchiveRoutesTest, OpenCrawl)
{
    AppState state;
    test::storeCrawl(state, "https://before.test", {page("https://before.test/", 200)}, {});
    // The folder is still empty here, so a call without a path finds nothing to open.
    expectText(call(handleOpenCrawl, state), 500, "crawl file not found");
    // Percent-decoded, this is /etc/x.wrcrawl.json: the ending is right, so the refusal comes from
    // the place alone. notes.json below is the reverse case, with the wrong ending.
    expectText(call(handleOpenCrawl, state, "path=%2Fetc%2Fx.wrcrawl.json"), 500,
               "crawl file must be inside audits folder");
    expectText(call(handleOpenCrawl, state, "path=notes.json"), 500, "unsupported crawl file");
    EXPECT_EQ(state.read([](const AuditData& d) { return d.baseURL; }), "https://before.test");

    auto path = writeFile("o.wrcrawl.json", R"({"base_url":"https://o.test","internal":[{"url":"https://o.test/"}]})");
    {
        // The claim lives until the closing brace. While it is held, opening is refused although a
        // usable file now exists, and the earlier crawl stays loaded.
        std::optional<RunClaim> running = state.claimRun();
        ASSERT_TRUE(running);
        expectText(call(handleOpenCrawl, state), 500, "already crawling");
        EXPECT_EQ(state.read([](const AuditData& d) { return d.baseURL; }), "https://before.test");
    }
    HttpReply reply = call(handleOpenCrawl, state, "path=o.wrcrawl.json");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, fileReply(path));
    EXPECT_EQ(state.read([](const AuditData& d) { return d.baseURL; }), "https://o.test");
    // The flag is released once the file is open, so a crawl can start again.
    EXPECT_FALSE(state.isCrawling());
    EXPECT_TRUE(state.claimRun());
}

TEST_F(ArchiveRoutesTest, CompareLatest)
{
    AppState state;
    expectText(call(handleCompareLatest, state), 400, "need at least two crawl files");

    auto save = [&](const std::string& name, int status, int secondsAgo) {
        CrawlFile file;
        file.BaseURL = "https://c.test";
        file.Internal = shareRows({page("https://c.test/", status)});
        std::ostringstream out;
        ASSERT_TRUE(writeCrawlFile(out, file));
        auto written = writeFile(name, out.str());
        // Modification times are set explicitly because files written moments apart could tie; a
        // larger secondsAgo makes an older file.
        std::filesystem::last_write_time(written, std::filesystem::file_time_type::clock::now() -
                                                      std::chrono::seconds(secondsAgo));
    };
    save("a.wrcrawl.json", 200, 20);
    save("b.wrcrawl.json", 200, 10);
    HttpReply same = call(handleCompareLatest, state);
    EXPECT_EQ(same.status, 200);
    // Equal crawls give null, not an empty array, both inside compare and at the top level.
    EXPECT_THAT(same.body, HasSubstr(R"("rows":null},"ok":true,"rows":null})"));

    save("c.wrcrawl.json", 500, 1);
    HttpReply changed = call(handleCompareLatest, state);
    EXPECT_EQ(changed.status, 200);
    json::Value body = json::Value::parse(changed.body);
    EXPECT_EQ(body["ok"], true);
    // The c file is now the newest and is set against b, so the page's status went from 200 to
    // 500. The reply carries both values as strings.
    const json::Value row = {{"url", "https://c.test/"}, {"change", "status_changed"},
                             {"field", "status"},        {"before", "200"},
                             {"after", "500"},           {"severity", "critical"}};
    EXPECT_EQ(body["rows"], json::Value::array({row}));
    EXPECT_EQ(body["compare"]["rows"], body["rows"]);
    EXPECT_EQ(body["compare"]["right_file"], (audits() / "c.wrcrawl.json").string());
}

TEST_F(ArchiveRoutesTest, CompareLatestCarriesAPageOfEachList)
{
    AppState state;
    auto save = [&](const std::string& name, int status, int secondsAgo) {
        CrawlFile file;
        file.BaseURL = "https://c.test";
        std::vector<PageResult> rows;
        // Both files hold the same 1,500 pages, whose status goes from 200 to 500, and b adds
        // 1,500 new URLs: 3,000 differences in all. The reply is cut to 1,000 per list, while the
        // stored report keeps all 3,000 rows and 1,500 new URLs.
        for (int i = 0; i < 1500; ++i) {
            rows.push_back(page("https://c.test/p" + std::to_string(i), status));
            if (status == 500) {
                rows.push_back(page("https://c.test/new" + std::to_string(i), 200));
            }
        }
        file.Internal = shareRows(std::move(rows));
        std::ostringstream out;
        ASSERT_TRUE(writeCrawlFile(out, file));
        auto written = writeFile(name, out.str());
        std::filesystem::last_write_time(written, std::filesystem::file_time_type::clock::now() -
                                                      std::chrono::seconds(secondsAgo));
    };
    save("a.wrcrawl.json", 200, 20);
    save("b.wrcrawl.json", 500, 10);
    HttpReply reply = call(handleCompareLatest, state);
    ASSERT_EQ(reply.status, 200);
    json::Value body = json::Value::parse(reply.body);
    // The page opens the comparison tab, which pages and counts the rows.
    EXPECT_EQ(body["rows"].size(), 1000u) << "of 3,000";
    EXPECT_EQ(body["compare"]["rows"], body["rows"]);
    EXPECT_EQ(body["compare"]["changed_status"].size(), 1000u);
    EXPECT_EQ(body["compare"]["new_urls"].size(), 1000u);
    const CompareReport stored = state.snapCompare();
    EXPECT_EQ(stored.Rows.size(), 3000u) << "the store keeps the whole comparison";
    EXPECT_EQ(stored.NewURLs.size(), 1500u);
}

} // namespace
} // namespace orv
