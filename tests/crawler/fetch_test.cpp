/*
 * Drives the page fetch, the external link check and their text helpers, with loopback sites whose
 * replies each test scripts. A fetch test registers routes, builds a client and options, calls
 * scrapePage or checkURLStatus, and compares the result with the requests the server saw. Retries
 * are observed through a pause function placed in the timing, which records the waits and can
 * shorten or skip them. The tests of headerDump and cleanNetError at the end call those functions
 * directly and need no server.
 */
#include "crawler/fetch.h"

#include "core/text.h"
#include "crawler/crawl_settings.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/site_server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::SiteReply;
using test::SiteServer;
using ::testing::ElementsAre;

// Records the pauses and, when asked, really waits a scaled-down time.
struct PauseLog {
    // Holds the full lengths the fetch asked for, in order, even when the real wait was scaled
    // down or skipped.
    std::vector<std::chrono::milliseconds> pauses;
    // The returned timing captures this object by pointer, so the log must stay in place and
    // outlive the fetch. The vector has no lock, so one log serves one fetch at a time.
    RetryTiming timing(bool sleep)
    {
        RetryTiming t;
        t.pause = [this, sleep](std::chrono::milliseconds length) {
            pauses.push_back(length);
            if (sleep) {
                // Dividing by 40 turns 800, 1600 and 2400 ms into 20, 40 and 60 ms, enough to show
                // up in the load time without slowing the test much.
                std::this_thread::sleep_for(length / 40);
            }
        };
        return t;
    }
};

// Sets the agent alone and leaves all other options at their defaults, so a test states just what
// it changes.
CrawlOptions optionsWithAgent(std::string agent = std::string(kDefaultUserAgent))
{
    CrawlOptions options;
    options.UserAgent = std::move(agent);
    return options;
}

TEST(FetchIntegration, RetriedStatusThenSuccess)
{
    SiteServer site;
    // The replies of a list are served in turn, one for each request: three failures, then the
    // page.
    site.route("/busy", {SiteReply{.status = 503}, SiteReply{.status = 503}, SiteReply{.status = 503},
                         SiteReply{.body = "<title>Up</title><a href=\"/next\">n</a>"}});
    PauseLog log;
    const HTTPClient client = buildClient(2);
    // 20 + 40 + 60 ms really spent
    const ScrapedPage page = scrapePage(site.url("/busy"), site.origin(), client, optionsWithAgent(), log.timing(true));
    // The pause after a retried status grows by 800 ms with each attempt.
    EXPECT_THAT(log.pauses, ElementsAre(800ms, 1600ms, 2400ms));
    EXPECT_EQ(page.row.Status, 200);
    EXPECT_EQ(page.row.Title, "Up");
    EXPECT_GE(page.row.LoadTime, 120); // the pauses count
    EXPECT_EQ(page.row.Indexed, "yes");
    EXPECT_THAT(page.internalTargets, ElementsAre(site.url("/next")));
    EXPECT_TRUE(page.extras.has_value());
    // The first attempt and three retries.
    EXPECT_EQ(site.hits("/busy"), 4);
}

TEST(FetchIntegration, RetriedStatusOnEveryAttempt)
{
    SiteServer site;
    // A single reply is repeated for each request. Its Retry-After of one second does not alter
    // the pauses, which stay at 800, 1600 and 2400 ms.
    site.route("/limited", SiteReply{.status = 429, .headers = {{"Retry-After", "1"}}, .body = "slow down"});
    PauseLog log;
    const ScrapedPage page =
        scrapePage(site.url("/limited"), site.origin(), buildClient(1), optionsWithAgent(), log.timing(false));
    EXPECT_EQ(page.row.Status, 429);
    EXPECT_EQ(page.row.ErrorText, "HTTP 429 после повторных попыток");
    // After the last attempt the row keeps the status and an error text, but takes neither the
    // content type nor the headers from the refused reply.
    EXPECT_EQ(page.row.ContentType, "");
    EXPECT_EQ(page.row.HeaderText, "");
    EXPECT_EQ(site.hits("/limited"), 4);
    EXPECT_THAT(log.pauses, ElementsAre(800ms, 1600ms, 2400ms));
}

