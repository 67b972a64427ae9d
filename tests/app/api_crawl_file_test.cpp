#include "analysis/crawl_file.h"
#include "store/audit_store.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>

#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace orv {
namespace {

using CrawlFileRoute = test::AuditsFolderTest;

PageResult row(const std::string& url, std::int64_t status, std::int64_t depth)
{
    PageResult r;
    r.URL = url;
    r.Status = status;
    r.Depth = depth;
    return r;
}

LinkRecord link(const std::string& source, const std::string& target)
{
    LinkRecord l;
    l.Source = SharedText(source);
    l.Target = SharedText(target);
    l.Type = SharedText("html");
    l.IsInternal = true;
    return l;
}

// A file saved without issue tables is completed as it opens, through the
// application's own completion: its links get both ends' statuses and depths.
TEST_F(CrawlFileRoute, OpeningAFileWithoutTablesCompletesItsLinks)
{
    CrawlFile file;
    file.BaseURL = "https://o.test";
    PageResult moved = row("https://o.test/old", 301, 1);
    moved.RedirectTo = SharedText("https://o.test/");
    file.Internal = shareRows({row("https://o.test/", 200, 0), row("https://o.test/gone", 404, 2), moved});
    file.Links =
        LinkList({link("https://o.test/", "https://o.test/gone"), link("https://o.test/", "https://o.test/old"),
                  link("https://o.test/gone", "https://elsewhere.test/")});
    std::ostringstream out;
    ASSERT_TRUE(writeCrawlFile(out, file));
    writeFile("o.wrcrawl.json", out.str());

    PackageState program;

    AppState& state = program.appState;
    const HttpReply reply = test::callAPI(program, "GET", "/api/open/crawl", "path=o.wrcrawl.json");
    ASSERT_EQ(reply.status, 200) << reply.body;

    const std::vector<LinkRecord> links = state.snapLinks();
    ASSERT_EQ(links.size(), 3u);
    EXPECT_EQ(std::tie(links[0].SourceStatus, links[0].TargetStatus, links[0].TargetDepth, links[0].Status),
              std::make_tuple(200, 404, 2, 404));
    EXPECT_EQ(links[0].TargetURL, "https://o.test/gone");
    EXPECT_EQ(std::tie(links[1].TargetStatus, links[1].TargetDepth), std::make_tuple(301, 1));
    EXPECT_EQ(std::tie(links[2].SourceStatus, links[2].SourceDepth, links[2].TargetStatus), std::make_tuple(404, 2, 0));
}

// Statuses and depths a link record's narrow fields cannot hold, in a crawl
// file: it opens, and each value comes through the opening, the enrichment that
// copies page rows into links and a save and reopen exactly as it stood.
TEST_F(CrawlFileRoute, StatusesAndDepthsBeyondTheLinkFieldsAreKeptExactly)
{
    constexpr std::int64_t k2p31 = std::int64_t{1} << 31;
    constexpr std::int64_t k2p40 = std::int64_t{1} << 40;
    // The six link fields: status, source and target status, depth, source and target depth.
    using Six = std::array<std::int64_t, 6>;
    struct Case {
        const char* name;
        std::int64_t pageStatus; // of "/p"; "/" is 200 at depth 0
        std::int64_t pageDepth;
        std::optional<Six> heldByLink; // the link "/" -> "/p" as the file holds it (with issue tables: kept)
        Six expected;                  // that link once opened
    };
    const std::vector<Case> cases = {
        {"page status 40,000", 40000, 1, std::nullopt, {40000, 200, 40000, 0, 0, 1}},
        {"page status -32,769", -32769, 1, std::nullopt, {-32769, 200, -32769, 0, 0, 1}},
        {"page depth 2^31", 200, k2p31, std::nullopt, {200, 200, 200, 0, 0, k2p31}},
        {"page depth 2^40", 200, k2p40, std::nullopt, {200, 200, 200, 0, 0, k2p40}},
        {"link status 32,768", 200, 1, Six{32768, 200, 32768, 1, 0, 1}, {32768, 200, 32768, 1, 0, 1}},
        {"link status -32,769", 200, 1, Six{-32769, -32769, 200, 1, 0, 1}, {-32769, -32769, 200, 1, 0, 1}},
        {"link depth 2^31", 200, 1, Six{200, 200, 200, k2p31, k2p31, k2p31}, {200, 200, 200, k2p31, k2p31, k2p31}},
        {"link depth 2^40", 200, 1, Six{200, 200, 200, k2p40, 0, -k2p40}, {200, 200, 200, k2p40, 0, -k2p40}},
    };
    const auto sixOf = [](const LinkRecord& l) {
        return Six{l.Status, l.SourceStatus, l.TargetStatus, l.Depth, l.SourceDepth, l.TargetDepth};
    };
    int run = 0;
    // One case at a time, so that a case that fails to open stops only itself.
    const auto check = [&](const Case& c) {
        CrawlFile file;
        file.BaseURL = "https://o.test";
        file.Internal = shareRows({row("https://o.test/", 200, 0), row("https://o.test/p", c.pageStatus, c.pageDepth)});
        LinkRecord held = link("https://o.test/", "https://o.test/p");
        // Stand-ins the writer can hold today, replaced in the text below.
        constexpr std::array<int, 6> kStandIns = {12301, 12302, 12303, 12304, 12305, 12306};
        if (c.heldByLink) {
            held.Status = kStandIns[0];
            held.SourceStatus = kStandIns[1];
            held.TargetStatus = kStandIns[2];
            held.Depth = kStandIns[3];
            held.SourceDepth = kStandIns[4];
            held.TargetDepth = kStandIns[5];
            RedirectIssue issue;
            issue.URL = "https://o.test/r";
            issue.Issue = SharedText("redirect_chain");
            file.RedirectIssues = {issue};
        }
        file.Links = LinkList({held, link("https://o.test/p", "https://o.test/")});
        std::ostringstream out;
        ASSERT_TRUE(writeCrawlFile(out, file));
        std::string text = out.str();
        for (std::size_t i = 0; c.heldByLink && i < kStandIns.size(); ++i) {
            const std::string standIn = std::to_string(kStandIns[i]);
            const std::size_t at = text.find(standIn);
            ASSERT_NE(at, std::string::npos) << standIn;
            ASSERT_EQ(text.find(standIn, at + 1), std::string::npos) << standIn;
            text.replace(at, standIn.size(), std::to_string((*c.heldByLink)[i]));
        }
        const std::string name = "wide" + std::to_string(++run) + ".wrcrawl.json";
        writeFile(name, text);

        PackageState program;
        const HttpReply reply = test::callAPI(program, "GET", "/api/open/crawl", "path=" + name);
        ASSERT_EQ(reply.status, 200) << reply.body;
        std::vector<LinkRecord> links = program.appState.snapLinks();
        ASSERT_EQ(links.size(), 2u);
        EXPECT_EQ(sixOf(links[0]), c.expected);
        if (!c.heldByLink) {
            EXPECT_EQ(static_cast<std::int64_t>(links[1].SourceStatus), c.pageStatus);
            EXPECT_EQ(static_cast<std::int64_t>(links[1].SourceDepth), c.pageDepth);
        }

        Result<std::string> saved = saveCrawlFile(program.appState);
        ASSERT_TRUE(saved) << saved.error().message;
        PackageState again;
        const HttpReply reopened =
            test::callAPI(again, "GET", "/api/open/crawl", "path=" + std::filesystem::path(*saved).filename().string());
        ASSERT_EQ(reopened.status, 200) << reopened.body;
        const std::vector<LinkRecord> after = again.appState.snapLinks();
        ASSERT_EQ(after.size(), 2u);
        EXPECT_EQ(sixOf(after[0]), c.expected);
        EXPECT_EQ(sixOf(after[1]), sixOf(links[1]));
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        check(c);
    }
}

std::string listOf(std::size_t count, const std::string& element)
{
    std::string text;
    text.reserve(count * (element.size() + 1));
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += element;
    }
    return text;
}

