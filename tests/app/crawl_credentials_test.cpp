// A crawl started at an address that carries a user name and password, against
// a loopback site behind HTTP Basic authentication, through the harness: the
// log, the crawl file and the exports never hold the login, and the crawl file
// opens again.
#include "tests/app/harness_process.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/site_server.h"
#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using orv::test::Harness;
using orv::test::portOf;

// Both values hold only letters, digits and hyphens, so they stand in a URL without
// percent-encoding, and JSON or XML escaping leaves them as they are. That is why a plain
// substring search is enough in loginIn.
constexpr std::string_view kUser = "crawl-user";
constexpr std::string_view kPassword = "pw-Secret-42";

// Polls up to 600 times with 50 ms between tries, so it waits about 30 seconds plus the time of
// the requests. It returns the last body read even when the crawl has not ended, and an empty
// string when the first request gets no reply, so the caller has to check the text for the done
// flag.
std::string crawlEnded(httplib::Client& client)
{
    std::string progress;
    for (int i = 0; i < 600; ++i) {
        auto reply = client.Get("/api/progress");
        if (!reply) {
            break;
        }
        progress = reply->body;
        // The flags are matched as raw text, with no space after the colon, and both must stand in
        // the same reply before the wait ends.
        if (progress.find("\"done\":true") != std::string::npos &&
            progress.find("\"crawling\":false") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    return progress;
}

// Where a text holds the user name or the password, in the clear or as a JSON
// or XML writer could have escaped them; empty when it holds neither.
std::string loginIn(std::string_view text)
{
    for (std::string_view secret : {kUser, kPassword}) {
        if (text.find(secret) != std::string_view::npos) {
            return std::string(secret);
        }
    }
    return {};
}

// Every file of the folder, a package's entries each on their own.
void expectNoLoginInFiles(const std::filesystem::path& folder)
{
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (!entry.is_regular_file()) {
            continue;
        }
        const std::string bytes = orv::test::readFile(entry.path());
        EXPECT_EQ(loginIn(bytes), "") << entry.path();
        const std::string extension = entry.path().extension().string();
        // These packages are zip files whose entries may be compressed, so a search of the raw
        // bytes could miss text that stands in a part.
        if (extension == ".xlsx" || extension == ".docx") {
            std::string error;
            for (const auto& part : orv::test::readZipEntries(bytes, error)) {
                EXPECT_EQ(loginIn(part.data), "") << entry.path() << " " << part.name;
            }
            // An unreadable package may give no parts to search, and the loop above would then
            // pass without having looked at anything.
            EXPECT_EQ(error, "") << entry.path();
        }
    }
}

TEST(CrawlCredentials, NoLoginFromTheStartAddressReachesTheLogTheCrawlFileOrTheExports)
{
    orv::test::SiteServer site;
    site.route("/", {.body = "<html><head><title>Home</title></head><body><a href=\"/a\">a</a></body></html>"});
    site.route("/a", {.body = "<html><head><title>A</title></head><body><a href=\"/\">home</a></body></html>"});
    site.requireBasicAuth(std::string(kUser), std::string(kPassword));
    // Ends in a slash, so appending "a" to it below gives the address of the second page, again
    // with the login in it.
    const std::string start =
        "http://" + std::string(kUser) + ":" + std::string(kPassword) + "@127.0.0.1:" + std::to_string(site.port()) + "/";

    orv::test::SandboxDir sandbox;
    // Declared after the site and the sandbox, so it is destroyed before them, on an early return
    // from a failed assertion too.
    Harness harness(sandbox / "audits");
    ASSERT_TRUE(harness.started());
    const int port = portOf(harness.firstLine(10s));
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20s);

    // The login goes in through both settings that take addresses: once in url and once in each of
    // the two lines of urlList.
    const nlohmann::json settings = {{"url", start},
                                     {"urlList", start + "a\n" + start},
                                     {"workers", 2},
                                     {"timeoutSec", 5}};
    auto started = client.Post("/api/start", settings.dump(), "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->body, "{\"ok\":true}\n");
    const std::string progress = crawlEnded(client);
    ASSERT_NE(progress.find("\"done\":true"), std::string::npos) << progress;

    auto logs = client.Get("/api/logs");
    ASSERT_TRUE(logs);
    EXPECT_EQ(loginIn(logs->body), "") << logs->body;
    auto rows = client.Get("/api/data");
    ASSERT_TRUE(rows);
    // An empty table would pass every search for the login, so this checks that the home page has
    // a row, under its address without the login.
    EXPECT_NE(rows->body.find(site.url("/")), std::string::npos) << rows->body;

    auto saved = client.Get("/api/save/crawl");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    for (const char* route : {"/api/save/csv", "/api/save/xlsx", "/api/export/json", "/api/save/tabcsv?tab=links",
                              "/api/save/tabcsv?tab=issues", "/api/save/report"}) {
        auto exported = client.Get(route);
        ASSERT_TRUE(exported) << route;
        EXPECT_EQ(loginIn(exported->body), "") << route;
    }
    // Runs after the save and export requests, so that the files they leave in the folder are
    // searched too.
    expectNoLoginInFiles(sandbox / "audits");

    std::filesystem::path crawlFile;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "audits")) {
        if (entry.path().filename().string().ends_with(".wrcrawl.json")) {
            crawlFile = entry.path();
        }
    }
    ASSERT_FALSE(crawlFile.empty());
    const nlohmann::json file = nlohmann::json::parse(orv::test::readFile(crawlFile));
    EXPECT_EQ(file["settings"]["url"], site.url("/"));
    // The list keeps its order and its line break, /a first and then /, with only the login gone
    // from each address.
    EXPECT_EQ(file["settings"]["urlList"], site.url("/a") + "\n" + site.url("/"));

    auto opened = client.Get("/api/open/crawl?path=" + httplib::detail::encode_query_param(crawlFile.string()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200) << opened->body;
    auto reopenedRows = client.Get("/api/data");
    ASSERT_TRUE(reopenedRows);
    EXPECT_NE(reopenedRows->body.find(site.url("/")), std::string::npos) << reopenedRows->body;
    EXPECT_EQ(harness.terminate(10s), 0);
}

} // namespace
