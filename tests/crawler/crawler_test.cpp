#include "crawler/crawler.h"

#include "core/base64.h"
#include "net/http_client.h"
#include "store/audit_store.h"
#include "tests/support/click_depth_site.h"
#include "tests/support/record_builders.h"
#include "tests/support/site_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::SiteReply;
using test::SiteServer;

std::string page(const std::string& title, const std::vector<std::string>& hrefs)
{
    std::string html = "<html><head><title>" + title + "</title></head><body><h1>" + title + "</h1>";
    for (const std::string& href : hrefs) {
        html += "<a href=\"" + href + "\">" + href + "</a> ";
    }
    return html + "</body></html>";
}

CrawlContext quickContext(AppState& state)
{
    CrawlContext context{state, {}, {}};
    context.timings.refetchPauses = {1ms, 1ms, 1ms};
    context.timings.retry.pause = [](std::chrono::milliseconds) {};
    return context;
}

CrawlParams paramsFor(const std::string& url)
{
    CrawlParams params;
    params.URL = url;
    params.Workers = 4;
    params.TimeoutSec = 5;
    return params;
}

void crawl(CrawlContext& context, CrawlParams params)
{
    std::optional<RunClaim> claim = context.state.claimRun();
    ASSERT_TRUE(claim);
    runCrawl(context, std::move(params), std::move(*claim));
}

std::map<std::string, PageResult> rowsByURL(const AppState& state)
{
    std::map<std::string, PageResult> rows;
    for (PageResult& row : state.snapInternal()) {
        std::string url = row.URL;
        rows.emplace(std::move(url), std::move(row));
    }
    return rows;
}

bool logHas(const AppState& state, std::string_view text)
{
    std::vector<std::string> logs = state.recentLogs();
    return std::any_of(logs.begin(), logs.end(), [&](const std::string& line) { return line.find(text) != line.npos; });
}

std::int64_t logCount(const AppState& state, std::string_view text)
{
    std::vector<std::string> logs = state.recentLogs();
    return std::count_if(logs.begin(), logs.end(),
                         [&](const std::string& line) { return line.find(text) != line.npos; });
}

class CrawlTest : public ::testing::Test {
protected:
    SiteServer site;
    SiteServer external{"127.0.0.2"};
    AppState state;
};