const std::string kOrdinaryFile =
    R"({"base_url":"https://ordinary.test","internal":[{"url":"https://ordinary.test/","status":200}],)"
    R"("links":[{"source":"https://ordinary.test/","target":"https://ordinary.test/","is_internal":true}]})";

// A small file of a million tiny rows would open into gigabytes: rows and link
// records count against the file's size as they are read. The file is refused
// with the reader's error, where the reading stopped (at the first row without
// a URL; at the row that passes the budget, well before the end), both when
// opened and compared; the opened audit stays, and the program goes on.
TEST_F(CrawlFileRoute, MillionRowFilesAreRefusedWhereTheReadingStopped)
{
    struct Case {
        const char* name;
        std::string text;
        std::string error;  // what the error begins with
        std::string record; // what the text holds where the error says it stopped
    };
    const std::string head = R"({"base_url":"https://t.test","internal":[)";
    const std::vector<Case> cases = {
        {"empty rows", head + listOf(1000000, "{}") + "]}", std::string(kRowWithoutURL) + " at offset ", "{},{}"},
        {"rows of one letter", head + listOf(1000000, R"({"url":"a"})") + "]}",
         std::string(json::Reader::kOverBudget) + " at offset ", R"({"url":"a"},{"url":"a"})"},
    };
    PackageState program;
    writeFile("before.wrcrawl.json", kOrdinaryFile);
    ASSERT_EQ(test::callAPI(program, "GET", "/api/open/crawl", "path=before.wrcrawl.json").status, 200);
    std::filesystem::remove(audits() / "before.wrcrawl.json");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("older.wrcrawl.json", c.text);
        writeFile("newer.wrcrawl.json", c.text);
        std::filesystem::last_write_time(audits() / "older.wrcrawl.json",
                                         std::filesystem::last_write_time(audits() / "newer.wrcrawl.json") -
                                             std::chrono::seconds(10));

        const HttpReply opened = test::callAPI(program, "GET", "/api/open/crawl", "path=newer.wrcrawl.json");
        EXPECT_EQ(opened.status, 500);
        ASSERT_TRUE(opened.body.starts_with(c.error)) << opened.body;
        const std::size_t at = std::stoul(opened.body.substr(c.error.size()));
        EXPECT_LT(at, c.text.size() / 2);
        EXPECT_EQ(c.text.substr(at, c.record.size()), c.record);
        program.appState.read([](const AuditData& d) {
            EXPECT_EQ(d.baseURL, "https://ordinary.test");
            EXPECT_EQ(d.internal.size(), 1u);
        });

        const HttpReply compared = test::callAPI(program, "GET", "/api/compare/latest");
        EXPECT_EQ(compared.status, 400);
        EXPECT_EQ(compared.body, opened.body);
    }
    writeFile("after.wrcrawl.json", kOrdinaryFile);
    const HttpReply after = test::callAPI(program, "GET", "/api/open/crawl", "path=after.wrcrawl.json");
    EXPECT_EQ(after.status, 200) << after.body;
}

