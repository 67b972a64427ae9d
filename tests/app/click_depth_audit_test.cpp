// The click-depth site crawled through the program's own end-of-crawl
// pipeline, with the sitemap read and without: every row stands on its
// shortest click path from the home page, every link record's depths follow
// the rows at both of its ends, and a crawl file saved and opened again reads
// the same.
#include "crawler/crawler.h"
#include "tests/app/request.h"
#include "tests/support/click_depth_site.h"
#include "tests/support/site_server.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orv {
namespace {

class ClickDepthAudit : public test::IsolatedRoutesTest {
protected:
    void crawl(const test::SiteServer& site, bool useSitemap) { crawl(site, useSitemap, pipelineContext()); }
    void crawl(const test::SiteServer& site, bool useSitemap, CrawlContext context)
    {
        CrawlParams params;
        params.URL = site.origin() + "/";
        params.Workers = 4;
        params.TimeoutSec = 120; // above the held replies' bound
        params.UseSitemap = useSitemap;
        std::optional<RunClaim> claim = state_.claimRun();
        ASSERT_TRUE(claim);
        runCrawl(context, params, std::move(*claim));
    }

    // The rows where the walk puts them, and each link record's depths: its
    // source row's depth and one more (blank for a record no row made, such as
    // a sitemap's), and its target row's depth.
    void expectDepths(const std::map<std::string, test::ClickPlace>& expected)
    {
        const std::vector<PageResult> rows = state_.snapInternal();
        test::ClickDepthSite::expectPlaces(rows, expected);
        std::map<std::string, std::int64_t> depthOf;
        for (const PageResult& row : rows) {
            depthOf[row.URL] = row.Depth;
        }
        const std::vector<LinkRecord> links = state_.snapLinks();
        ASSERT_FALSE(links.empty());
        for (const LinkRecord& link : links) {
            const std::string source = link.Source;
            const std::string target = link.Target;
            const auto from = depthOf.find(source);
            const std::int64_t sourceDepth = from == depthOf.end() ? 0 : from->second;
            EXPECT_EQ(link.SourceDepth, sourceDepth) << source << " -> " << target;
            EXPECT_EQ(link.Depth, from == depthOf.end() ? 0 : sourceDepth + 1) << source << " -> " << target;
            const auto to = depthOf.find(target);
            if (to != depthOf.end()) {
                EXPECT_EQ(link.TargetDepth, to->second) << source << " -> " << target;
            }
        }
    }
};

TEST_F(ClickDepthAudit, DepthsAreTheShortestClickPathsAndTheCrawlFileKeepsThem)
{
    for (const bool useSitemap : {true, false}) {
        SCOPED_TRACE(useSitemap ? "sitemap seeds" : "no sitemap");
        // A site of its own: a held reply waits for a request it has not seen.
        test::SiteServer site;
        const test::ClickDepthSite depthSite(site);
        crawl(site, useSitemap);
        EXPECT_EQ(site.holdsTimedOut(), 0) << "a held reply was released by its bound, not by the crawl";
        const std::map<std::string, test::ClickPlace> expected = depthSite.expected(useSitemap);
        expectDepths(expected);

        const HttpReply saved = test::callAPI(program_, "GET", "/api/save/crawl");
        ASSERT_EQ(saved.status, 200) << saved.body;
        const std::string name =
            std::filesystem::path(nlohmann::json::parse(saved.body).at("path").get<std::string>()).filename();
        const HttpReply opened = test::callAPI(program_, "GET", "/api/open/crawl", "path=" + name);
        ASSERT_EQ(opened.status, 200) << opened.body;
        expectDepths(expected);
    }
}

// A stop that lands while the end of the crawl runs (here as the enrichment
// begins, the click walk done) skips nothing after it: the rows stand on
// their shortest paths and are enriched, the issues library is made and the
// crawl ends with its done event, as after any stop.
TEST_F(ClickDepthAudit, AStopDuringTheEndOfTheCrawlSkipsNothingAfterIt)
{
    test::SiteServer site;
    const test::ClickDepthSite depthSite(site);
    CrawlContext context = pipelineContext();
    const auto enrich = context.hooks.enrich;
    bool stopped = false;
    context.hooks.enrich = [&](AppState& state) {
        stopped = state.requestStop();
        enrich(state);
    };
    crawl(site, true, std::move(context));

    EXPECT_TRUE(stopped);
    expectDepths(depthSite.expected(true));
    for (const PageResult& row : state_.snapInternal()) {
        EXPECT_GT(row.LinkScore, 0.0) << row.URL;
    }
    EXPECT_FALSE(state_.snapIssues().empty());
    json::Object progress = state_.progressSnapshot();
    EXPECT_EQ(progress["done"], true);
    EXPECT_EQ(progress["doneData"]["total"], state_.counts().internal);
    EXPECT_FALSE(state_.read([](const AuditData& d) { return d.report.SiteURL.empty(); }));
}

} // namespace
} // namespace orv
