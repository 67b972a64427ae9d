// The click depths the end of a crawl settles, on rows made by hand: what a
// crawl with many workers leaves behind (the first path found, not the
// shortest) and the cases a small site cannot show. The crawl itself, with
// held replies, is in crawler_test.cpp.
#include "crawler/crawler.h"

#include "store/audit_store.h"
#include "store/link_list.h"
#include "tests/support/record_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv {
namespace {

constexpr const char* kBase = "https://s.test";

std::string at(const std::string& path)
{
    return std::string(kBase) + path;
}

// A row as the crawl left it: its depth, parent and path as first found.
PageResult row(const std::string& path, std::int64_t depth, const std::string& parent,
               const std::vector<std::string>& links, const std::string& redirect = "")
{
    PageResult r;
    r.URL = at(path);
    r.Depth = depth;
    r.ParentURL = parent.empty() ? "" : at(parent);
    r.DiscoveredFrom = r.ParentURL;
    r.CrawlPath = {SharedText(r.URL)};
    for (const std::string& link : links) {
        r.Outlinks.push_back(SharedText(at(link)));
    }
    if (!redirect.empty()) {
        r.RedirectTo = SharedText(at(redirect));
    }
    return r;
}

// A row whose fetch failed: the crawl gave it its URL and depth only.
PageResult unfetched(const std::string& path, std::int64_t depth)
{
    PageResult r;
    r.URL = at(path);
    r.Depth = depth;
    return r;
}

struct Place {
    std::string path;
    std::int64_t depth;
    std::string parent;
    std::vector<std::string> crawlPath;
};

TEST(ClickDepths, ShortestPathFromTheStartOverWhatTheCrawlOffered)
{
    const struct {
        const char* name;
        std::vector<PageResult> rows;
        CrawlStart start;
        std::vector<Place> want;
    } cases[] = {
        {"the first path found was the long one; of two parents the one reached first",
         {row("/", 0, "", {"/p", "/a", "/t1", "/t2"}), row("/a", 1, "/", {"/b"}), row("/b", 2, "/a", {"/t"}),
          row("/t", 3, "/b", {}), row("/t2", 1, "/", {"/x"}), row("/x", 2, "/t2", {}), row("/t1", 1, "/", {"/x"}),
          row("/p", 1, "/", {"/t"})},
         {{at("/")}, true},
         {{"/t", 2, "/p", {"/", "/p", "/t"}},
          {"/x", 2, "/t1", {"/", "/t1", "/x"}},
          {"/b", 2, "/a", {"/", "/a", "/b"}}}},
        {"a redirect is one click; a sitemap seed no link reaches keeps depth 0",
         {row("/", 0, "", {"/old"}), row("/old", 1, "/", {}, "/new"), row("/new", 0, "", {"/deep"}),
          row("/deep", 1, "/new", {}), row("/seed", 0, "", {"/"})},
         {{at("/")}, true},
         {{"/new", 2, "/old", {"/", "/old", "/new"}},
          {"/deep", 3, "/new", {"/", "/old", "/new", "/deep"}},
          {"/seed", 0, "", {"/seed"}}}},
        {"list mode: every entry a start in the list's order, redirects followed, page links not",
         {row("/a", 0, "", {"/c"}, "/m"), row("/b", 0, "", {}, "/c"), row("/m", 1, "/a", {}, "/c"),
          row("/c", 2, "/m", {})},
         {{at("/a"), at("/b")}, false},
         {{"/a", 0, "", {"/a"}}, {"/b", 0, "", {"/b"}}, {"/m", 1, "/a", {"/a", "/m"}}, {"/c", 1, "/b", {"/b", "/c"}}}},
        {"a start that is no row (refused by the rules) leaves every row as the crawl gave it",
         {row("/seed", 0, "", {"/a"}), row("/a", 1, "/seed", {})},
         {{at("/")}, true},
         {{"/seed", 0, "", {"/seed"}}, {"/a", 1, "/seed", {"/a"}}}},
        {"a row whose fetch failed has no path of its own and is given one",
         {row("/", 0, "", {"/a"}), row("/a", 1, "/", {"/gone"}), unfetched("/gone", 5)},
         {{at("/")}, true},
         {{"/gone", 2, "/a", {"/", "/a", "/gone"}}}},
    };
    for (const auto& c : cases) {
        std::vector<PageResult> rows = c.rows;
        AppState state;
        settleClickDepths(state, rows, c.start, kBase, CrawlOptions{});
        for (const Place& want : c.want) {
            const auto found =
                std::find_if(rows.begin(), rows.end(), [&](const PageResult& r) { return r.URL == at(want.path); });
            ASSERT_NE(found, rows.end()) << c.name << ": " << want.path;
            std::vector<std::string> path;
            for (const std::string& step : want.crawlPath) {
                path.push_back(at(step));
            }
            EXPECT_EQ(found->Depth, want.depth) << c.name << ": " << want.path;
            EXPECT_EQ(found->ParentURL, want.parent.empty() ? "" : at(want.parent)) << c.name << ": " << want.path;
            EXPECT_EQ(found->CrawlPath, test::sharedTexts(path)) << c.name << ": " << want.path;
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].DiscoveredFrom, c.rows[i].DiscoveredFrom) << c.name << ": " << rows[i].URL;
        }
    }
}

