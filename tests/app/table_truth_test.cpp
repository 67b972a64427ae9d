// The table routes against a crawl whose answers are known: for every tab and
// the keys that each tab applies in its own way, /api/table lists exactly the
// pages it should and totals them; the tab's badge and its CSV file hold the
// tab's rows under "all".
#include "tests/analysis/archive_fixture.h"
#include "tests/app/request.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;
using test::callAPI;

constexpr const char* kSite = "https://truth.test";

std::string at(const std::string& path)
{
    return std::string(kSite) + path;
}

std::string text(char letter, std::size_t n)
{
    return std::string(n, letter);
}

// The pages, each named by one letter, in store order; the comments say what
// each is there for.
std::vector<PageResult> truthCrawl()
{
    auto html = [](const std::string& path, std::int64_t status = 200) {
        PageResult p = test::page(at(path), status, "");
        p.ContentType = SharedText("text/html; charset=utf-8");
        return p;
    };
    const std::string sharedTitle = "A shared title of normal size"; // 29 code points
    const std::string sharedDesc = text('s', 100);

    PageResult a = html("/a"); // empty title and description, no words
    PageResult b = html("/b"); // short title and description, 150 words
    b.Title = "Short";
    b.Desc = text('b', 30);
    b.WordCount = 150;
    PageResult c = html("/c"); // long texts, 450 words, canonical, hreflang, AMP, schema
    c.Title = text('c', 80);
    c.Desc = text('c', 200);
    c.WordCount = 450;
    c.Canonical = at("/c");
    c.Hreflang = SharedText("en");
    c.AMPHTML = SharedText(at("/c/amp"));
    c.HasSchema = true;
    c.SchemaTypes = SharedText("Article");
    PageResult d = html("/d"); // normal texts, canonical, a next page
    d.Title = "A normal title of its own here";
    d.Desc = text('d', 100);
    d.WordCount = 450;
    d.Canonical = at("/d");
    d.RelNext = SharedText(at("/d?page=2"));
    PageResult e = html("/e"); // shares a normal title and description with f; schema, a previous page
    e.Title = sharedTitle;
    e.Desc = sharedDesc;
    e.WordCount = 150;
    e.HasSchema = true;
    e.RelPrev = SharedText(at("/d"));
    PageResult f = html("/f"); // the other of e's pair, with hreflang
    f.Title = "  " + sharedTitle + " ";
    f.Desc = sharedDesc;
    f.WordCount = 450;
    f.Hreflang = SharedText("ru");
    PageResult g = html("/g"); // a short title shared with h, 600 words
    g.Title = "Dup";
    g.Desc = text('g', 60);
    g.WordCount = 600;
    PageResult h = html("/h");
    h.Title = "Dup";
    h.Desc = text('h', 60);
    h.WordCount = 600;
    PageResult i = html("/i", 404); // a worded 404 sharing title and description with j, with a canonical
    i.Title = "Not Found";
    i.Desc = "Nothing here";
    i.Canonical = at("/i");
    i.WordCount = 90;
    PageResult j = html("/j", 404);
    j.Title = "Not Found";
    j.Desc = "Nothing here";
    PageResult k = test::page(at("/k.pdf"), 200, ""); // a download, 150 words
    k.ContentType = SharedText("application/pdf");
    k.WordCount = 150;
    PageResult l = test::page(at("/l"), 0, ""); // no answer
    l.ContentType.clear();
    PageResult m = html("/m", 500); // a worded server error
    m.Title = "Server Error";
    m.WordCount = 120;
    return {a, b, c, d, e, f, g, h, i, j, k, l, m};
}

// The rows a cell must hold, as the letters of the pages above.
struct Cell {
    const char* tab;
    const char* filter;
    const char* rows;
};

