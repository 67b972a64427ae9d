// The loopback harness as a separate process: port pick-up from its first line,
// the handler tree over real HTTP, the event stream, and a clean stop on SIGTERM.
#include "tests/app/harness_process.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/site_server.h"
#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <set>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Runs the real harness program once per test and judges it from outside, over HTTP and through
// the files it leaves. Each test makes a sandbox folder, starts a Harness on it, reads the port
// from the first output line, sends requests and expects exit status 0 after SIGTERM. The crawl
// tests also run a site server in the test process, post its address to /api/start and poll
// /api/progress until the crawl has ended, since the start reply comes before the result. Only
// then do they look at tables, logs, exports and saved files, all of which depend on a finished
// crawl.
extern char** environ;

namespace {

using namespace std::chrono_literals;
using orv::test::crawlEnded;
using orv::test::Harness;
using orv::test::portOf;

// Checks exact replies first, then stops the process while an event stream is still open, so the
// exit status also covers a shutdown with a connected client.
TEST(OrvantaHarness, ServesTheHandlerTreeAndStopsCleanly)
{
    // Declared before the harness, so it is destroyed after it: the process is gone by the time
    // the sandbox's destructor runs, also when an ASSERT leaves the test early.
    orv::test::SandboxDir sandbox;
    Harness harness(sandbox / "audits");
    ASSERT_TRUE(harness.started());
    const std::string line = harness.firstLine(orv::test::kProcessWait);
    const int port = portOf(line);
    ASSERT_GT(port, 0) << line;

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5s);
    client.set_connection_timeout(5s);

    auto progress = client.Get("/api/progress");
    ASSERT_TRUE(progress);
    EXPECT_EQ(progress->status, 200);
    EXPECT_EQ(progress->get_header_value("Content-Type"), "application/json");
    EXPECT_EQ(progress->get_header_value("Access-Control-Allow-Origin"), "*");
    // Compared as whole text, so the order of the keys, the null and the closing newline are all
    // part of what is checked.
    EXPECT_EQ(progress->body, R"({"crawling":false,"done":false,"doneData":null,"errors":0,"ext":0,"msg":"","total":0})"
                              "\n");

    // A reply with neither status nor body goes out as the window delivers it.
    auto options = client.Options("/api/progress");
    ASSERT_TRUE(options);
    EXPECT_EQ(options->status, 501);

    auto missing = client.Get("/assets/icons/");
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->status, 404);
    EXPECT_EQ(missing->body, "404 page not found\n");

    // The stream sends its init frame at once and stays open until the harness stops.
    std::string received;
    // The one value both threads touch while the stream runs. The text itself is read here only
    // after the join, so it needs no lock.
    std::atomic<bool> sawInit = false;
    // Declared after the text and the flag it captures by reference, so its joining destructor
    // runs before they go away.
    std::jthread stream([&] {
        httplib::Client sse("127.0.0.1", port);
        sse.set_read_timeout(10s);
        auto reply = sse.Get("/sse", [&](const char* data, std::size_t length) {
            received.append(data, length);
            // A frame may arrive in several pieces, so the blank line that ends it is looked for
            // in everything received so far, not in the latest piece.
            if (received.find("\n\n") != std::string::npos) {
                sawInit = true;
            }
            // Returning false would make the client cancel the request, and the harness would then
            // be stopped without an open stream.
            return true;
        });
        (void)reply;
    });
    // Waits at most 5 seconds and asserts nothing itself; if the frame never came, the comparison
    // of the received text below fails.
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!sawInit && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(10ms);
    }
    // Has to come before the join: the stream's request returns when the harness closes the
    // connection, and joining first would hold the test until the read timeout.
    EXPECT_EQ(harness.terminate(orv::test::kProcessWait), 0);
    stream.join();
    // Equality rather than a search, so a second frame or a stray byte before the stop fails the
    // test as well.
    EXPECT_EQ(received, "event: init\ndata: "
                        R"({"crawling":false,"descDupes":0,"errors":0,"external":0,"internal":0,"titleDupes":0})"
                        "\n\n");
}

