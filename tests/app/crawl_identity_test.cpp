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
// Every reply and file that lists links or counts them is pinned the same way:
// the link table's pages under a few queries, the inlink routes, the page
// tables with their inlink counts, the issue tables drawn from the links, the
// light report, the links CSV and the workbook's sheets of links and counts. How
// the store groups link records must never show in any of them.
//
// To make the references again after a change that is meant to alter a reply:
//   ORV_WRITE_REFERENCES=1 build/dev/tests/app/orv_app_identity_tests
#include "tests/app/harness_process.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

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

// `text` as one query value: everything but unreserved characters escaped.
std::string queryEscaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if ((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~') {
            out += c;
        }
        else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 15];
        }
    }
    return out;
}

// A fixture crawl's harness and the ports to mask in what it answers.
struct Crawled {
    httplib::Client& client;
    std::string origin;
    int sitePort = 0;
    int port = 0;

    std::string mask(std::string text) const { return masked(std::move(text), sitePort, port); }
};

// The replies to `paths`, one after another, each under its request and status.
// "{site}" in a path stands for the site's origin as a query value, so the
// reference names the request without its port.
std::string repliesTo(const Crawled& crawl, const std::vector<std::string>& paths)
{
    const std::string site = queryEscaped(crawl.origin);
    std::string out;
    for (const std::string& shown : paths) {
        std::string path = shown;
        for (std::size_t at = path.find("{site}"); at != std::string::npos; at = path.find("{site}", at)) {
            path.replace(at, 6, site);
        }
        auto reply = crawl.client.Get(path);
        out += "GET " + shown + "\n";
        if (!reply) {
            ADD_FAILURE() << "no reply to " << path;
            out += "no reply\n\n";
            continue;
        }
        out += std::to_string(reply->status) + "\n" + crawl.mask(reply->body) + "\n\n";
    }
    return out;
}

// The file a save route wrote, and the count of rows its reply gave.
struct Saved {
    std::string bytes;
    std::int64_t rows = -1;
};

Saved savedFile(const Crawled& crawl, const std::string& path)
{
    auto reply = crawl.client.Get(path);
    if (!reply || reply->status != 200) {
        ADD_FAILURE() << path << ": " << (reply ? reply->body : "no reply");
        return {};
    }
    const nlohmann::json answer = nlohmann::json::parse(reply->body);
    Saved saved;
    saved.bytes = orv::test::readFile(answer.at("path").get<std::string>());
    saved.rows = answer.value("rows", std::int64_t{-1});
    EXPECT_FALSE(saved.bytes.empty()) << path;
    return saved;
}

// A CSV file (";" between quoted cells) with the cells of the columns headed
// `headers` masked: their values differ from run to run. The fixture's cells
// hold no quoted line breaks.
std::string csvWithColumnsMasked(const std::string& text, const std::vector<std::string>& headers)
{
    const auto cellsOf = [](const std::string& line) {
        std::vector<std::pair<std::size_t, std::size_t>> cells; // begin, end
        std::size_t begin = 0;
        bool quoted = false;
        for (std::size_t i = 0; i <= line.size(); ++i) {
            if (i < line.size() && line[i] == '"') {
                quoted = !quoted;
            }
            else if (i == line.size() || (line[i] == ';' && !quoted)) {
                cells.emplace_back(begin, i);
                begin = i + 1;
            }
        }
        return cells;
    };
    std::string out;
    std::vector<std::size_t> columns;
    bool first = true;
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t end = text.find('\n', from);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string line = text.substr(from, end - from);
        std::string ending;
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
            ending.insert(ending.begin(), line.back());
            line.pop_back();
        }
        const auto cells = cellsOf(line);
        if (first) {
            for (std::size_t c = 0; c < cells.size(); ++c) {
                const std::string cell = line.substr(cells[c].first, cells[c].second - cells[c].first);
                for (const std::string& header : headers) {
                    if (cell == header || cell == "\"" + header + "\"") {
                        columns.push_back(c);
                    }
                }
            }
            EXPECT_EQ(columns.size(), headers.size()) << "a column is missing";
            std::sort(columns.begin(), columns.end());
            first = false;
        }
        else {
            // From the right, so the cells to the left keep their places.
            for (auto c = columns.rbegin(); c != columns.rend(); ++c) {
                if (*c < cells.size()) {
                    line.replace(cells[*c].first, cells[*c].second - cells[*c].first, "\"MASKED\"");
                }
            }
        }
        out += line + ending;
        from = end;
    }
    return out;
}

// A worksheet part with the values of the column headed `header` masked.
std::string sheetWithColumnMasked(const std::string& xml, const std::string& header)
{
    static const std::regex headerCell(R"re(<c r="([A-Z]+)1"[^>]*>(?:<is><t[^>]*>([^<]*)</t></is>|<v>([^<]*)</v>))re");
    std::string column;
    for (auto it = std::sregex_iterator(xml.begin(), xml.end(), headerCell); it != std::sregex_iterator(); ++it) {
        if ((*it)[2] == header || (*it)[3] == header) {
            column = (*it)[1];
        }
    }
    EXPECT_FALSE(column.empty()) << "no column " << header;
    if (column.empty()) {
        return xml;
    }
    // Rows below the header; a cell written empty has no value to mask.
    const std::regex cell("(<c r=\"" + column + "([2-9]|[1-9][0-9]+)\"(?:[^>]*[^/>])?>)(.*?)(</c>)");
    return std::regex_replace(xml, cell, "$1MASKED$4");
}