// What each tab shows under "all" and under each key. "missing" and
// "present" test the tab's own field on pages only (and nothing on a tab
// without one); on the tabs of the pages that have a thing (hreflang, AMP,
// structured data, pagination) "missing" lists the pages the tab leaves out.
// "duplicate" on titles and descriptions is the duplicate groups, elsewhere
// the issue rows' rule; "lowContent" is 1 to 499 words and "thin" 1 to 199, on
// pages only; "zero" keeps the rows without an answer.
const Cell kCells[] = {
    {"titles", "all", "abcefgh"},
    {"titles", "missing", "a"},
    {"titles", "present", ""},
    {"titles", "duplicate", "efgh"},
    {"titles", "lowContent", "bcef"},
    {"titles", "zero", ""},
    {"descriptions", "all", "abcef"},
    {"descriptions", "missing", "a"},
    {"descriptions", "present", ""},
    {"descriptions", "duplicate", "ef"},
    {"descriptions", "lowContent", "bcef"},
    {"descriptions", "zero", ""},
    {"canonicals", "all", "abcdefghijklm"},
    {"canonicals", "missing", "abefgh"},
    {"canonicals", "present", "cd"},
    {"canonicals", "duplicate", ""},
    {"canonicals", "lowContent", "bcdef"},
    {"canonicals", "zero", "l"},
    {"hreflang", "all", "cf"},
    {"hreflang", "missing", "abdegh"},
    {"hreflang", "present", "cf"},
    {"hreflang", "duplicate", ""},
    {"hreflang", "lowContent", "cf"},
    {"hreflang", "zero", ""},
    {"amp", "all", "c"},
    {"amp", "missing", "abdefgh"},
    {"amp", "present", "c"},
    {"amp", "duplicate", ""},
    {"amp", "lowContent", "c"},
    {"amp", "zero", ""},
    {"structured", "all", "ce"},
    {"structured", "missing", "abdfgh"},
    {"structured", "present", "ce"},
    {"structured", "duplicate", ""},
    {"structured", "lowContent", "ce"},
    {"structured", "zero", ""},
    {"pagination", "all", "de"},
    {"pagination", "missing", "abcfgh"},
    {"pagination", "present", "de"},
    {"pagination", "duplicate", ""},
    {"pagination", "lowContent", "de"},
    {"pagination", "zero", ""},
    {"content", "all", "abcdefghijkm"},
    {"content", "missing", ""},
    {"content", "present", ""},
    {"content", "duplicate", ""},
    {"content", "lowContent", "bcdef"},
    {"content", "thin", "be"},
    {"content", "zero", ""},
    {"internal", "all", "abcdefghijklm"},
    {"internal", "missing", ""},
    {"internal", "present", ""},
    {"internal", "duplicate", ""},
    {"internal", "lowContent", "bcdef"},
    {"internal", "thin", "be"},
    {"internal", "zero", "l"},
    {"titleDupes", "all", "efgh"},
    {"titleDupes", "duplicate", "efgh"},
    {"descDupes", "all", "ef"},
};

std::vector<std::string> urlsOf(const std::string& letters)
{
    std::vector<std::string> urls;
    for (char letter : letters) {
        urls.push_back(at(letter == 'k' ? "/k.pdf" : std::string("/") + letter));
    }
    return urls;
}

// The first cell of every data line of a per-tab CSV: the page's URL.
std::vector<std::string> csvURLs(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    const std::string body = all.str();
    std::vector<std::string> urls;
    std::size_t line = body.find("\r\n"); // past the header
    while (line != std::string::npos && line + 2 < body.size()) {
        const std::size_t start = line + 3; // past CR LF and the opening quote
        const std::size_t end = body.find('"', start);
        urls.push_back(body.substr(start, end - start));
        line = body.find("\r\n", end);
    }
    return urls;
}

class TableTruth : public test::IsolatedRoutesTest {
protected:
    void SetUp() override
    {
        IsolatedRoutesTest::SetUp();
        test::storeCrawl(state_, kSite, truthCrawl(), {});
    }

    nlohmann::json table(const std::string& tab, const std::string& filter)
    {
        const HttpReply reply =
            callAPI(program_, "GET", "/api/table", "tab=" + tab + "&filter=" + filter + "&limit=1000");
        EXPECT_EQ(reply.status, 200);
        return nlohmann::json::parse(reply.body);
    }
};

TEST_F(TableTruth, EveryTabAndKeyListsTheKnownPages)
{
    for (const Cell& cell : kCells) {
        const nlohmann::json page = table(cell.tab, cell.filter);
        std::vector<std::string> urls;
        for (const auto& row : page["rows"]) {
            urls.push_back(row.value("url", ""));
        }
        const std::vector<std::string> expected = urlsOf(cell.rows);
        EXPECT_EQ(urls, expected) << cell.tab << " / " << cell.filter;
        EXPECT_EQ(page.value("total", -1), static_cast<int>(expected.size())) << cell.tab << " / " << cell.filter;
    }
}

TEST_F(TableTruth, BadgesAndFilesHoldTheTabsRows)
{
    const HttpReply report = callAPI(program_, "GET", "/api/fullreport", "light=1");
    ASSERT_EQ(report.status, 200);
    const nlohmann::json totals = nlohmann::json::parse(report.body)["tableTotals"];
    for (const Cell& cell : kCells) {
        if (std::string_view(cell.filter) != "all") {
            continue;
        }
        const std::vector<std::string> expected = urlsOf(cell.rows);
        EXPECT_EQ(totals.value(cell.tab, 0), static_cast<int>(expected.size())) << "badge of " << cell.tab;

        // The file route lower-cases the tab, so the duplicate tables' names
        // stand for the internal pages there.
        const std::string tab = cell.tab;
        if (tab == "titleDupes" || tab == "descDupes") {
            continue;
        }
        fs::remove_all(audits());
        const HttpReply saved = callAPI(program_, "GET", "/api/save/tabcsv", "tab=" + tab);
        ASSERT_EQ(saved.status, 200) << tab << ": " << saved.body;
        const auto reply = nlohmann::json::parse(saved.body);
        EXPECT_EQ(csvURLs(reply.value("path", "")), expected) << "file of " << tab;
        EXPECT_EQ(reply.value("rows", -1), static_cast<int>(expected.size())) << "file of " << tab;
    }
}

} // namespace
} // namespace orv