// With --launch-log, every launch becomes one JSON line of its argv and nothing
// is started, also when launches race.
TEST(OrvantaHarness, LaunchLogRecordsEveryLaunchAsOneLine)
{
    orv::test::SandboxDir sandbox;
    const std::filesystem::path log = sandbox / "launches.log";
    Harness harness(sandbox / "audits", {"--launch-log", log.string()});
    ASSERT_TRUE(harness.started());
    const int port = portOf(harness.firstLine(orv::test::kProcessWait));
    ASSERT_GT(port, 0);

    // Holds an ampersand and percent escapes on purpose. Encoded as a parameter, %22 travels as
    // %2522 and must be logged as %22 again; decoding twice would turn it into a quote, and an
    // unescaped & would cut the address off at a=1.
    const std::string tricky = "https://ex.test/?a=1&b=%22x%22%7Cy";
    {
        // The block's end joins all four callers, so their lines are in the log before the folder
        // request below adds the fifth.
        std::vector<std::jthread> callers;
        for (int i = 0; i < 4; ++i) {
            callers.emplace_back([&] {
                httplib::Client c("127.0.0.1", port);
                c.set_read_timeout(5s);
                auto reply = c.Get("/api/open/url?url=" + httplib::detail::encode_query_param(tricky));
                EXPECT_TRUE(reply && reply->status == 200);
            });
        }
    }
    httplib::Client client("127.0.0.1", port);
    auto folder = client.Get("/api/open/folder");
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->body, "{\"ok\":true}\n");
    // The log is read only after the process has exited, so no launch can still be writing to it.
    EXPECT_EQ(harness.terminate(orv::test::kProcessWait), 0);

    std::ifstream in(log);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(in, line);) {
        // Parsing throws on a line that is cut short or mixed with another, which fails the test;
        // this is how interleaved writes of racing launches would show.
        lines.push_back(nlohmann::json::parse(line).get<std::vector<std::string>>());
    }
    ASSERT_EQ(lines.size(), 5u);
    // The four racing launches carry the same address, so the order they were logged in does not
    // matter.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(lines[i], (std::vector<std::string>{"<default>", tricky}));
    }
    EXPECT_EQ(lines[4], (std::vector<std::string>{"<default>", "file://" + (sandbox / "audits").string()}));
    EXPECT_TRUE(std::filesystem::is_directory(sandbox / "audits"));
}

} // namespace