TEST_F(CrawlTest, SmallSiteEndToEnd)
{
    site.route("/", {.body = page("Home", {"/a", "/b", "/missing", "/old", "/private/x", external.url("/ext")})});
    site.route("/a", {.body = page("A", {"/", "/b"})});
    site.route("/b", {.body = page("B", {"/a", "/deep"})});
    site.route("/deep", {.body = page("Deep", {})});
    site.route("/old", {.status = 301, .headers = {{"Location", "/a"}}});
    site.route("/private/x", {.body = page("Private", {})});
    site.route("/robots.txt", SiteReply{.body = "User-agent: *\nDisallow: /private\n", .contentType = "text/plain"});
    site.route("/sitemap.xml",
               SiteReply{.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                                 site.url("/from-sitemap") + "</loc></url></urlset>",
                         .contentType = "application/xml"});
    site.route("/from-sitemap", {.body = page("Sitemap page", {})});
    external.route("/ext", {.body = "ok"});

    CrawlContext context = quickContext(state);
    CrawlParams params = paramsFor(site.origin());
    params.RespectRobots = true;
    params.UseSitemap = true;
    params.CollectExt = true;
    crawl(context, params);

    std::map<std::string, PageResult> rows = rowsByURL(state);
    std::set<std::string> urls;
    for (const auto& [url, row] : rows) {
        urls.insert(url);
    }
    std::set<std::string> expected = {
        site.url("/"),    site.url("/a"),       site.url("/b"),           site.url("/deep"),
        site.url("/old"), site.url("/missing"), site.url("/from-sitemap")};
    EXPECT_EQ(urls, expected);
    EXPECT_EQ(site.hits("/private/x"), 0);
    EXPECT_EQ(rows[site.url("/")].Depth, 0);
    EXPECT_EQ(rows[site.url("/a")].Depth, 1);
    EXPECT_EQ(rows[site.url("/deep")].Depth, 2);
    EXPECT_EQ(rows[site.url("/deep")].CrawlPath, test::sharedTexts({site.url("/"), site.url("/b"), site.url("/deep")}));
    EXPECT_EQ(rows[site.url("/missing")].Status, 404);
    EXPECT_EQ(rows[site.url("/old")].Status, 301);
    EXPECT_TRUE(rows[site.url("/from-sitemap")].InSitemap);
    EXPECT_FALSE(rows[site.url("/a")].InSitemap);

    std::vector<PageResult> ext = state.snapExternal();
    ASSERT_EQ(ext.size(), 1u);
    EXPECT_EQ(ext[0].URL, external.url("/ext"));
    EXPECT_EQ(ext[0].Status, 200);
    EXPECT_TRUE(ext[0].IsExternal);

    EXPECT_EQ(state.counts().errors, 1);
    EXPECT_TRUE(logHas(state, "robots.txt: respect enabled, 1 Disallow rules"));
    EXPECT_TRUE(logHas(state, "  HTTP 404  " + site.url("/missing")));
    EXPECT_TRUE(logHas(state, "Аудит выполнен"));
    EXPECT_FALSE(state.isCrawling());
    json::Object progress = state.progressSnapshot();
    EXPECT_EQ(progress["done"], true);
    EXPECT_EQ(progress["doneData"]["total"], 7);
    EXPECT_EQ(progress["doneData"]["errors"], 1);
    EXPECT_EQ(progress["doneData"]["external"], 1);

    AuditReport report = state.read([](const AuditData& d) { return d.report; });
    EXPECT_EQ(report.SiteURL, site.origin());
    EXPECT_EQ(report.SitemapURLs, std::vector<std::string>{site.url("/from-sitemap")});
    EXPECT_TRUE(report.RobotsExists);
    EXPECT_EQ(report.SiteInfo.Title, "Home");
    EXPECT_EQ(report.SiteInfo.TotalIntLinks, 7);
}

TEST_F(CrawlTest, LimitsAndListMode)
{
    site.route("/", {.body = page("Home", {"/a", "/b"})});
    site.route("/a", {.body = page("A", {"/a2"})});
    site.route("/a2", {.body = page("A2", {})});
    site.route("/b", {.body = page("B", {})});
    site.route("/r", {.status = 302, .headers = {{"Location", "/b"}}});
    site.route("/sitemap.xml", SiteReply{.body = "<urlset/>", .contentType = "application/xml"});
    CrawlContext context = quickContext(state);

    CrawlParams onePage = paramsFor(site.origin());
    onePage.MaxPages = 1;
    crawl(context, onePage);
    EXPECT_EQ(state.counts().internal, 1);

    CrawlParams shallow = paramsFor(site.origin());
    shallow.MaxDepth = 1;
    crawl(context, shallow);
    std::map<std::string, PageResult> rows = rowsByURL(state);
    EXPECT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows.count(site.url("/a2")), 0u);

    CrawlParams list = paramsFor("");
    list.ListMode = true;
    list.UseSitemap = true;
    list.URLList = site.url("/a") + "\n" + site.url("/r") + "\n" + site.url("/");
    list.URL = site.url("/a");
    crawl(context, list);
    rows = rowsByURL(state);
    EXPECT_EQ(rows.size(), 4u) << "the redirect target joins the three listed URLs";
    EXPECT_EQ(rows.count(site.url("/b")), 1u);
    EXPECT_EQ(rows.count(site.url("/a2")), 0u) << "list mode follows no page links";
    EXPECT_EQ(site.hits("/sitemap.xml"), 0);
    EXPECT_TRUE(logHas(state, "List mode: загружено 3 URL"));
}

