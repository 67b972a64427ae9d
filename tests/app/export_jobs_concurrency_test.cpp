// Export jobs run while a crawl file is opened into the store again and again
// and the page polls every job: each job ends with a whole record, the
// documents are written, and the table and the store are never raced (run
// under ThreadSanitizer).
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::callAPI;

class ExportJobsConcurrency : public test::IsolatedRoutesTest {};

// The order carries the test: the crawl file is saved first, the opener loops from then on, the
// starters are joined before any poll, and the opener stops only after both pollers have ended. So
// the jobs are started, run and polled while the store is being replaced under them.
TEST_F(ExportJobsConcurrency, JobsEndWholeWhileACrawlFileOpensAndTheirStatusIsPolled)
{
    const std::string site = "https://shop.test";
    state_.write([&](AuditData& d) { d.report.SiteURL = site; });
    std::vector<PageResult> rows;
    for (int i = 0; i < 40; ++i) {
        // Pages 0, 7, 14, 21, 28 and 35 answer 404 and the other 34 answer 200, so the reports
        // have both kinds to list.
        rows.push_back(
            test::page(site + "/p" + std::to_string(i), i % 7 == 0 ? 404 : 200, "Page " + std::to_string(i)));
    }
    test::storeCrawl(state_, site, rows, {});
    const HttpReply saved = callAPI(program_, "GET", "/api/save/crawl");
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string crawlFile = nlohmann::json::parse(saved.body).at("path");

    std::atomic<bool> running{true};
    std::jthread opener([&] {
        while (running) {
            const HttpReply reply = callAPI(program_, "GET", "/api/open/crawl", "path=" + crawlFile);
            // An open may also be turned away with exactly this text; any other reply that is not
            // a 200 fails the test.
            EXPECT_TRUE(reply.status == 200 || reply.body == "already crawling\n") << reply.body;
        }
    });

    const char* kinds[] = {"standard-docx", "full-docx", "xlsx", "pdf", "full-docx", "standard-docx"};
    std::vector<std::string> ids;
    std::vector<std::jthread> starters;
    std::mutex idsMutex;
    for (const char* kind : kinds) {
        // The kind is captured by value because the loop moves on before the thread may read it;
        // what is captured by reference outlives the threads.
        starters.emplace_back([&, kind] {
            const HttpReply reply =
                callAPI(program_, "POST", "/api/export/start", "", std::string(R"({"kind":")") + kind + "\"}");
            // A failed assertion here leaves this lambda only, so its id is missing and the size
            // check after the join stops the test.
            ASSERT_EQ(reply.status, 200) << reply.body;
            std::lock_guard lock(idsMutex);
            ids.push_back(nlohmann::json::parse(reply.body).at("job").at("id"));
        });
    }
    // Destroying a jthread joins it, so from here on the ids are complete and can be read without
    // the mutex.
    starters.clear();
    ASSERT_EQ(ids.size(), std::size(kinds));
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), ids.size()) << "every id is new";

    // Two pollers, as two windows of the page would.
    std::atomic<int> ended{0};
    // Sized before the pollers start, so no write moves the elements; poller 0 alone writes them
    // and they are read after the join.
    std::vector<nlohmann::json> last(ids.size());
    std::vector<std::jthread> pollers;
    for (int poller = 0; poller < 2; ++poller) {
        pollers.emplace_back([&, poller] {
            const auto deadline = std::chrono::steady_clock::now() + 180s;
            std::set<std::size_t> open;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                open.insert(i);
            }
            while (!open.empty() && std::chrono::steady_clock::now() < deadline) {
                for (auto it = open.begin(); it != open.end();) {
                    const HttpReply reply = callAPI(program_, "GET", "/api/export/status", "id=" + ids[*it]);
                    EXPECT_EQ(reply.status, 200) << reply.body;
                    const auto job = nlohmann::json::parse(reply.body).at("job");
                    EXPECT_GE(job.at("progress").get<int>(), 1);
                    // 100 means ended, with success or with an error; which of the two is checked
                    // after the threads are gone.
                    if (job.at("progress").get<int>() == 100) {
                        if (poller == 0) {
                            last[*it] = job;
                        }
                        // Erasing gives the next iterator, so the loop steps forward by itself
                        // only in the other branch.
                        it = open.erase(it);
                    }
                    else {
                        ++it;
                    }
                }
                std::this_thread::sleep_for(5ms);
            }
            EXPECT_TRUE(open.empty()) << "jobs left unfinished";
            ++ended;
        });
    }
    pollers.clear();
    running = false;
    opener.join();
    ASSERT_EQ(ended, 2);

    for (std::size_t i = 0; i < ids.size(); ++i) {
        const auto& job = last[i];
        EXPECT_EQ(job.value("status", ""), "done") << job.dump();
        EXPECT_TRUE(fs::is_regular_file(job.value("path", ""))) << job.dump();
    }
}

} // namespace
} // namespace orv
