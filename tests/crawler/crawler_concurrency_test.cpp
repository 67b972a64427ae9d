// The driver, its workers and checkers, the result loop and a reader of the
// store at once; ThreadSanitizer checks every shared access. A stop arrives
// while workers are inside fetches, and their late return must touch nothing
// freed.
#include "crawler/crawler.h"

#include "store/audit_store.h"
#include "tests/support/site_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::SiteReply;
using test::SiteServer;

std::string linksPage(int from, int count)
{
    std::string html = "<html><head><title>P</title></head><body>";
    for (int i = 0; i < count; ++i) {
        html += "<a href=\"/p" + std::to_string((from + i) % 80) + "\">x</a>";
    }
    return html + "<a href=\"http://127.0.0.2/x\">e</a></body></html>";
}

CrawlContext quickContext(AppState& state, std::vector<std::jthread>& adopted)
{
    CrawlContext context{state, {}, {}};
    context.timings.refetchPauses = {1ms, 1ms, 1ms};
    context.timings.retry.pause = [](std::chrono::milliseconds) {};
    context.hooks.adoptThread = [&adopted](std::jthread thread) { adopted.push_back(std::move(thread)); };
    return context;
}

TEST(CrawlConcurrency, CrawlAndStopWhileTheStoreIsRead)
{
    SiteServer site;
    SiteServer external{"127.0.0.2"};
    external.route("/x", SiteReply{.body = "ok"});
    site.route("/", SiteReply{.body = linksPage(0, 10)});
    for (int i = 0; i < 80; ++i) {
        site.route("/p" + std::to_string(i), SiteReply{.body = linksPage(i, 6), .headerDelay = 5ms});
    }

    for (bool stopEarly : {false, true}) {
        AppState state;
        std::vector<std::jthread> adopted;
        CrawlContext context = quickContext(state, adopted);
        CrawlParams params;
        params.URL = site.origin();
        params.Workers = 8;
        params.TimeoutSec = 5;
        params.CollectExt = true;
        std::optional<RunClaim> claim = state.claimRun();
        ASSERT_TRUE(claim);

        std::atomic<bool> finished{false};
        std::jthread reader([&] {
            while (!finished.load()) {
                (void)state.progressSnapshot();
                (void)state.fullSnapshot();
                (void)state.inlinks().Count(site.url("/p1"));
                std::this_thread::sleep_for(1ms);
            }
        });
        {
            std::jthread crawler(
                [&, claimed = std::move(*claim)]() mutable { runCrawl(context, params, std::move(claimed)); });
            if (stopEarly) {
                while (state.counts().internal < 5) {
                    std::this_thread::sleep_for(1ms);
                }
                state.requestStop();
            }
        }
        finished = true;
        reader.join();
        adopted.clear();

        EXPECT_FALSE(state.isCrawling());
        EXPECT_EQ(state.progressSnapshot()["done"], true);
        if (!stopEarly) {
            EXPECT_EQ(state.counts().internal, 81);
            EXPECT_EQ(state.counts().external, 1);
        }
    }
}

// Runs the crawl on a thread of its own. False when it had not ended within
// `limit`: it is then stopped, so that a test of a hang fails instead of hanging.
bool crawlEnds(AppState& state, CrawlContext& context, CrawlParams params, std::chrono::seconds limit)
{
    std::optional<RunClaim> claim = state.claimRun();
    if (!claim) {
        return false;
    }
    std::promise<void> ended;
    std::future<void> end = ended.get_future();
    std::jthread crawler([&, claimed = std::move(*claim)]() mutable {
        runCrawl(context, std::move(params), std::move(claimed));
        ended.set_value();
    });
    if (end.wait_for(limit) == std::future_status::ready) {
        return true;
    }
    state.requestStop();
    return false;
}

std::int64_t logCount(const AppState& state, std::string_view text)
{
    const std::vector<std::string> logs = state.recentLogs();
    return std::count_if(logs.begin(), logs.end(),
                         [&](const std::string& line) { return line.find(text) != line.npos; });
}

// What a worker or the driver throws must neither hang the crawl nor keep the
// running flag: a failed page becomes an error row, a failed driver ends the
// crawl with its "done" as a stop would.
TEST(CrawlConcurrency, FailuresInsideTheCrawlStillEndItWithDone)
{
    SiteServer site;
    site.route("/", SiteReply{.body = "<title>Home</title><a href=\"/a\">a</a><a href=\"/busy\">b</a>"});
    site.route("/a", SiteReply{.body = "<title>A</title>"});
    site.route("/busy", SiteReply{.status = 503});

    enum class Failing { Pause, Driver };
    for (Failing failing : {Failing::Pause, Failing::Driver}) {
        SCOPED_TRACE(failing == Failing::Pause ? "retry pause throws" : "result handler throws");
        AppState state;
        std::vector<std::jthread> adopted;
        CrawlContext context = quickContext(state, adopted);
        if (failing == Failing::Pause) {
            context.timings.retry.pause = [](std::chrono::milliseconds) { throw std::runtime_error("pause broke"); };
        }
        else {
            context.hooks.beforeResult = [&site](const PageResult& row) {
                if (row.URL == site.url("/a")) {
                    throw std::runtime_error("result broke");
                }
            };
        }
        CrawlParams params;
        params.URL = site.origin();
        params.Workers = 3;
        params.TimeoutSec = 5;

        ASSERT_TRUE(crawlEnds(state, context, params, 30s)) << "the crawl hung";
        adopted.clear();
        EXPECT_FALSE(state.isCrawling());
        EXPECT_EQ(state.progressSnapshot()["done"], true);
        EXPECT_EQ(logCount(state, "Ошибка потока краулера"), 0);
        if (failing == Failing::Pause) {
            std::map<std::string, PageResult> rows;
            for (PageResult& row : state.snapInternal()) {
                rows[row.URL] = row;
            }
            ASSERT_EQ(rows.size(), 3u);
            EXPECT_EQ(rows[site.url("/busy")].Status, 0);
            EXPECT_EQ(rows[site.url("/busy")].ErrorText, "pause broke");
            EXPECT_EQ(rows[site.url("/a")].Status, 200);
            EXPECT_EQ(logCount(state, "Ошибка краулера"), 0);
        }
        else {
            EXPECT_EQ(logCount(state, "Ошибка краулера: result broke"), 1);
        }
    }
}

} // namespace
} // namespace orv
