// A crawl of the fixture site through the harness answers /api/data and
// /api/fullreport and writes its crawl file byte for byte as the stored
// references do, and so does the crawl file opened again; the two files
// compare as the stored comparison says. The references pin what readers get, so a change to how the
// store holds an audit in memory cannot slip a changed byte past them.
//
// What legitimately differs between two runs is masked first: the ports the
// site and the harness got, the times (load times, dates) and the content
// hashes of pages whose bodies name the site's origin.
//
// To make the references again after a change that is meant to alter a reply:
//   ORV_WRITE_REFERENCES=1 build/dev/tests/app/orv_app_identity_tests
#include "tests/app/harness_process.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orv::test::Harness;
using orv::test::portOf;

const std::filesystem::path kReferences = ORV_IDENTITY_REFERENCES;

// The fixture site's origin, read from its first line; empty when it never came up.
std::string siteOrigin(const std::filesystem::path& out)
{
    const auto until = std::chrono::steady_clock::now() + orv::test::kProcessWait;
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = orv::test::readFile(out);
        const std::size_t end = text.find('\n');
        if (end != std::string::npos) {
            const std::string prefix = "listening ";
            std::string origin = text.substr(prefix.size(), end - prefix.size());
            while (!origin.empty() && origin.back() == '/') {
                origin.pop_back();
            }
            return origin;
        }
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

std::string masked(std::string text, int sitePort, int harnessPort)
{
    const auto replaceAll = [&](const std::string& from, const std::string& to) {
        for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    };
    replaceAll(":" + std::to_string(sitePort), ":SITE");
    replaceAll(":" + std::to_string(harnessPort), ":HARNESS");
    // A page's content hash covers its body, and the fixture site writes its
    // own origin, port and all, into some bodies.
    static const std::regex varying[] = {
        std::regex(R"re(("(?:load_time|load_time_ms|mean_load_ms|LoadTime|loadTime)":\s*)-?[0-9][0-9.e+-]*)re"),
        std::regex(R"re(("content_hash":\s*")[0-9a-f]*)re"),
        std::regex(
            R"([0-9]{4}-[0-9]{2}-[0-9]{2}[T ][0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]+)?)?(Z|[+-][0-9]{2}:?[0-9]{2})?)"),
        std::regex(R"([0-9]{2}\.[0-9]{2}\.[0-9]{4}( [0-9]{2}:[0-9]{2}(:[0-9]{2})?)?)"),
        std::regex(R"((Date: )[^\\\n"]*)"),
        std::regex(R"(("\s*)[0-9]{2}:[0-9]{2}:[0-9]{2}(  ))"), // a log line's time
    };
    text = std::regex_replace(text, varying[0], "$1T");
    text = std::regex_replace(text, varying[1], "$1H");
    text = std::regex_replace(text, varying[2], "TIME");
    text = std::regex_replace(text, varying[3], "TIME");
    text = std::regex_replace(text, varying[4], "$1TIME");
    text = std::regex_replace(text, varying[5], "$1TIME$2");
    return text;
}

void expectReference(const std::string& name, const std::string& got)
{
    const std::filesystem::path file = kReferences / name;
    if (std::getenv("ORV_WRITE_REFERENCES") != nullptr) {
        std::ofstream(file, std::ios::binary) << got;
        return;
    }
    const std::string want = orv::test::readFile(file);
    ASSERT_FALSE(want.empty()) << "no reference " << file;
    if (got == want) {
        return;
    }
    std::size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at]) {
        ++at;
    }
    const std::size_t from = at > 120 ? at - 120 : 0;
    ADD_FAILURE() << name << " differs from its reference at byte " << at << " (sizes " << got.size() << " and "
                  << want.size() << ")\n got: " << got.substr(from, 240) << "\nwant: " << want.substr(from, 240);
}

TEST(CrawlIdentity, RepliesAndCrawlFileMatchTheReferences)
{
    orv::test::SandboxDir sandbox;
    orv::test::Subprocess site({ORV_FIXTURE_SITE_PATH, "--port", "0"}, {}, sandbox / "site.out", sandbox / "site.err");
    ASSERT_TRUE(site.started());
    const std::string origin = siteOrigin(sandbox / "site.out");
    ASSERT_FALSE(origin.empty()) << orv::test::readFile(sandbox / "site.err");
    const int sitePort = std::stoi(origin.substr(origin.rfind(':') + 1));

    Harness harness(sandbox / "audits");
    ASSERT_TRUE(harness.started());
    const int port = portOf(harness.firstLine(orv::test::kProcessWait));
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(60s);

    // One worker: the order of the rows is then the order of discovery.
    const std::string start =
        R"({"url":")" + origin +
        R"(/","workers":1,"timeoutSec":10,"respectRobots":true,"useSitemap":true,"collectExt":true})";
    auto started = client.Post("/api/start", start, "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->body, "{\"ok\":true}\n");
    std::string progress;
    for (int i = 0; i < 1200; ++i) {
        auto reply = client.Get("/api/progress");
        ASSERT_TRUE(reply);
        progress = reply->body;
        if (progress.find("\"done\":true") != std::string::npos &&
            progress.find("\"crawling\":false") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(progress.find("\"done\":true"), std::string::npos) << progress;

    auto data = client.Get("/api/data");
    ASSERT_TRUE(data);
    ASSERT_EQ(data->status, 200);
    expectReference("data.json", masked(data->body, sitePort, port));

    auto full = client.Get("/api/fullreport");
    ASSERT_TRUE(full);
    ASSERT_EQ(full->status, 200);
    expectReference("fullreport.json", masked(full->body, sitePort, port));

    auto saved = client.Get("/api/save/crawl");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    const nlohmann::json answer = nlohmann::json::parse(saved->body);
    const std::string file = orv::test::readFile(answer.at("path").get<std::string>());
    ASSERT_FALSE(file.empty());
    expectReference("crawl.json", masked(file, sitePort, port));

    // The file opened again: the replies the crawl gave, and a second save
    // writes the same file, so an opened audit is held as the crawl held it.
    auto opened = client.Get("/api/open/crawl");
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 200) << opened->body;
    auto openedData = client.Get("/api/data");
    ASSERT_TRUE(openedData);
    expectReference("data.json", masked(openedData->body, sitePort, port));
    auto openedFull = client.Get("/api/fullreport");
    ASSERT_TRUE(openedFull);
    expectReference("fullreport.json", masked(openedFull->body, sitePort, port));
    std::this_thread::sleep_for(10ms); // a file name of its own
    auto again = client.Get("/api/save/crawl");
    ASSERT_TRUE(again);
    ASSERT_EQ(again->status, 200) << again->body;
    const std::string second = orv::test::readFile(nlohmann::json::parse(again->body).at("path").get<std::string>());
    EXPECT_EQ(masked(second, sitePort, port), masked(file, sitePort, port));

    // The two files compared: the same pages and issues, so nothing changed.
    auto compared = client.Get("/api/compare/latest");
    ASSERT_TRUE(compared);
    ASSERT_EQ(compared->status, 200) << compared->body;
    nlohmann::json comparison = nlohmann::json::parse(compared->body);
    ASSERT_TRUE(comparison.contains("compare")) << compared->body;
    for (const char* key : {"left_file", "right_file", "created_at"}) { // the files' names hold their times
        ASSERT_TRUE(comparison["compare"].contains(key)) << key;
        comparison["compare"][key] = "MASKED";
    }
    expectReference("compare.json", masked(comparison.dump(1), sitePort, port));

    EXPECT_EQ(harness.terminate(orv::test::kProcessWait), 0);
}

} // namespace