namespace crawl {

// Inserts the addresses as they stand, so pass only ones that need no HTML escaping. An empty list
// gives a page without links, and all pages share the title T.
std::string pageWith(const std::vector<std::string>& hrefs)
{
    std::string html = "<html><head><title>T</title></head><body>";
    for (const std::string& href : hrefs) {
        html += "<a href=\"" + href + "\">x</a>";
    }
    return html + "</body></html>";
}

// A crawl posted to the harness runs to "done", and of two racing starts
// exactly one is admitted.
TEST(OrvantaHarness, CrawlsALoopbackSiteToDone)
{
    orv::test::SiteServer site;
    std::vector<std::string> links;
    for (int i = 0; i < 30; ++i) {
        links.push_back("/p" + std::to_string(i));
        // Each page links to the root and to its successor, with the last one wrapping round: for
        // i = 29, (29 + 1) % 30 leads back to /p0. The crawler thus meets every page repeatedly
        // and must count it once.
        site.route(links.back(), {.body = pageWith({"/", "/p" + std::to_string((i + 1) % 30)})});
    }
    links.push_back("/gone");
    links.push_back("/old");
    site.route("/", {.body = pageWith(links)});
    // No page links to /older, so it can be found only by following this redirect; /old to /older
    // to /p1 makes a chain of two hops.
    site.route("/old", orv::test::SiteReply{.status = 301, .headers = {{"Location", "/older"}}});
    site.route("/older", orv::test::SiteReply{.status = 301, .headers = {{"Location", "/p1"}}});
    site.route("/gone", orv::test::SiteReply{.status = 404});

    orv::test::SandboxDir sandbox;
    Harness harness(sandbox / "audits");
    ASSERT_TRUE(harness.started());
    const int port = portOf(harness.firstLine(orv::test::kProcessWait));
    ASSERT_GT(port, 0);

    // The raw pieces end and begin inside the JSON quotes, so the origin lands between them as the
    // value of "url".
    const std::string body = R"({"url":")" + site.origin() + R"(","workers":4,"timeoutSec":5})";
    // Each thread writes its own element, and the block below joins both before either is read, so
    // no lock is needed.
    std::string answers[2];
    {
        std::jthread first([&] {
            httplib::Client c("127.0.0.1", port);
            answers[0] = c.Post("/api/start", body, "application/json")->body;
        });
        std::jthread second([&] {
            httplib::Client c("127.0.0.1", port);
            answers[1] = c.Post("/api/start", body, "application/json")->body;
        });
    }
    // Either request may win the race, so the answers are compared without regard to their order.
    std::multiset<std::string> got(std::begin(answers), std::end(answers));
    std::multiset<std::string> expected = {"{\"ok\":true}\n", "{\"error\":\"already crawling\"}\n"};
    // Both can only be ok when the first crawl ended before the second start.
    EXPECT_TRUE(got == expected || got.count("{\"ok\":true}\n") == 2) << answers[0] << answers[1];

    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5s);
    std::string progress;
    // Up to 600 rounds with 50 ms pauses, about 30 seconds of waiting. Running out is not an error
    // here; the checks on the counts then fail and print the last record.
    for (int i = 0; i < 600; ++i) {
        auto reply = client.Get("/api/progress");
        ASSERT_TRUE(reply);
        progress = reply->body;
        // Both flags are needed: a harness that has not crawled yet also reports "crawling":false,
        // but with "done":false.
        if (progress.find("\"done\":true") != std::string::npos &&
            progress.find("\"crawling\":false") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    // 34 is the root, the 30 numbered pages, /gone, /old and /older. The redirect's target /p1 is
    // already among them.
    EXPECT_NE(progress.find("\"total\":34"), std::string::npos) << progress << answers[0] << answers[1];
    // Only /gone counts as an error; the two redirects do not.
    EXPECT_NE(progress.find("\"errors\":1"), std::string::npos) << progress;

    auto errors = client.Get("/api/data?tab=errors");
    ASSERT_TRUE(errors);
    EXPECT_NE(errors->body.find(site.url("/gone")), std::string::npos);
    auto logs = client.Get("/api/logs");
    ASSERT_TRUE(logs);
    EXPECT_NE(logs->body.find("HTTP 404  " + site.url("/gone")), std::string::npos) << logs->body;

    // The end of the crawl derived the issue tables and the issues library.
    auto chains = client.Get("/api/chains?type=redirect");
    ASSERT_TRUE(chains);
    EXPECT_NE(chains->body.find(site.url("/old")), std::string::npos) << chains->body;
    auto issues = client.Get("/api/issues");
    ASSERT_TRUE(issues);
    EXPECT_NE(issues->body.find(site.url("/gone")), std::string::npos) << issues->body;
    EXPECT_EQ(harness.terminate(orv::test::kProcessWait), 0);
}

// Posts a crawl of the site at `origin` and waits for its end: the progress
// record then, or the answer of a start that was refused.
std::string crawlSite(httplib::Client& client, const std::string& origin)
{
    auto started =
        client.Post("/api/start", R"({"url":")" + origin + R"(","workers":2,"timeoutSec":5})", "application/json");
    // A failed request and a refusal both return text without the counts, so the caller's check on
    // "total" fails and prints the reason instead of waiting for a crawl that never began.
    if (!started || started->body != "{\"ok\":true}\n") {
        return started ? started->body : "no answer to the start";
    }
    return crawlEnded(client);
}

// Looks at the folder itself, not below it, and in no particular order, so rely on the number
// found or on a single match. A missing folder throws.
std::vector<std::filesystem::path> flatWorkbooks(const std::filesystem::path& audits)
{
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(audits)) {
        if (entry.path().filename().string().ends_with("_full.xlsx")) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// A crawl that found pages leaves the flat workbook of them in the audits
// folder; a crawl that found none (robots.txt shuts the whole site) leaves none.
TEST(OrvantaHarness, ACrawlLeavesTheFlatWorkbookOfItsPages)
{
    orv::test::SiteServer site;
    // Five internal addresses in all: the root and its four links. The redirect from /old ends at
    // /a, which is already counted.
    site.route("/", {.body = pageWith({"/a", "/b", "/gone", "/old"})});
    site.route("/a", {.body = pageWith({"/", "/b"})});
    site.route("/b", {.body = pageWith({"/a"})});
    site.route("/gone", orv::test::SiteReply{.status = 404});
    site.route("/old", orv::test::SiteReply{.status = 301, .headers = {{"Location", "/a"}}});
    orv::test::SiteServer shut;
    shut.route("/robots.txt",
               orv::test::SiteReply{.body = "User-agent: *\nDisallow: /\n", .contentType = "text/plain"});
    // The root would answer with a page, so an empty crawl of this site is down to robots.txt and
    // not to a missing route.
    shut.route("/", {.body = pageWith({"/a"})});

    orv::test::SandboxDir sandbox;
    Harness harness(sandbox / "audits");
    ASSERT_TRUE(harness.started());
    const int port = portOf(harness.firstLine(orv::test::kProcessWait));
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(5s);

    const std::string progress = crawlSite(client, site.origin());
    ASSERT_NE(progress.find("\"total\":5"), std::string::npos) << progress;

    // Read with no further wait, so the workbook has to be in place by the time the progress
    // record says the crawl is done.
    const auto books = flatWorkbooks(sandbox / "audits");
    ASSERT_EQ(books.size(), 1u);
    EXPECT_TRUE(books[0].filename().string().starts_with("127.0.0.1_")) << books[0];
    std::string error;
    const auto entries = orv::test::readZipEntries(orv::test::readFile(books[0]), error);
    ASSERT_EQ(error, "");
    std::string sheet;
    // If the package has no such entry the text stays empty, and the row count of 0 fails below.
    for (const auto& entry : entries) {
        if (entry.name == "xl/worksheets/sheet1.xml") {
            sheet = entry.data;
        }
    }
    std::size_t rows = 0;
    // The space after the tag name keeps the search to row elements with attributes and away from
    // longer names; stepping on by one finds the next.
    for (std::size_t at = sheet.find("<row "); at != std::string::npos; at = sheet.find("<row ", at + 1)) {
        ++rows;
    }
    EXPECT_EQ(rows, 6u) << "the header and one row per internal page";
    // The closing tag matters: the root's address is the beginning of all the others, so without
    // it any row would satisfy the check for "/".
    for (const char* path : {"/", "/a", "/b", "/gone", "/old"}) {
        EXPECT_NE(sheet.find("<t>" + site.url(path) + "</t>"), std::string::npos) << path;
    }

    // Posted directly because crawlSite does not send respectRobots, which this crawl depends on.
    auto started = client.Post("/api/start",
                               R"({"url":")" + shut.origin() + R"(","workers":2,"timeoutSec":5,"respectRobots":true})",
                               "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->body, "{\"ok\":true}\n");
    const std::string none = crawlEnded(client);
    ASSERT_NE(none.find("\"total\":0"), std::string::npos) << none;
    // The one workbook still there is that of the first crawl, in the same folder.
    EXPECT_EQ(flatWorkbooks(sandbox / "audits").size(), 1u) << "no workbook for a crawl without pages";
    EXPECT_EQ(harness.terminate(orv::test::kProcessWait), 0);
}

// The workbook download is the one reply that names its length and is sent
// from a producer: it goes out whole with that length, again on a second
// request, and the harness goes on answering.
TEST(OrvantaHarness, TheWorkbookDownloadGoesOutWithItsLengthAndTheHarnessGoesOn)
{
    orv::test::SiteServer site;
    site.route("/", {.body = pageWith({"/a", "/b"})});
    site.route("/a", {.body = pageWith({"/", "/b"})});
    site.route("/b", {.body = pageWith({"/a"})});

    orv::test::SandboxDir sandbox;
    Harness harness(sandbox / "audits");
    ASSERT_TRUE(harness.started());
    const int port = portOf(harness.firstLine(orv::test::kProcessWait));
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(30s);

    const std::string progress = crawlSite(client, site.origin());
    ASSERT_NE(progress.find("\"total\":3"), std::string::npos) << progress;

    // The second round shows that the first download left nothing behind that keeps the workbook
    // from being produced again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("download " + std::to_string(round + 1));
        auto download = client.Get("/api/export/xlsx");
        ASSERT_TRUE(download) << httplib::to_string(download.error());
        EXPECT_EQ(download->status, 200);
        EXPECT_EQ(download->get_header_value("Content-Type"),
                  "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
        EXPECT_EQ(download->get_header_value("Content-Disposition"), "attachment; filename=\"127.0.0.1_full.xlsx\"");
        // An absent header reads as empty text, so this rules out a chunked reply, which would
        // carry no length.
        EXPECT_EQ(download->get_header_value("Transfer-Encoding"), "");
        // Compares the announced length with the bytes that arrived, so a body cut short or padded
        // is caught.
        EXPECT_EQ(download->get_header_value("Content-Length"), std::to_string(download->body.size()));
        std::string error;
        const auto entries = orv::test::readZipEntries(download->body, error);
        EXPECT_EQ(error, "");
        bool named = false;
        for (const auto& entry : entries) {
            // Any entry of the package will do, as the test does not depend on which part holds
            // the addresses.
            named = named || entry.data.find(site.url("/b")) != std::string::npos;
        }
        EXPECT_TRUE(named) << "the workbook names the crawled pages";
    }

    auto after = client.Get("/api/progress");
    ASSERT_TRUE(after) << "the harness no longer answers";
    EXPECT_NE(after->body.find("\"crawling\":false"), std::string::npos) << after->body;
    EXPECT_EQ(harness.terminate(orv::test::kProcessWait), 0) << "the harness did not end cleanly";
}

// A crawl started at an address that carries a user name and password, against
// a loopback site behind HTTP Basic authentication: the log, the crawl file and
// the exports never hold the login, and the crawl file opens again.
constexpr std::string_view kUser = "crawl-user";
// Like the user name, made only of letters, digits and hyphens, which address, JSON and XML
// writers can leave unescaped. That is why both can be joined into the start address directly and
// found again by a plain search.
constexpr std::string_view kPassword = "pw-Secret-42";

// Where a text holds the user name or the password, in the clear or as a JSON
// or XML writer could have escaped them; empty when it holds neither.
std::string loginIn(std::string_view text)
{
    // Hands back the value it found, so a failing comparison with empty text shows which one
    // leaked. The user name is looked for first and is the one reported when both are present.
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
        // Entries of these packages are normally compressed, so a search of the raw bytes would
        // miss text inside them; they are unpacked and searched one by one.
        if (extension == ".xlsx" || extension == ".docx") {
            std::string error;
            for (const auto& part : orv::test::readZipEntries(bytes, error)) {
                EXPECT_EQ(loginIn(part.data), "") << entry.path() << " " << part.name;
            }
            // Without this check a package that cannot be read would yield no entries and pass
            // unnoticed.
            EXPECT_EQ(error, "") << entry.path();
        }
    }
}

// Crawls with a login in the start address, then searches the log, the export replies and each
// file in the audits folder for it. The saved crawl file must keep the addresses without the login
// and still open.
TEST(CrawlCredentials, NoLoginFromTheStartAddressReachesTheLogTheCrawlFileOrTheExports)
{
    orv::test::SiteServer site;
    site.route("/", {.body = "<html><head><title>Home</title></head><body><a href=\"/a\">a</a></body></html>"});
    site.route("/a", {.body = "<html><head><title>A</title></head><body><a href=\"/\">home</a></body></html>"});
    site.requireBasicAuth(std::string(kUser), std::string(kPassword));
    // Ends in a slash, so adding "a" below gives the address of /a with the same login.
    const std::string start = "http://" + std::string(kUser) + ":" + std::string(kPassword) +
                              "@127.0.0.1:" + std::to_string(site.port()) + "/";

    orv::test::SandboxDir sandbox;
    Harness harness(sandbox / "audits");
    ASSERT_TRUE(harness.started());
    const int port = portOf(harness.firstLine(10s));
    ASSERT_GT(port, 0);
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(20s);

    // The login goes in by two ways, the start address and each line of the address list. Building
    // the body as JSON also escapes the line break between the two entries.
    const nlohmann::json settings = {
        {"url", start}, {"urlList", start + "a\n" + start}, {"workers", 2}, {"timeoutSec", 5}};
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
    EXPECT_NE(rows->body.find(site.url("/")), std::string::npos) << rows->body;

    // Saved before the folder is searched, so the crawl file is among the files checked and can be
    // opened again below.
    auto saved = client.Get("/api/save/crawl");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    for (const char* route : {"/api/save/csv", "/api/save/xlsx", "/api/export/json", "/api/save/tabcsv?tab=links",
                              "/api/save/tabcsv?tab=issues", "/api/save/report"}) {
        auto exported = client.Get(route);
        ASSERT_TRUE(exported) << route;
        EXPECT_EQ(loginIn(exported->body), "") << route;
    }
    // Comes after the save and export requests so that files they leave in the folder are searched
    // too.
    expectNoLoginInFiles(sandbox / "audits");

    std::filesystem::path crawlFile;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox / "audits")) {
        if (entry.path().filename().string().ends_with(".wrcrawl.json")) {
            crawlFile = entry.path();
        }
    }
    // Stops here when no crawl file was written, rather than trying to read and parse an empty
    // path.
    ASSERT_FALSE(crawlFile.empty());
    const nlohmann::json file = nlohmann::json::parse(orv::test::readFile(crawlFile));
    // The settings must be cleaned, not dropped: both addresses stay usable, and the list keeps
    // its order with /a before the root.
    EXPECT_EQ(file["settings"]["url"], site.url("/"));
    EXPECT_EQ(file["settings"]["urlList"], site.url("/a") + "\n" + site.url("/"));

    // The path is encoded as a parameter value so that separators or other special characters in
    // the sandbox's path survive the query string.
    auto opened = client.Get("/api/open/crawl?path=" + httplib::detail::encode_query_param(crawlFile.string()));
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->status, 200) << opened->body;
    auto reopenedRows = client.Get("/api/data");
    ASSERT_TRUE(reopenedRows);
    EXPECT_NE(reopenedRows->body.find(site.url("/")), std::string::npos) << reopenedRows->body;
    EXPECT_EQ(harness.terminate(10s), 0);
}

} // namespace crawl