TEST(FetchIntegration, RefusedConnectionOnEveryAttempt)
{
    // The server lives only in the inner block, which leaves a port that was just in use and on
    // which nothing listens any more.
    int port = 0;
    {
        SiteServer gone;
        port = gone.port();
    }
    PauseLog log;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const ScrapedPage page = scrapePage(url, url, buildClient(1), optionsWithAgent(), log.timing(false));
    EXPECT_EQ(page.row.Status, 0);
    EXPECT_FALSE(page.row.ErrorText.empty());
    // The 3 is the "..." that marks a shortened message.
    EXPECT_LE(page.row.ErrorText.size(), kNetErrorLimit + 3);
    // Transport errors have a schedule of their own, starting at 350 ms and growing by 450 ms.
    // Three pauses again mean four attempts.
    EXPECT_THAT(log.pauses, ElementsAre(350ms, 800ms, 1250ms));
    EXPECT_FALSE(page.extras.has_value());
}

// A stop while a fetch waits between attempts ends the wait and sends nothing
// more: a stopped crawl must not keep knocking on a site that is struggling.
TEST(FetchIntegration, StopDuringARetryPauseSendsNoFurtherRequest)
{
    SiteServer site;
    site.route("/busy", SiteReply{.status = 503});
    site.route("/late", SiteReply{.body = "x", .headerDelay = 2s});
    // One case pauses after a retried status, the other after a timeout, because the two kinds of
    // failure take their pauses from different bases.
    const struct {
        const char* path;
        std::int64_t status;
        const char* error; // nullptr: any transport error text
    } cases[] = {
        {"/busy", 503, "HTTP 503 после повторных попыток"},
        {"/late", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        HTTPClient client = buildClient(1);
        client.setTimeout(300ms);
        RetryTiming timing; // real pauses, far longer than the test
        // Without a replaced pause function the fetch really waits. If the stop did not end the
        // wait, the join below would block for minutes.
        timing.transportBase = timing.statusBase = std::chrono::minutes(10);
        std::stop_source stop;
        // Written by the fetch thread and read only after the join, so it needs no lock. It is
        // declared before the thread, as are the other locals the lambda refers to, so they
        // outlive it.
        std::optional<ScrapedPage> page;
        std::jthread fetch([&] {
            page = scrapePage(site.url(c.path), site.origin(), client, optionsWithAgent(), timing, nullptr,
                              stop.get_token());
        });
        // Waits up to 500 times 10 ms, or 5 seconds, for the first request, so that a slow thread
        // start does not let the stop come before it.
        for (int i = 0; i < 500 && site.hits(c.path) == 0; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        // The /late attempt gives up after 300 ms, which leaves about 200 ms of margin before the
        // stop arrives.
        std::this_thread::sleep_for(500ms); // past the first attempt, into the pause
        stop.request_stop();
        fetch.join();
        ASSERT_TRUE(page);
        EXPECT_EQ(site.hits(c.path), 1);
        // A stopped retry reports the outcome of the attempt it made: 503 with the usual text for
        // /busy, and 0 with a transport error for /late.
        EXPECT_EQ(page->row.Status, c.status);
        if (c.error != nullptr) {
            EXPECT_EQ(page->row.ErrorText, c.error);
        }
        else {
            EXPECT_FALSE(page->row.ErrorText.empty());
        }
    }
}

TEST(FetchIntegration, TransportErrorThenAnswerClearsTheError)
{
    SiteServer site;
    // The first reply comes too late for the client's limit, the second at once.
    site.route("/late", {SiteReply{.body = "x", .headerDelay = 2s}, SiteReply{.body = "<title>ok</title>"}});
    HTTPClient client = buildClient(2);
    // Well below the 2 second delay of the first reply, so that attempt ends in a transport error
    // and not in a slow success.
    client.setTimeout(300ms);
    PauseLog log;
    const ScrapedPage page =
        scrapePage(site.url("/late"), site.origin(), client, optionsWithAgent(), log.timing(false));
    EXPECT_EQ(page.row.Status, 200);
    // The error of the first attempt must not stay in the row of a page that was read in the end.
    EXPECT_EQ(page.row.ErrorText, "");
    EXPECT_THAT(log.pauses, ElementsAre(350ms));
}

TEST(FetchIntegration, NonHttpURLIsNeverRequested)
{
    SiteServer site;
    PauseLog log;
    // The ftp address points at the live test server, so an attempt to connect would have
    // something to reach. The other two have no host to connect to.
    for (const std::string& url : {"ftp://127.0.0.1:" + std::to_string(site.port()) + "/", std::string("mailto:a@b.c"),
                                   std::string("not a url")}) {
        const ScrapedPage page = scrapePage(url, site.origin(), buildClient(1), optionsWithAgent(), log.timing(false));
        EXPECT_EQ(page.row.Status, 0) << url;
        EXPECT_FALSE(page.row.ErrorText.empty()) << url;
        // The load time stays 0 and no pause is recorded, since the URL is refused before the
        // first attempt and is not retried.
        EXPECT_EQ(page.row.LoadTime, 0) << url;
    }
    EXPECT_TRUE(log.pauses.empty());
    EXPECT_TRUE(site.requests().empty());

    const URLStatus status = checkURLStatus("mailto:a@b.c", buildClient(1));
    EXPECT_EQ(status.status, 0);
}

TEST(FetchIntegration, HeadersAndUserAgent)
{
    SiteServer site;
    site.route("/", SiteReply{.body = "<p>hi</p>"});
    CrawlOptions options = optionsWithAgent("  Custom Agent/1.0  ");
    // The names are in lower case on purpose: accept must replace the default Accept header
    // instead of joining it, and user-agent must lose to the agent set in the options.
    options.Headers = {{"accept", "text/plain"}, {"user-agent", "Evil/1"}, {"x-trace-id", "42"}};
    // The custom headers go only to origins listed here, so without this line the server would see
    // none of them.
    options.HeaderOrigins = {site.origin()};
    // A login pairs an origin with the complete Authorization value, which is sent as it stands.
    options.Logins = {{site.origin(), "Basic dTpw"}};
    (void)scrapePage(site.url("/"), site.origin(), buildClient(1), options);

    // The next page of the same thread carries nothing of the one before.
    CrawlOptions blank = optionsWithAgent("   ");
    (void)scrapePage(site.url("/"), site.origin(), buildClient(1), blank);

    const auto seen = site.requests();
    ASSERT_EQ(seen.size(), 2U);
    // The spaces around the configured agent are trimmed.
    EXPECT_EQ(seen[0].header("User-Agent"), "Custom Agent/1.0");
    EXPECT_EQ(seen[0].header("Accept"), "text/plain");
    EXPECT_EQ(seen[0].header("X-Trace-Id"), "42");
    EXPECT_EQ(seen[0].header("Authorization"), "Basic dTpw");
    // An agent made only of spaces is empty once trimmed, and the default takes its place.
    EXPECT_EQ(seen[1].header("User-Agent"), kDefaultUserAgent);
    EXPECT_EQ(seen[1].header("Accept"), kPageAccept);
    EXPECT_FALSE(seen[1].hasHeader("X-Trace-Id"));
    EXPECT_FALSE(seen[1].hasHeader("Authorization"));
}

TEST(FetchIntegration, ResponsesWithoutABodyToRead)
{
    SiteServer site;
    site.route(
        "/dir/moved",
        SiteReply{.status = 301, .headers = {{"Location", "../target?x=1#frag"}}, .body = "<a href=\"/linked\">x</a>"});
    site.route("/api", SiteReply{.body = "{\"a\":1}", .contentType = "application/json"});
    site.route("/gone", SiteReply{.status = 410, .body = "<title>Gone</title>"});
    const HTTPClient client = buildClient(1);

    const ScrapedPage moved = scrapePage(site.url("/dir/moved"), site.origin(), client, optionsWithAgent());
    EXPECT_EQ(moved.row.Status, 301);
    // The Location is resolved against /dir/moved: "../target" leaves /dir and becomes /target,
    // the query stays and the fragment is dropped.
    EXPECT_EQ(moved.row.RedirectTo, site.url("/target?x=1"));
    EXPECT_EQ(moved.row.Indexed, "");
    // The redirect's body does contain a link, but the body is not parsed.
    EXPECT_TRUE(moved.links.empty());
    EXPECT_FALSE(moved.extras.has_value());

    const ScrapedPage api = scrapePage(site.url("/api"), site.origin(), client, optionsWithAgent());
    EXPECT_EQ(api.row.Status, 200);
    EXPECT_EQ(api.row.ContentType, "application/json");
    // The reply has a body of 7 bytes, yet the size stays 0 and the hash empty, because a body
    // that is not HTML is not recorded.
    EXPECT_EQ(api.row.Size, 0);
    EXPECT_EQ(api.row.Indexed, "");
    EXPECT_EQ(api.row.ContentHash, "");

    const ScrapedPage gone = scrapePage(site.url("/gone"), site.origin(), client, optionsWithAgent());
    EXPECT_EQ(gone.row.Status, 410);
    // The body of a 410 is not read for its title, unlike that of a 404, which the SoftNotFound
    // cases depend on.
    EXPECT_EQ(gone.row.Title, "");
}

TEST(FetchIntegration, RecordsTheResponseHeaders)
{
    SiteServer site;
    site.route("/", SiteReply{.headers = {{"X-Robots-Tag", "NOINDEX"},
                                          {"Set-Cookie", "a=1"},
                                          {"Set-Cookie", "b=2"},
                                          {"Strict-Transport-Security", "max-age=1"},
                                          {"X-Frame-Options", "DENY"},
                                          {"Refresh", "5; url=/x"}},
                              .body = "<title>T</title>"});
    const ScrapedPage page = scrapePage(site.url("/"), site.origin(), buildClient(1), optionsWithAgent());
    EXPECT_EQ(page.row.Status, 200);
    // The directive is recognised whatever its case, while RobotsTag keeps the value as it was
    // sent.
    EXPECT_EQ(page.row.Indexed, "no");
    EXPECT_EQ(page.row.RobotsTag, "NOINDEX");
    // Repeated cookies are kept one to a line here but joined with a comma in the header text
    // checked below.
    EXPECT_EQ(page.row.CookiesText, "a=1\nb=2");
    EXPECT_EQ(page.row.HSTS, "max-age=1");
    EXPECT_EQ(page.row.XFrame, "DENY");
    EXPECT_EQ(page.row.HTTPRefresh, "5; url=/x");
    EXPECT_FALSE(page.row.IsHTTPS);
    EXPECT_NE(page.row.HeaderText.str().find("Set-Cookie: a=1, b=2\n"), std::string::npos) << page.row.HeaderText;
    EXPECT_EQ(page.row.ContentType, "text/html; charset=utf-8");
}

// Header values a whole site sends alike are held once for the crawl: every
// page's row gets the crawl pool's handle.
TEST(FetchIntegration, HeaderValuesASiteRepeatsAreTheCrawlsHandles)
{
    SiteServer site;
    // The checks below refer to these pairs by index, so their order matters.
    const std::vector<std::pair<std::string, std::string>> headers = {
        {"Strict-Transport-Security", "max-age=31536000; includeSubDomains"},
        {"Content-Security-Policy", "default-src 'self'; img-src 'self' data:"},
        {"X-Frame-Options", "SAMEORIGIN"},
        {"X-Content-Type-Options", "nosniff"},
        {"Referrer-Policy", "strict-origin-when-cross-origin"},
    };
    site.route("/a", SiteReply{.headers = headers, .body = "<title>A</title>"});
    site.route("/b", SiteReply{.headers = headers, .body = "<title>B</title>"});
    // Shared by both fetches and declared before the rows whose handles are compared with it.
    ConcurrentTextPool pool;
    const HTTPClient client = buildClient(1);
    const ScrapedPage a = scrapePage(site.url("/a"), site.origin(), client, optionsWithAgent(), {}, &pool);
    const ScrapedPage b = scrapePage(site.url("/b"), site.origin(), client, optionsWithAgent(), {}, &pool);
    for (const ScrapedPage* page : {&a, &b}) {
        EXPECT_EQ(page->row.HSTS, headers[0].second);
        EXPECT_EQ(page->row.CSP, headers[1].second);
        EXPECT_EQ(page->row.XFrame, headers[2].second);
        EXPECT_EQ(page->row.XContent, headers[3].second);
        EXPECT_EQ(page->row.Referrer, headers[4].second);
        EXPECT_EQ(page->row.ContentType, "text/html; charset=utf-8");
    }
    // Compares addresses, not text: interning an equal string gives back the storage the pool
    // already holds, so equal pointers show that the row did not keep a copy of its own.
    EXPECT_EQ(a.row.HSTS.data(), pool.intern(headers[0].second).data());
    EXPECT_EQ(b.row.HSTS.data(), a.row.HSTS.data());
    EXPECT_EQ(b.row.CSP.data(), a.row.CSP.data());
    EXPECT_EQ(b.row.XFrame.data(), a.row.XFrame.data());
    EXPECT_EQ(b.row.XContent.data(), a.row.XContent.data());
    EXPECT_EQ(b.row.Referrer.data(), a.row.Referrer.data());
    EXPECT_EQ(b.row.ContentType.data(), a.row.ContentType.data());

    // The header text's lines of those headers are the crawl's handles too;
    // the text reads back as the dump.
    auto sharedLines = [](const PageResult& row) {
        std::map<std::string, const char*> lines;
        row.HeaderText.forEachLine([&](std::string_view line, const SharedText* shared) {
            // A null handle marks a line that belongs to the row alone; such lines are left out of
            // the map.
            if (shared != nullptr) {
                lines.emplace(std::string(line), shared->data());
            }
        });
        return lines;
    };
    const auto linesA = sharedLines(a.row);
    // The mapped values are pointers, so the maps are equal only if both rows share the same lines
    // and the same storage for each.
    EXPECT_EQ(linesA, sharedLines(b.row));
    for (const auto& [name, value] : headers) {
        EXPECT_EQ(linesA.count(name + ": " + value), 1u) << name;
    }
    EXPECT_EQ(linesA.count("Content-Type: text/html; charset=utf-8"), 1u);
    // The line breaks on both sides make this match a whole line and not a part of a longer one.
    EXPECT_NE(a.row.HeaderText.str().find("\nStrict-Transport-Security: max-age=31536000; includeSubDomains\n"),
              std::string::npos)
        << a.row.HeaderText;
}

TEST(FetchIntegration, SoftNotFound)
{
    // Sixty words are enough to count as content without a title; the two words of the last case
    // are not.
    const std::string filler = [] {
        std::string words;
        for (int i = 0; i < 60; ++i) {
            words += "word ";
        }
        return words;
    }();
    // The server answers 404 each time, and the table gives the status expected in the row. A 404
    // becomes 200 when the page has a robots directive, in a meta tag or a header, and a title or
    // enough text, and no "not found" phrase. The first case meets all of this; the fourth has 60
    // words and a title but no directive, and stays 404.
    const struct {
        const char* name;
        std::vector<std::pair<std::string, std::string>> headers;
        std::string body;
        int status;
        const char* indexed;
    } cases[] = {
        {"meta noindex, plain title", {}, "<meta name=robots content=noindex><title>Catalogue</title>", 200, "no"},
        {"error phrase in capitals", {}, "<meta name=robots content=noindex><title>PAGE NOT FOUND</title>", 404, "no"},
        {"russian phrase in h1", {}, "<meta name=robots content=noindex><h1>Страница не найдена</h1>", 404, "no"},
        {"no robots directive", {}, "<title>Catalogue</title><p>" + filler + "</p>", 404, "yes"},
        {"nofollow header, words only", {{"X-Robots-Tag", "nofollow"}}, "<p>" + filler + "</p>", 200, "yes"},
        {"noindex without content", {}, "<meta name=robots content=noindex><p>few words</p>", 404, "no"},
    };
    SiteServer site;
    int n = 0;
    for (const auto& c : cases) {
        // A path for each case keeps the scripted replies apart.
        const std::string path = "/p" + std::to_string(n++);
        site.route(path, SiteReply{.status = 404, .headers = c.headers, .body = c.body});
        const ScrapedPage page = scrapePage(site.url(path), site.origin(), buildClient(1), optionsWithAgent());
        EXPECT_EQ(page.row.Status, c.status) << c.name;
        EXPECT_EQ(page.row.Indexed, c.indexed) << c.name;
    }
}

TEST(FetchIntegration, RobotsHeaderNoneIsNotADirective)
{
    SiteServer site;
    site.route("/", SiteReply{.headers = {{"X-Robots-Tag", "none"}}, .body = "<title>x</title>"});
    const ScrapedPage page = scrapePage(site.url("/"), site.origin(), buildClient(1), optionsWithAgent());
    EXPECT_EQ(page.row.Indexed, "yes");
}

TEST(FetchIntegration, BodyCapGzipAndBrokenBodies)
{
    SiteServer site;
    // One tebibyte, far more than could be read within the time limit, so the fetch has to stop at
    // the body limit by itself.
    site.route("/huge", SiteReply{.streamBytes = std::size_t{1} << 40});
    site.route("/packed",
               SiteReply{.body = "<title>Packed</title>" + std::string(5000, ' ') + "<p>end</p>", .gzip = true});
    // The server stalls for 5 seconds in the middle of the body, longer than the client's limit of
    // 1.5 seconds, so the read ends early.
    site.route("/broken", SiteReply{.body = "<title>Half</title>" + std::string(3000, 'x'), .bodyStall = 5s});
    site.route("/cp1251", SiteReply{.body = "<title>\xcf\xf0\xe8\xe2\xe5\xf2</title>",
                                    .contentType = "text/html; charset=windows-1251"});
    HTTPClient client = buildClient(2);
    client.setTimeout(1500ms);

    const ScrapedPage huge = scrapePage(site.url("/huge"), site.origin(), client, optionsWithAgent());
    EXPECT_EQ(huge.row.Status, 200);
    EXPECT_EQ(huge.row.Size, static_cast<std::int64_t>(kPageBodyLimit));
    EXPECT_LE(huge.row.SourceHTML.size(), static_cast<std::size_t>(kSourceSnippetLimit + 3));
    // The stream consists of the letter a, so the hash shows that exactly the first kPageBodyLimit
    // bytes were used.
    EXPECT_EQ(huge.row.ContentHash, shortSHA256(std::string(kPageBodyLimit, 'a')));

    const ScrapedPage packed = scrapePage(site.url("/packed"), site.origin(), client, optionsWithAgent());
    EXPECT_EQ(packed.row.Title, "Packed");
    // The size is that of the unpacked body: 21 bytes of title, 5000 spaces and 10 bytes of
    // paragraph, 5031 in all.
    EXPECT_EQ(packed.row.Size, static_cast<std::int64_t>(21 + 5000 + 10));

    const ScrapedPage broken = scrapePage(site.url("/broken"), site.origin(), client, optionsWithAgent());
    EXPECT_EQ(broken.row.Status, 200);
    EXPECT_EQ(broken.row.Title, "Half");
    // Half of the 3019 bytes, rounded down to 1509, arrived before the stall. They are kept and
    // parsed, and the row reports no error.
    EXPECT_EQ(broken.row.Size, static_cast<std::int64_t>((19 + 3000) / 2));
    EXPECT_EQ(broken.row.ErrorText, "");

    const ScrapedPage legacy = scrapePage(site.url("/cp1251"), site.origin(), client, optionsWithAgent());
    // The bytes are not valid UTF-8. The expected title is what repairUtf8 makes of them without
    // being told the declared charset.
    EXPECT_EQ(legacy.row.Title, repairUtf8("\xcf\xf0\xe8\xe2\xe5\xf2"));
}

// A worker reads page after page into the same memory: a short page read
// after a long one is read as it is read first.
TEST(FetchIntegration, APageAfterALongerOneIsReadAsItIsAlone)
{
    SiteServer site;
    std::string longer = "<title>Long</title><body>";
    for (int i = 0; i < 400; ++i) {
        longer += "<p>paragraph " + std::to_string(i) + " <a href=\"/p" + std::to_string(i) + "\">link</a></p>\n";
    }
    site.route("/long", SiteReply{.body = longer + "</body>"});
    site.route("/short", SiteReply{.body = "<title>Short</title><body><p>two words</p></body>"});
    const HTTPClient client = buildClient(1);
    // Read before the long page, this fetch is the baseline that the later read of the same page
    // is compared with.
    const ScrapedPage alone = scrapePage(site.url("/short"), site.origin(), client, optionsWithAgent());
    const ScrapedPage first = scrapePage(site.url("/long"), site.origin(), client, optionsWithAgent());
    const ScrapedPage after = scrapePage(site.url("/short"), site.origin(), client, optionsWithAgent());
    // Shows that the long page was really read in full; otherwise the comparison would prove
    // nothing.
    EXPECT_EQ(first.row.Links, 400);
    EXPECT_EQ(after.row.Size, alone.row.Size);
    EXPECT_EQ(after.row.ContentHash, alone.row.ContentHash);
    EXPECT_EQ(after.row.SourceHTML, alone.row.SourceHTML);
    // Fixed values on top of the comparison, since text or links left over from the long page
    // would show up here.
    EXPECT_EQ(after.row.TextSnippet, "two words");
    EXPECT_EQ(after.row.WordCount, 2);
    EXPECT_EQ(after.row.TextHash, alone.row.TextHash);
    EXPECT_EQ(after.row.Links, 0);
    EXPECT_TRUE(after.links.empty());
}

TEST(FetchIntegration, StoresTheBodyWhenAsked)
{
    test::SandboxDir audits;
    ::setenv("ORVANTA_AUDITS_DIR", audits.path().c_str(), 1);
    SiteServer site;
    const std::string html = "<title>Stored</title>";
    site.route("/", SiteReply{.body = html});
    CrawlOptions options = optionsWithAgent();
    options.StoreHTML = true;
    const ScrapedPage page = scrapePage(site.url("/"), site.origin(), buildClient(1), options);
    options.StoreHTML = false;
    const ScrapedPage unstored = scrapePage(site.url("/"), site.origin(), buildClient(1), options);
    ::unsetenv("ORVANTA_AUDITS_DIR");

    // The checks wait until the variable is unset, so a failed assert cannot leave it set for the
    // tests that follow.
    ASSERT_FALSE(page.row.RawHTMLPath.empty());
    // The file name comes from the hash of the URL, not of the content, so a page's file can be
    // found from its address alone.
    EXPECT_EQ(page.row.RawHTMLPath,
              (audits.path() / "artifacts" / "html" / (shortSHA256(site.url("/")) + ".html")).string());
    // Binary mode keeps the bytes as stored, with no line end conversion.
    std::ifstream in(page.row.RawHTMLPath, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), html);
    EXPECT_EQ(unstored.row.RawHTMLPath, "");
}

TEST(URLStatusIntegration, HeadThenGet)
{
    SiteServer external("127.0.0.2");
    // A route with a method in front answers that method only; the plain path below takes the GET.
    external.route("HEAD /no-head", SiteReply{.status = 405});
    external.route("/no-head", SiteReply{.status = 200, .body = "body"});
    external.route("HEAD /missing", SiteReply{.status = 404});
    external.route("HEAD /moved", SiteReply{.status = 308, .headers = {{"Location", "/new"}}});
    external.route("HEAD /unsupported", SiteReply{.status = 501});
    external.route("GET /unsupported", SiteReply{.status = 302, .headers = {{"Location", "https://x.test/y"}}});
    const HTTPClient client = clientFor(ClientUse::ExternalCheck, 4);

    // The last field counts requests of either method. A 405 or 501 to HEAD leads to a second
    // request with GET, while any other answer here settles the check with one.
    const struct {
        const char* path;
        std::int64_t status;
        std::string redirect;
        int requests;
    } cases[] = {
        {"/no-head", 200, "", 2},
        {"/missing", 404, "", 1},
        {"/moved", 308, external.url("/new"), 1},
        {"/unsupported", 302, "https://x.test/y", 2},
    };
    for (const auto& c : cases) {
        const URLStatus status = checkURLStatus(external.url(c.path), client);
        EXPECT_EQ(status.status, c.status) << c.path;
        // A relative Location comes back resolved against the checked URL, an absolute one
        // unchanged. The redirect is reported and not followed.
        EXPECT_EQ(status.redirectTo, c.redirect) << c.path;
        EXPECT_EQ(external.hits(c.path), c.requests) << c.path;
    }
    const auto seen = external.requests();
    ASSERT_FALSE(seen.empty());
    // The cases run one after another, so the first two requests are the HEAD and GET of /no-head.
    EXPECT_EQ(seen[0].method, "HEAD");
    EXPECT_EQ(seen[0].header("User-Agent"), kBotUserAgent);
    EXPECT_EQ(seen[0].header("Accept"), "*/*");
    EXPECT_EQ(seen[1].method, "GET");
}

TEST(URLStatusIntegration, NoAnswerGivesStatusZero)
{
    int port = 0;
    {
        // Closed at the end of this block, so the port it had refuses the connection.
        SiteServer gone("127.0.0.2");
        port = gone.port();
    }
    const URLStatus status = checkURLStatus("http://127.0.0.2:" + std::to_string(port) + "/", buildClient(2));
    EXPECT_EQ(status.status, 0);
    EXPECT_EQ(status.redirectTo, "");
}

TEST(HeaderDump, SortedJoinedAndBounded)
{
    HTTPHeaders headers;
    headers.add("x-b", "2");
    headers.add("Content-Type", "text/html");
    headers.add("X-B", "3");
    // Names that differ only in case share one line under the canonical spelling, their values in
    // the order they were added. The lines are sorted by name, although x-b was added first.
    EXPECT_EQ(headerDump(headers), "Content-Type: text/html\nX-B: 2, 3");

    HTTPHeaders many;
    for (int i = 0; i < 100; ++i) {
        // Starting at 100 gives all names the same length, so each line has 8 + 100 characters
        // and, with its line break, takes 109.
        many.add("X-H" + std::to_string(100 + i), std::string(100, 'v'));
    }
    const std::string dump = headerDump(many);
    // Whole lines only; the last one may cross the limit.
    EXPECT_GT(dump.size(), kHeaderDumpLimit);
    // The limit is checked between lines, so the text can exceed it by less than one line, and 120
    // leaves room for the 109.
    EXPECT_LT(dump.size(), kHeaderDumpLimit + 120);
    EXPECT_TRUE(dump.ends_with(std::string(100, 'v')));
}

TEST(NetError, OneLineAndBounded)
{
    EXPECT_EQ(cleanNetError(""), "");
    // Line breaks and tabs count as white space: each run becomes one space, and the ends are
    // trimmed.
    EXPECT_EQ(cleanNetError("  a\r\nb\t\tc  "), "a b c");
    const std::string longText(300, 'e');
    EXPECT_EQ(cleanNetError(longText), std::string(260, 'e') + "...");
    // The last letter takes two bytes, 260 and 261, so a cut at 260 would split it. The cut moves
    // back to 259, which keeps the text valid UTF-8.
    const std::string cyrillic = std::string(259, 'e') + "ж";
    EXPECT_EQ(cleanNetError(cyrillic + "tail"), std::string(259, 'e') + "...");
}

} // namespace
} // namespace orv