LinkRecord linkFrom(const std::string& source, const std::string& target, std::int64_t sourceDepth)
{
    LinkRecord link;
    link.Source = SharedText(source);
    link.SourceURL = link.Source;
    link.Target = SharedText(target);
    link.TargetURL = link.Target;
    link.Type = SharedText("html");
    link.LinkType = link.Type;
    link.SourceDepth = sourceDepth;
    link.Depth = sourceDepth + 1;
    return link;
}

// The records a row's page made follow the row; a sitemap record (its source
// no row) keeps its blank depths; a reader's snapshot keeps what it read.
TEST(ClickDepths, LinkRecordsFollowTheirSourceRow)
{
    std::vector<PageResult> rows = {row("/", 0, "", {"/a", "/t"}), row("/a", 1, "/", {"/t"}),
                                    row("/t", 2, "/a", {"/"})};
    AppState state;
    state.addLinks({linkFrom(at("/"), at("/a"), 0), linkFrom(at("/"), at("/t"), 0)});
    state.addLinks({linkFrom(at("/t"), at("/"), 2)});
    LinkRecord listed = linkFrom(at("/sitemap.xml"), at("/t"), 0);
    listed.Depth = 0;
    state.addLinks({listed});
    const std::vector<LinkRecord> before = state.snapLinks();
    const LinkList held = state.read([](const AuditData& d) { return d.links; });

    settleClickDepths(state, rows, CrawlStart{{at("/")}, true}, kBase, CrawlOptions{});
    EXPECT_EQ(rows[2].Depth, 1);
    std::vector<LinkRecord> want = before;
    want[2].SourceDepth = 1;
    want[2].Depth = 2;
    EXPECT_EQ(state.snapLinks(), want);
    EXPECT_EQ(held.copy(), before);
}

TEST(ClickDepths, APathKeepsItsLastFiftyEntriesAsTheCrawlsDo)
{
    std::vector<PageResult> rows;
    std::vector<std::string> chain;
    for (int i = 0; i < 60; ++i) {
        const std::string path = "/p" + std::to_string(i);
        chain.push_back(at(path));
        // Found by the crawl through a sitemap seed, every one at depth 0.
        rows.push_back(row(path, 0, "", {"/p" + std::to_string(i + 1)}));
    }
    AppState state;
    settleClickDepths(state, rows, CrawlStart{{at("/p0")}, true}, kBase, CrawlOptions{});
    EXPECT_EQ(rows[59].Depth, 59);
    EXPECT_EQ(rows[59].ParentURL, at("/p58"));
    EXPECT_EQ(rows[59].CrawlPath, test::sharedTexts(std::vector<std::string>(chain.begin() + 10, chain.end())));
    EXPECT_EQ(rows[59].CrawlPath,
              test::sharedTexts(crawlPathFor(at("/p59"), [&](const std::string& url) -> std::optional<std::string> {
                  for (const PageResult& r : rows) {
                      if (r.URL == url && !r.ParentURL.empty()) {
                          return r.ParentURL;
                      }
                  }
                  return std::nullopt;
              })));
    EXPECT_EQ(rows[49].CrawlPath, test::sharedTexts(std::vector<std::string>(chain.begin(), chain.begin() + 50)));
    // Each entry is its row's own text, not a copy: the rows under an
    // ancestor share it.
    for (std::size_t k = 0; k < rows[59].CrawlPath.size(); ++k) {
        EXPECT_EQ(rows[59].CrawlPath[k].data(), rows[k + 10].CrawlPath.back().data()) << k;
    }
}

} // namespace
} // namespace orv
