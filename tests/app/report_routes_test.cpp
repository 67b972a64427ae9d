// recrawl-zero and pagespeed/test through the dispatcher, on the crawler's real
// services: a loopback site for the refetch, a fake PageSpeed service.
#include "app/package_state.h"
#include "store/audit_store.h"
#include "tests/app/request.h"
#include "tests/support/service_fakes.h"
#include "tests/support/site_server.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;

// Only the address and the error text are set; the status keeps its default, as for a request that
// got no HTTP answer.
PageResult unanswered(std::string url)
{
    PageResult row;
    row.URL = std::move(url);
    row.ErrorText = SharedText("connection refused");
    return row;
}

// Runs the route through its outcomes in turn: no data, wrong method, a real refetch, and refusal
// while a crawl holds the claim.
TEST(RecrawlZeroRoute, ClaimsTheFlagAndReportsTheRefetch)
{
    PackageState program;
    AppState& state = program.appState;

    const HttpReply empty = test::callAPI(program, "POST", "/api/recrawl-zero");
    EXPECT_EQ(empty.body, "{\"error\":\"no data\",\"ok\":false}\n");
    EXPECT_EQ(test::callAPI(program, "GET", "/api/recrawl-zero").status, 405);
    // Neither refused call may leave the crawling flag set, or the refetch below would be turned
    // away.
    EXPECT_FALSE(state.isCrawling());

    test::SiteServer site;
    // Only /back has a route; the other address gets the server's 404.
    site.route("/back", test::SiteReply{.body = "<html><head><title>Back</title></head></html>"});
    state.write([&](AuditData& d) {
        d.baseURL = site.origin();
        d.report.SiteURL = site.origin();
    });
    // Both rows need a refetch, hence checked is 2. A 404 is still an answer, so that row counts
    // as updated too and updated is 2 as well.
    state.replaceInternalRows({unanswered(site.url("/back")), unanswered(site.url("/still-gone-but-404"))});

    const HttpReply refetched = test::callAPI(program, "POST", "/api/recrawl-zero");
    EXPECT_EQ(refetched.body, "{\"checked\":2,\"ok\":true,\"updated\":2}\n");
    EXPECT_FALSE(state.isCrawling()) << "the claim is let go when the refetch ends";
    const auto rows = state.snapInternal();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].Title, "Back");
    EXPECT_EQ(rows[1].Status, 404);

    // The claim lives in this variable until the test ends, so the route finds the program busy.
    // The hit count staying at 1 shows that the refused call fetched nothing.
    std::optional<RunClaim> crawl = state.claimRun();
    ASSERT_TRUE(crawl);
    EXPECT_EQ(test::callAPI(program, "POST", "/api/recrawl-zero").body,
              "{\"error\":\"already crawling\",\"ok\":false}\n");
    EXPECT_EQ(site.hits("/back"), 1);
}

// The service gives scores as fractions of one: 87 is written as 0.870000, and the route has to
// turn it back into 87.
std::string scores(int performance, int seo)
{
    return R"({"lighthouseResult":{"categories":{"performance":{"score":)" + std::to_string(performance / 100.0) +
           R"(},"seo":{"score":)" + std::to_string(seo / 100.0) + "}}}}";
}

TEST(PageSpeedTestRoute, PicksTheURLAndPassesTheAnswerOn)
{
    test::FakeService service;
    // The first reply answers the good request, the second the failing one, so the order of the
    // calls below matters.
    service.reply("GET", "/pagespeedonline/v5/runPagespeed",
                  {{.body = scores(87, 100)}, {.status = 400, .body = R"({"error":{"message":"quota exceeded"}})"}});
    PackageState program;
    // Set before the first call, so that requests go to the fake and a retry costs a millisecond.
    program.pageSpeedTest.origin = service.origin();
    program.pageSpeedTest.retryPause = 1ms;

    EXPECT_EQ(test::callAPI(program, "GET", "/api/pagespeed/test").status, 405);
    // A URL of blanks counts as none, and no base URL is stored yet, so the route answers 400
    // without calling the service.
    const HttpReply noURL = test::callAPI(program, "POST", "/api/pagespeed/test", "", R"({"url":"   "})");
    EXPECT_EQ(noURL.status, 400);
    EXPECT_EQ(noURL.body, "url required\n");
    EXPECT_EQ(service.requests().size(), 0u);

    // The blanks around the address are trimmed before it is percent-encoded into the query.
    EXPECT_EQ(test::callAPI(program, "POST", "/api/pagespeed/test", "", R"({"url":" https://a.ex/ ","key":"k"})").body,
              "{\"ok\":true,\"performance\":87,\"seo\":100}\n");
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_NE(service.requests()[0].target.find("url=https%3A%2F%2Fa.ex%2F"), std::string::npos)
        << service.requests()[0].target;

    // A body that is not JSON counts as empty: the store's base URL is tested.
    program.appState.write([](AuditData& d) { d.baseURL = "https://base.ex"; });
    const HttpReply failed = test::callAPI(program, "POST", "/api/pagespeed/test", "", "not json");
    EXPECT_EQ(json::Value::parse(failed.body)["ok"], false) << failed.body;
    // At least two rather than exactly two, since a failed call may be retried. Index 1 is the
    // first request of this call, because the earlier one made exactly one.
    ASSERT_GE(service.requests().size(), 2u);
    EXPECT_NE(service.requests()[1].target.find("url=https%3A%2F%2Fbase.ex"), std::string::npos);
}

} // namespace
} // namespace orv
