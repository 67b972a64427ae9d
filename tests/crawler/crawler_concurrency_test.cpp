// The driver, its workers and checkers, the result loop and a reader of the
// store at once; ThreadSanitizer checks every shared access. A stop arrives
// while workers are inside fetches, and their late return must touch nothing
// freed.
#include "crawler/crawler.h"

#include "core/state.h"
#include "tests/support/site_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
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

} // namespace
} // namespace orv