// Several workers and replies held until the long way has been taken: the
// crawl meets /t three clicks deep and /x through its second parent, and with
// the sitemap read it admits every listed page at depth 0. The rows end at the
// shortest click path from the home page all the same; a page only the
// sitemap lists stays at 0, and one the sitemap seeds may lie deeper than
// "Макс. глубина".
TEST_F(CrawlTest, ClickDepthsAreTheShortestPathsFromTheHomePage)
{
    const struct {
        const char* name;
        bool useSitemap;
        std::int64_t maxDepth;
    } cases[] = {
        {"sitemap seeds", true, 0},
        {"no sitemap", false, 0},
        {"sitemap seeds past the depth limit", true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SiteServer server;
        const test::ClickDepthSite depthSite(server);
        AppState crawled;
        CrawlContext context = quickContext(crawled);
        CrawlParams params = paramsFor(server.origin());
        params.Workers = 4;
        params.TimeoutSec = 120; // above the held replies' bound
        params.UseSitemap = c.useSitemap;
        params.MaxDepth = c.maxDepth;
        crawl(context, params);

        EXPECT_EQ(server.holdsTimedOut(), 0) << "a held reply was released by its bound, not by the crawl";
        const std::vector<PageResult> rows = crawled.snapInternal();
        test::ClickDepthSite::expectPlaces(rows, depthSite.expected(c.useSitemap));
        std::map<std::string, PageResult> byURL = rowsByURL(crawled);
        // Still the page that found the URL first.
        if (c.useSitemap) {
            EXPECT_EQ(byURL[depthSite.url("/t")].DiscoveredFrom, "");
            EXPECT_EQ(byURL[depthSite.url("/b")].DiscoveredFrom, depthSite.url("/a"));
        }
        else {
            EXPECT_EQ(byURL[depthSite.url("/t")].DiscoveredFrom, depthSite.url("/b"));
            EXPECT_EQ(byURL[depthSite.url("/x")].DiscoveredFrom, depthSite.url("/tie2"));
        }
    }
}

// Pages the home page never leads to keep the path the crawl found them by:
// a chain of sixty from a page only the sitemap lists ends with its last
// fifty entries, the page's own last and its parent before it.
TEST_F(CrawlTest, APageOffTheClickPathsKeepsTheCrawlsPathUpToTheCap)
{
    constexpr int kChain = 60;
    site.route("/", {.body = page("Home", {})});
    for (int i = 0; i < kChain; ++i) {
        const std::vector<std::string> next =
            i + 1 < kChain ? std::vector<std::string>{"/s" + std::to_string(i + 1)} : std::vector<std::string>{};
        site.route("/s" + std::to_string(i), {.body = page("S" + std::to_string(i), next)});
    }
    site.route("/sitemap.xml",
               SiteReply{.body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
                                 "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><url><loc>" +
                                 site.url("/s0") + "</loc></url></urlset>",
                         .contentType = "application/xml"});
    CrawlContext context = quickContext(state);
    CrawlParams params = paramsFor(site.origin());
    params.UseSitemap = true;
    crawl(context, params);

    std::map<std::string, PageResult> rows = rowsByURL(state);
    std::vector<std::string> chain;
    for (int i = 0; i < kChain; ++i) {
        chain.push_back(site.url("/s" + std::to_string(i)));
        ASSERT_EQ(rows.count(chain.back()), 1U) << chain.back();
    }
    const PageResult& first = rows[chain.front()];
    EXPECT_EQ(first.CrawlPath, test::sharedTexts({chain.front()}));
    EXPECT_EQ(first.ParentURL, "");
    const PageResult& fiftieth = rows[chain[49]];
    EXPECT_EQ(fiftieth.CrawlPath, test::sharedTexts(std::vector<std::string>(chain.begin(), chain.begin() + 50)));
    const PageResult& last = rows[chain.back()];
    EXPECT_EQ(last.CrawlPath, test::sharedTexts(std::vector<std::string>(chain.end() - 50, chain.end())));
    // A path holds its ancestors' own texts: a page's key is one text however
    // many paths pass through it.
    for (std::size_t k = 0; k < last.CrawlPath.size(); ++k) {
        EXPECT_EQ(last.CrawlPath[k].data(), rows[chain[kChain - 50 + k]].CrawlPath.back().data()) << k;
    }
    EXPECT_EQ(last.ParentURL, chain[kChain - 2]);
    EXPECT_EQ(last.DiscoveredFrom, chain[kChain - 2]);
    EXPECT_EQ(last.Depth, kChain - 1);
}

TEST_F(CrawlTest, UnansweredRowsAreRefetchedInThreePasses)
{
    // Another port of the same host is the same site, and nothing listens there.
    std::optional<SiteServer> closed;
    closed.emplace();
    std::string deadURL = closed->url("/gone");
    closed.reset();
    site.route("/", {.body = page("Home", {deadURL})});
    CrawlContext context = quickContext(state);
    crawl(context, paramsFor(site.origin()));

    std::map<std::string, PageResult> rows = rowsByURL(state);
    ASSERT_EQ(rows.count(deadURL), 1u);
    EXPECT_EQ(rows[deadURL].Status, 0);
    EXPECT_FALSE(rows[deadURL].ErrorText.empty());
    EXPECT_EQ(rows[deadURL].Depth, 1);
    EXPECT_TRUE(logHas(state, "No Response 0: автоматическая перепроверка 1 URL"));
    EXPECT_TRUE(logHas(state, "No Response 0: круг 3 завершён, восстановлено 0, осталось 1"));
    EXPECT_TRUE(logHas(state, "1  HTTP 200  " + site.url("/")));
    EXPECT_TRUE(logHas(state, "  HTTP 0  " + deadURL + " — "));
}

TEST_F(CrawlTest, StopKeepsFetchedPagesAndEndsWithDone)
{
    std::vector<std::string> links;
    for (int i = 0; i < 60; ++i) {
        std::string path = "/p" + std::to_string(i);
        links.push_back(path);
        site.route(path, {.body = page(path, {}), .headerDelay = 50ms});
    }
    site.route("/", {.body = page("Home", links)});
    CrawlContext context = quickContext(state);
    std::vector<std::jthread> adopted;
    context.hooks.adoptThread = [&](std::jthread thread) { adopted.push_back(std::move(thread)); };

    std::optional<RunClaim> claim = state.claimRun();
    ASSERT_TRUE(claim);
    CrawlParams params = paramsFor(site.origin());
    params.Workers = 2;
    std::jthread crawler([&, claimed = std::move(*claim)]() mutable { runCrawl(context, params, std::move(claimed)); });
    while (state.counts().internal < 4) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_TRUE(state.requestStop());
    crawler.join();

    EXPECT_FALSE(state.isCrawling());
    std::int64_t kept = state.counts().internal;
    EXPECT_GE(kept, 4);
    EXPECT_LT(kept, 61);
    EXPECT_TRUE(logHas(state, std::string(kStopLogLine)));
    EXPECT_FALSE(logHas(state, "No Response 0"));
    EXPECT_EQ(state.progressSnapshot()["done"], true);
    adopted.clear(); // the workers still inside a fetch finish on their own state
    EXPECT_EQ(state.counts().internal, kept) << "no result is handled after the stop";
}

// The automatic workbook is the last step before the end is announced: a
// failing one is logged and the crawl still ends as usual.
TEST_F(CrawlTest, FailingWorkbookIsLoggedAndTheCrawlStillEnds)
{
    site.route("/", {.body = page("Home", {"/a"})});
    site.route("/a", {.body = page("A", {})});
    CrawlContext context = quickContext(state);
    std::size_t exportedRows = 0;
    context.hooks.exportXLSX = [&](const std::string&, const PageRows& rows) {
        exportedRows = rows.size();
        throw std::runtime_error("disk full");
    };
    crawl(context, paramsFor(site.origin()));

    EXPECT_EQ(exportedRows, 2u);
    EXPECT_EQ(logCount(state, "Автоматическая выгрузка XLSX не удалась: disk full"), 1);
    EXPECT_TRUE(logHas(state, "Аудит выполнен"));
    EXPECT_FALSE(logHas(state, "Ошибка краулера"));
    json::Object progress = state.progressSnapshot();
    EXPECT_EQ(progress["done"], true);
    EXPECT_EQ(progress["doneData"]["total"], 2);
    EXPECT_EQ(state.read([](const AuditData& d) { return d.report.SiteURL; }), site.origin());
}

// The login written into a listed address is what the site needs to answer:
// it goes as a header to that origin alone, while the row, the log and the
// stored settings hold the address without it.
TEST_F(CrawlTest, ListedAddressWithALoginIsFetchedWithItAndShownWithout)
{
    const std::string login = "Basic " + base64Encode("list@user:pw:secret");
    SiteServer otherPort; // the same host: a page of the site, another origin
    site.route("/a", {.body = page("A", {"/b"})});
    site.route("/r", {.status = 302, .headers = {{"Location", otherPort.url("/landing")}}});
    otherPort.route("/landing", {.body = page("Landing", {})});
    site.requireBasicAuth("list@user", "pw:secret");
    const std::string prefix = "http://list%40user:pw%3Asecret@127.0.0.1:" + std::to_string(site.port());
    CrawlContext context = quickContext(state);
    CrawlParams list = paramsFor("");
    list.ListMode = true;
    list.URLList = prefix + "/a\n" + prefix + "/r\n" + site.url("/a");
    crawl(context, list);

    std::map<std::string, PageResult> rows = rowsByURL(state);
    EXPECT_EQ(rows.size(), 3u) << "equal addresses are one row";
    EXPECT_EQ(rows[site.url("/a")].Status, 200);
    EXPECT_EQ(rows[site.url("/r")].Status, 302);
    EXPECT_EQ(rows[otherPort.url("/landing")].Status, 200);
    EXPECT_EQ(site.hits("/b"), 0);
    for (const auto& request : site.requests()) {
        if (request.target == "/a" || request.target == "/r") {
            EXPECT_EQ(request.header("Authorization"), login) << request.target;
        }
    }
    ASSERT_EQ(otherPort.hits("/landing"), 1);
    EXPECT_FALSE(otherPort.requests()[0].hasHeader("Authorization"));
    EXPECT_TRUE(logHas(state, "HTTP 200  " + site.url("/a"))) << ::testing::PrintToString(state.recentLogs());
    EXPECT_TRUE(logHas(state, "List mode: загружено 2 URL"));
    for (const char* secret : {"list%40user", "list@user", "pw%3Asecret", "pw:secret"}) {
        EXPECT_FALSE(logHas(state, secret)) << secret;
    }
    const CrawlParams stored = state.read([](const AuditData& d) { return d.params; });
    EXPECT_EQ(stored.URL, "");
    EXPECT_EQ(stored.URLList, site.url("/a") + "\n" + site.url("/r") + "\n" + site.url("/a"));
    EXPECT_EQ(state.read([](const AuditData& d) { return d.logins; }),
              (std::map<std::string, std::string>{{site.origin(), login}}));

    // A normal crawl keeps no login of its start address.
    crawl(context, paramsFor(prefix + "/a"));
    EXPECT_TRUE(state.read([](const AuditData& d) { return d.logins.empty(); }));
    EXPECT_EQ(rowsByURL(state)[site.url("/")].Status, 401);
}

// The refetch at the end of the crawl and the manual one send the listed
// login: the site comes up behind its login only after the first attempt.
TEST_F(CrawlTest, RefetchesSendTheListedLogin)
{
    int port = 0;
    {
        SiteServer probe;
        port = probe.port();
    }
    const std::string origin = "http://127.0.0.1:" + std::to_string(port);
    const std::string listed = "http://u%401:p%40w@127.0.0.1:" + std::to_string(port);
    const std::string login = "Basic " + base64Encode("u@1:p@w");
    std::optional<SiteServer> late;
    CrawlContext context = quickContext(state);
    context.hooks.beforeResult = [&](const PageResult& row) {
        if (row.URL == origin + "/first" && !late) {
            late.emplace("127.0.0.1", port);
            late->requireBasicAuth("u@1", "p@w");
            late->route("/first", {.body = page("First", {})});
        }
    };
    CrawlParams list = paramsFor("");
    list.ListMode = true;
    list.URLList = listed + "/first\n" + listed + "/second";
    crawl(context, list);
    ASSERT_TRUE(late);
    std::map<std::string, PageResult> rows = rowsByURL(state);
    EXPECT_EQ(rows[origin + "/first"].Status, 200);
    EXPECT_TRUE(logHas(state, "No Response 0: " + origin + "/first -> HTTP 200"))
        << ::testing::PrintToString(state.recentLogs());
    EXPECT_EQ(rows[origin + "/second"].Status, 404);
    for (const auto& request : late->requests()) {
        if (request.target == "/first" || request.target == "/second") {
            EXPECT_EQ(request.header("Authorization"), login) << request.target;
        }
    }

    // A row left unanswered, refetched by hand while this crawl is the audit.
    late->route("/second", {.body = page("Second", {})});
    PageResult unanswered = rows[origin + "/second"];
    unanswered.Status = 0;
    state.replaceInternalRows({rows[origin + "/first"], unanswered});
    std::optional<RunClaim> claim = state.claimRun();
    ASSERT_TRUE(claim);
    const RefetchOutcome outcome = recrawlZeroPages(context, std::move(*claim));
    EXPECT_EQ(outcome.updated, 1);
    EXPECT_EQ(rowsByURL(state)[origin + "/second"].Status, 200);
    EXPECT_EQ(late->requests().back().header("Authorization"), login);
}

// A page of a site whose menus and footer every page repeats: words no
// packing of one page alone can shorten much, the same on every page.
std::string sitePage(const std::string& title)
{
    std::string shared;
    std::uint32_t seed = 12345;
    for (int i = 0; i < 400; ++i) {
        seed = seed * 1103515245u + 12345u;
        shared += "w" + std::to_string(seed % 100000) + " ";
    }
    return page(title, {}) + "<footer>" + shared + "</footer>";
}

// The refetch at the end of the crawl packs a page's snippets with the
// dictionaries the crawl learnt from its first pages, and shares the crawl's
// texts; the snippets read back as the page gave them.
TEST_F(CrawlTest, RefetchedPageIsPackedWithTheCrawlsLearners)
{
    int port = 0;
    {
        SiteServer probe;
        port = probe.port();
    }
    const std::string lateURL = "http://127.0.0.1:" + std::to_string(port) + "/late";
    std::optional<SiteServer> late;
    CrawlContext context = quickContext(state);
    context.hooks.beforeResult = [&](const PageResult& row) {
        if (row.URL == lateURL && !late) {
            late.emplace("127.0.0.1", port);
            late->route("/late", {.body = sitePage("Late")});
        }
    };
    // More pages than a learner takes as samples before it trains.
    CrawlParams list = paramsFor("");
    list.ListMode = true;
    for (int i = 0; i < 80; ++i) {
        const std::string path = "/p" + std::to_string(i);
        site.route(path, {.body = sitePage("Page " + std::to_string(i))});
        list.URLList += site.url(path) + "\n";
    }
    list.URLList += lateURL;
    crawl(context, list);
    ASSERT_TRUE(late);
    EXPECT_EQ(context.crawlSnippets, nullptr);

    std::map<std::string, PageResult> rows = rowsByURL(state);
    const PageResult& refetched = rows[lateURL];
    ASSERT_EQ(refetched.Status, 200) << ::testing::PrintToString(state.recentLogs());
    const ScrapedPage alone = scrapePage(lateURL, site.origin(), clientFor(ClientUse::ManualRefetch), CrawlOptions{});
    ASSERT_EQ(alone.row.Status, 200);
    const struct {
        const char* name;
        const PackedText& crawled;
        const PackedText& packedAlone;
    } snippets[] = {
        {"source", refetched.SourceHTML, alone.row.SourceHTML},
        {"visible text", refetched.TextSnippet, alone.row.TextSnippet},
    };
    for (const auto& snippet : snippets) {
        SCOPED_TRACE(snippet.name);
        EXPECT_EQ(snippet.crawled.str(), snippet.packedAlone.str());
        EXPECT_LT(snippet.crawled.storedBytes() * 3, snippet.packedAlone.storedBytes());
    }
    // The same value from the crawl's pool: one handle for the crawl's pages and the refetched one.
    EXPECT_EQ(refetched.ContentType.data(), rows[site.url("/p0")].ContentType.data());
}

TEST_F(CrawlTest, UnusableAddressIsRefusedBeforeAnyRequest)
{
    CrawlContext context = quickContext(state);
    // The log names the address as the user gave it, and a refused start never
    // claims that an audit was done.
    const struct {
        const char* address;
        const char* shown;
    } cases[] = {
        {"", "(пусто)"},
        {"  \t", "(пусто)"},
        {"http://[::1", "http://[::1"},
        {" http://127.0.0.1:99999/ ", "http://127.0.0.1:99999/"},
        {"http://user:pw-secret@[::1", "http://[::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        crawl(context, paramsFor(c.address));
        EXPECT_FALSE(state.isCrawling());
        const json::Object progress = state.progressSnapshot();
        EXPECT_EQ(progress.at("done"), true);
        EXPECT_EQ(progress.at("doneData"),
                  json::Value(
                      json::Object{{"descDupes", 0}, {"errors", 0}, {"external", 0}, {"titleDupes", 0}, {"total", 0}}));
        EXPECT_EQ(state.counts().internal, 0);
        EXPECT_EQ(logCount(state, std::string("Аудит не запущен: некорректный адрес сайта ") + c.shown), 1)
            << ::testing::PrintToString(state.recentLogs());
        EXPECT_EQ(logCount(state, "Аудит выполнен"), 0);
    }
}

TEST(CrawlPath, WalksParentsAndStopsOnCyclesAndTheCap)
{
    std::map<std::string, std::string> parents = {{"c", "b"}, {"b", "a"}, {"x", "y"}, {"y", "x"}};
    auto parentOf = [&](const std::string& url) -> std::optional<std::string> {
        auto it = parents.find(url);
        return it == parents.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_EQ(crawlPathFor("c", parentOf), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(crawlPathFor("a", parentOf), (std::vector<std::string>{"a"}));
    EXPECT_EQ(crawlPathFor("x", parentOf), (std::vector<std::string>{"y", "x"}));

    std::map<std::string, std::string> chain;
    for (int i = 1; i < 80; ++i) {
        chain[std::to_string(i)] = std::to_string(i - 1);
    }
    auto chainParent = [&](const std::string& url) -> std::optional<std::string> {
        auto it = chain.find(url);
        return it == chain.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    std::vector<std::string> path = crawlPathFor("79", chainParent);
    ASSERT_EQ(path.size(), 50u);
    EXPECT_EQ(path.back(), "79");
    EXPECT_EQ(path.front(), "30");
}

} // namespace
} // namespace orv