// A file whose pages hold 20,000 distinct statuses out of a link's 16 bits
// gives them to its links as it is completed. That is more than one file may
// bring: it is refused with its own error, not failed as an exception, and
// adds nothing to the process's tables of wide numbers, so the next file with
// wide numbers of its own (the suite's fixture, every number moved by 7)
// opens, its link depths exact.
TEST_F(CrawlFileRoute, AFileWhosePagesGiveItsLinksTooManyWideStatusesIsRefusedAndAddsNothing)
{
    // The rows carry texts as a crawl's do, so the file is well within what
    // its size allows, and only its wide numbers are too many.
    const std::string description(400, 'd');
    std::string text = R"({"base_url":"https://wide.test","internal":[)";
    std::string links;
    for (int i = 0; i < 20000; ++i) {
        const std::string url = "https://wide.test/catalog/page-" + std::to_string(i);
        text += (i > 0 ? "," : "") + std::string(R"({"url":")") + url + R"(","status":)" + std::to_string(40000 + i) +
                R"(,"title":"Page )" + std::to_string(i) + R"( of the catalogue","description":")" + description +
                R"("})";
        links += (i > 0 ? "," : "") + std::string(R"({"source":"https://wide.test/catalog/page-0","target":")") + url +
                 R"(","is_internal":true})";
    }
    text += R"(],"links":[)" + links + "]}";
    writeFile("older.wrcrawl.json", text);
    writeFile("newer.wrcrawl.json", text);

    PackageState program;
    const HttpReply opened = test::callAPI(program, "GET", "/api/open/crawl", "path=newer.wrcrawl.json");
    EXPECT_EQ(opened.status, 500);
    EXPECT_EQ(opened.body, std::string(kTooManyWideLinkValues) + "\n");
    const HttpReply compared = test::callAPI(program, "GET", "/api/compare/latest");
    EXPECT_EQ(compared.status, 400);
    EXPECT_EQ(compared.body, std::string(kTooManyWideLinkValues) + "\n");
    EXPECT_TRUE(program.appState.snapInternal().empty());

    // The fixture with every number moved by 7: new wide statuses and depths.
    std::string wide =
        test::readAll(std::filesystem::path(ORV_TEST_DATA_DIR) / "../analysis/fixtures/wide_values.wrcrawl.json");
    const std::vector<std::pair<std::string, std::int64_t>> numbers = {{"-40000", -39993},
                                                                       {"70000", 70007},
                                                                       {"99999", 100006},
                                                                       {"1099511627776", 1099511627783},
                                                                       {"-35184372088832", -35184372088825}};
    for (const auto& [was, now] : numbers) {
        const std::size_t at = wide.find(":" + was + ",");
        ASSERT_NE(at, std::string::npos) << was;
        wide.replace(at + 1, was.size(), std::to_string(now));
    }
    writeFile("wide.wrcrawl.json", wide);
    const HttpReply reopened = test::callAPI(program, "GET", "/api/open/crawl", "path=wide.wrcrawl.json");
    ASSERT_EQ(reopened.status, 200) << reopened.body;
    // The completion gives the links their targets' statuses; the depths stay as the file holds them.
    const std::vector<LinkRecord> read = program.appState.snapLinks();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(static_cast<std::int64_t>(read[0].Depth), 1099511627783);
    EXPECT_EQ(static_cast<std::int64_t>(read[1].Depth), -35184372088825);
}

} // namespace
} // namespace orv