// The workbook's worksheet parts by sheet name, in workbook order.
std::vector<std::pair<std::string, std::string>> workbookSheets(const std::string& bytes)
{
    std::string error;
    const std::vector<orv::test::ZipEntryRead> entries = orv::test::readZipEntries(bytes, error);
    EXPECT_TRUE(error.empty()) << error;
    const auto part = [&](const std::string& name) {
        for (const orv::test::ZipEntryRead& entry : entries) {
            if (entry.name == name) {
                return entry.data;
            }
        }
        ADD_FAILURE() << "no part " << name;
        return std::string();
    };
    const std::string workbook = part("xl/workbook.xml");
    static const std::regex sheet(R"re(<sheet name="([^"]*)")re");
    std::vector<std::pair<std::string, std::string>> sheets;
    for (auto it = std::sregex_iterator(workbook.begin(), workbook.end(), sheet); it != std::sregex_iterator(); ++it) {
        sheets.emplace_back((*it)[1], part("xl/worksheets/sheet" + std::to_string(sheets.size() + 1) + ".xml"));
    }
    return sheets;
}

// Every reply and file that lists links or counts them against its reference.
// Called on the crawl and again on the crawl file opened, with the same references.
void expectLinkListings(const Crawled& crawl)
{
    expectReference("links_pages.txt", repliesTo(crawl, {
                                                            "/api/links",
                                                            "/api/links?limit=10",
                                                            "/api/links?limit=10&offset=10",
                                                            "/api/links?limit=10&offset=30",
                                                            "/api/links?offset=100",
                                                            "/api/links?sort=target_status:desc&limit=15",
                                                            "/api/links?sort=anchor&limit=15",
                                                            "/api/links?sort=source:desc&limit=12&offset=6",
                                                            "/api/links?filter=external",
                                                            "/api/links?filter=hreflang",
                                                            "/api/links?filter=internal&limit=10&offset=20",
                                                            "/api/links?q=blog&sort=type",
                                                            "/api/links?q={site}%2Fabout&limit=1000&offset=0"
                                                            "&filter=all&sort=",
                                                            "/api/table?tab=links&limit=5&offset=5&sort=type:desc",
                                                        }));
    expectReference("inlinks.txt", repliesTo(crawl, {
                                                        "/api/inlinks?url={site}%2F",
                                                        "/api/inlinks?url={site}%2Fabout",
                                                        "/api/inlinks?url={site}%2Fmissing",
                                                        "/api/inlinks?url={site}%2Fold",
                                                        "/api/inlinks?url={site}%2Fnowhere",
                                                        "/api/inlinks",
                                                        "/api/table?tab=internal",
                                                        "/api/table?tab=internal&sort=inlinks_count:desc&limit=5",
                                                        "/api/table?tab=internal&limit=5&offset=5",
                                                        "/api/table?tab=errors",
                                                        "/api/data?tab=errors",
                                                    }));
    expectReference("chains.txt", repliesTo(crawl, {
                                                       "/api/chains?type=redirect",
                                                       "/api/chains?type=canonical",
                                                       "/api/chains?type=hreflang",
                                                       "/api/chains?type=sitemap",
                                                       "/api/table?tab=hreflang-issues&limit=1&offset=1",
                                                   }));
    auto light = crawl.client.Get("/api/fullreport?light=1");
    ASSERT_TRUE(light);
    ASSERT_EQ(light->status, 200);
    expectReference("fullreport_light.json", crawl.mask(light->body));

    const Saved links = savedFile(crawl, "/api/save/tabcsv?tab=links");
    EXPECT_EQ(links.rows, 37);
    expectReference("links.csv", crawl.mask(links.bytes));
    const Saved internal = savedFile(crawl, "/api/save/tabcsv?tab=internal");
    expectReference("internal.csv", csvWithColumnsMasked(crawl.mask(internal.bytes), {"Load ms", "Content Hash"}));

    const Saved workbook = savedFile(crawl, "/api/save/xlsx");
    const auto sheets = workbookSheets(workbook.bytes);
    const auto sheetNamed = [&](const std::string& name) {
        for (const auto& [sheetName, xml] : sheets) {
            if (sheetName == name) {
                return xml;
            }
        }
        ADD_FAILURE() << "no sheet " << name;
        return std::string();
    };
    expectReference("workbook_summary.xml", crawl.mask(sheetNamed("Summary")));
    expectReference("workbook_internal.xml", sheetWithColumnMasked(crawl.mask(sheetNamed("Internal")), "Load ms"));
    expectReference("workbook_links.xml", crawl.mask(sheetNamed("Links")));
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

    const Crawled crawl{client, origin, sitePort, port};
    {
        SCOPED_TRACE("the crawl");
        expectLinkListings(crawl);
    }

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
    {
        SCOPED_TRACE("the crawl file opened");
        expectLinkListings(crawl);
    }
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
