/*
 * Checks how PageSpeed results are fetched, merged and published, with fake services answering in
 * place of the real API. The fetch tests call fetchPageSpeedInfo directly and judge the returned
 * SiteInfo together with the requests the fake recorded. The run tests go through
 * runPageSpeedAsync: a fixture fills an AppState, turns spawned tasks into threads, joins them,
 * and then reads the store, the logs and the event frames. The join has to come before final
 * results are read, because a run writes them from its own thread.
 */
#include "crawler/pagespeed.h"

#include "core/json.h"
#include "net/url.h"
#include "tests/support/service_fakes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

namespace orv {
namespace {

using test::FakeReply;
using test::FakeRequest;
using test::FakeService;
using namespace std::chrono_literals;

constexpr std::string_view kPath = "/pagespeedonline/v5/runPagespeed";
// The space, slash and plus make the query-escaped spelling differ from the raw one, so a test can
// look for either. Escaping leaves the letters in the middle alone.
constexpr std::string_view kKey = "AIza Secret/Key+1";

// A file that cannot be opened gives an empty string and no failure here; the test then fails on
// the values it expects from the reply.
std::string fixture(std::string_view name)
{
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/fixtures/services/" + std::string(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Builds a reply with two category scores and no audits, so the metric texts and the screenshot
// stay empty. scores(0.42, 0.9) yields a performance score of 0.42 and an seo score of 0.9.
std::string scores(double performance, double seo = 0.5)
{
    return R"({"lighthouseResult":{"categories":{"performance":{"score":)" + json::formatReal(performance) +
           R"(},"seo":{"score":)" + json::formatReal(seo) + "}}}}";
}

// The short pause keeps tests that retry fast. The two-second limit costs nothing in the normal
// case, since it only matters when a reply fails to come.
PageSpeedOptions quick(const FakeService& service)
{
    PageSpeedOptions options;
    options.origin = service.origin();
    options.requestTimeout = 2000ms;
    options.retryPause = 10ms;
    return options;
}

// Looks for the one word that reads the same in the raw key and in its escaped forms, so a single
// search catches them all. The text is printed on failure to show where the key came through.
void expectNoKey(std::string_view text)
{
    EXPECT_EQ(text.find("Secret"), std::string_view::npos) << text;
}

TEST(PageSpeedFetch, ReadsScoresMetricsAndScreenshot)
{
    FakeService service;
    service.reply("GET", std::string(kPath), {{.body = fixture("pagespeed_ok.json")}});
    // The address has a space and a query of its own, so it must be escaped as a whole; otherwise
    // its x=1 part would mix with the parameters of the API call.
    const SiteInfo info = fetchPageSpeedInfo("http://site.test/a b?x=1", kKey, "desktop", quick(service));
    EXPECT_EQ(info.PSError, "");
    EXPECT_EQ(info.PSPerformance, 56); // 0.57 is truncated, not rounded
    EXPECT_EQ(info.PSAccessibility, 57);
    EXPECT_EQ(info.PSSEO, 99);
    EXPECT_EQ(info.PSBestPractices, 100);
    EXPECT_EQ(info.PSLCP, "2.4 s");
    EXPECT_EQ(info.PSFCP, "1.1 s");
    EXPECT_EQ(info.PSCLS, "0.02");
    EXPECT_EQ(info.PSTBT, "120 ms");
    EXPECT_EQ(info.PSTTFB, "Root document took 80 ms");
    EXPECT_EQ(info.PSSI, ""); // a number, not a text
    EXPECT_EQ(info.Screenshot, "data:image/jpeg;base64,FINAL");

    const auto seen = service.requests();
    // Stops the test here if the count is off, because the next check indexes the first request.
    ASSERT_EQ(seen.size(), 1u);
    // Compares the full target, so the order of the parameters counts too, with the escaped key at
    // the end.
    EXPECT_EQ(seen[0].target, std::string(kPath) + "?url=" + queryEscape("http://site.test/a b?x=1") +
                                  "&strategy=desktop&category=performance&category=accessibility"
                                  "&category=best-practices&category=seo&key=" +
                                  queryEscape(kKey));
}

// A key of spaces does not stop the fetch: one request still goes out, but without a key
// parameter. Skipping the work for a blank key is up to runPageSpeedAsync.
TEST(PageSpeedFetch, BlankKeyIsLeftOutOfTheRequest)
{
    FakeService service;
    service.reply("GET", std::string(kPath), {{.body = scores(0.5)}});
    (void)fetchPageSpeedInfo("http://site.test", "  ", "mobile", quick(service));
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_EQ(service.requests()[0].target.find("key="), std::string::npos);
}

TEST(PageSpeedFetch, RepliesAndTheirOutcome)
{
    const std::string quota = fixture("pagespeed_quota.json");
    struct Case {
        const char* name;
        // The fake repeats its last reply when more requests come in: "429 twice" lists one reply
        // and expects two requests.
        std::vector<FakeReply> replies;
        // Tells a retried reply from a final one: 2 means the first answer led to a second
        // attempt.
        int requests;
        std::int64_t performance;
        std::string error;
        std::string screenshot = "";
    };
    // The score 0.58 becomes 57 because 0.58 * 100 is 57.99999999999999 as a double and the
    // fraction is cut off. The large body is valid JSON, 10 bytes of wrapping around 8 MiB of
    // padding, so its error comes from the size and not the syntax. For screenshots, an object
    // without data still blocks the full-page one and leaves the field empty, while null counts as
    // absent and lets "FULL" through.
    const std::vector<Case> cases = {
        {"503 then 200", {{.status = 503}, {.body = scores(0.58)}}, 2, 57, ""},
        {"429 twice",
         {{.status = 429, .body = quota}},
         2,
         0,
         "PageSpeed mobile HTTP 429: Quota exceeded for quota metric 'Queries'"},
        {"400 is not retried",
         {{.status = 400, .body = "  Bad request  ", .contentType = "text/plain"}},
         1,
         0,
         "PageSpeed mobile HTTP 400: Bad request"},
        {"error object in a 200 reply",
         {{.body = R"({"error":{"message":"Lighthouse returned error: NO_FCP"}})"}},
         1,
         0,
         "Lighthouse returned error: NO_FCP"},
        {"malformed 200 body",
         {{.body = R"({"lighthouseResult": {)"}},
         1,
         0,
         "Не удалось разобрать ответ PageSpeed mobile"},
        {"200 body that is a list", {{.body = "[1,2]"}}, 1, 0, "Не удалось разобрать ответ PageSpeed mobile"},
        {"200 body over 8 MiB",
         {{.body = R"({"pad":")" + std::string(8 * 1024 * 1024, 'x') + "\"}"}},
         1,
         0,
         "Не удалось разобрать ответ PageSpeed mobile"},
        {"zero scores are no error", {{.body = scores(0, 0)}}, 1, 0, ""},
        {"score of another type counts as 0",
         {{.body = R"({"lighthouseResult":{"categories":{"performance":{"score":"0.9"}}}})"}},
         1,
         0,
         ""},
        {"final screenshot without data wins",
         {{.body =
               R"({"lighthouseResult":{"audits":{"final-screenshot":{"details":{}},"full-page-screenshot":{"details":{"data":"FULL"}}}}})"}},
         1,
         0,
         "",
         ""},
        {"full page screenshot when there is no final one",
         {{.body =
               R"({"lighthouseResult":{"audits":{"final-screenshot":null,"full-page-screenshot":{"details":{"data":"FULL"}}}}})"}},
         1,
         0,
         "",
         "FULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new fake for each case starts the hit count at zero and keeps replies of the case
        // before out of this one.
        FakeService service;
        service.reply("GET", std::string(kPath), c.replies);
        const SiteInfo info = fetchPageSpeedInfo("http://site.test", kKey, "mobile", quick(service));
        EXPECT_EQ(service.hits(kPath), c.requests);
        EXPECT_EQ(info.PSPerformance, c.performance);
        EXPECT_EQ(info.PSError, c.error);
        EXPECT_EQ(info.Screenshot, c.screenshot);
    }
}

// A reply without audits is a success: the scores are read, with 1 giving 100, and the metric
// texts stay empty without an error being set.
TEST(PageSpeedFetch, ScoresWithoutAuditsLeaveMetricsEmpty)
{
    FakeService service;
    service.reply("GET", std::string(kPath), {{.body = scores(1, 0.99)}});
    const SiteInfo info = fetchPageSpeedInfo("http://site.test", kKey, "mobile", quick(service));
    EXPECT_EQ(info.PSPerformance, 100);
    EXPECT_EQ(info.PSSEO, 99);
    EXPECT_EQ(info.PSLCP, "");
    EXPECT_EQ(info.PSError, "");
}

TEST(PageSpeedFetch, ErrorTextsNeverHoldTheKey)
{
    // Quotes the key both raw and query-escaped, since a service may echo either form.
    const std::string echo = R"({"error":{"message":"API key AIza Secret/Key+1 (AIza+Secret%2FKey%2B1) not valid"}})";
    struct Case {
        const char* name;
        FakeReply reply;
        int requests;
    };
    // The plain body spells its escapes with lower-case hex digits, so masking must not depend on
    // their case. The last case has the reply come after 2 s against a limit of 200 ms, which uses
    // up both attempts; the request that timed out carried the key in its address.
    const Case cases[] = {
        {"echo in an error status", {.status = 400, .body = echo}, 1},
        {"echo in a 200 reply", {.body = echo}, 1},
        {"raw echo in a plain body",
         {.status = 403, .body = "denied for AIza+Secret%2fKey%2b1", .contentType = "text/plain"},
         1},
        {"time-out on both attempts", {.body = scores(0.5), .delay = 2s}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.reply("GET", std::string(kPath), {c.reply});
        PageSpeedOptions options = quick(service);
        options.requestTimeout = 200ms;
        const SiteInfo info = fetchPageSpeedInfo("http://site.test", kKey, "mobile", options);
        // An empty error would pass the key check without proving anything, so it is ruled out
        // first.
        EXPECT_FALSE(info.PSError.empty());
        expectNoKey(info.PSError);
        EXPECT_EQ(service.hits(kPath), c.requests);
    }
}

TEST(PageSpeedFetch, UnusableOriginSettingIsAnErrorWithoutARequest)
{
    // Unlike quick(), this leaves the origin at its default, so the address comes from the
    // environment variable set below.
    PageSpeedOptions options;
    setenv("ORVANTA_PAGESPEED_URL", "http://pagespeed.example", 1);
    const SiteInfo info = fetchPageSpeedInfo("http://site.test", kKey, "mobile", options);
    // The environment belongs to the whole process, so the variable is removed before the check
    // and later tests do not see it.
    unsetenv("ORVANTA_PAGESPEED_URL");
    EXPECT_NE(info.PSError.find("ORVANTA_PAGESPEED_URL"), std::string::npos) << info.PSError;
}

TEST(PageSpeedMerge, CopiesTheGroupAndNothingElse)
{
    SiteInfo source;
    source.Screenshot = "d";
    source.ScreenshotMobile = "m";
    source.PSPerformance = 1;
    source.PSMobileBestPractices = 2;
    source.PSSI = "3 s";
    source.PSError = "e";
    source.PSStatus = "error";
    source.IP = "10.0.0.1";
    source.Title = "source";
    SiteInfo destination;
    destination.IP = "192.0.2.1";
    destination.Title = "kept";
    // The source has no PSLCP, so this text must vanish: the merge copies empty values as well and
    // does not just fill gaps.
    destination.PSLCP = "cleared";
    mergePageSpeedFields(destination, source);
    // Starting from the whole source and putting back just the two foreign fields lets one
    // comparison catch both a field left out of the merge and one copied too many.
    SiteInfo expected = source;
    expected.IP = "192.0.2.1";
    expected.Title = "kept";
    EXPECT_EQ(destination, expected);
}

// ---------------------------------------------------------------------------
// The background run

struct RunFixture : ::testing::Test {
    // A loopback port where normally nothing listens, so a lookup on the site itself fails quickly
    // and stays on this machine.
    static constexpr std::string_view kSite = "http://127.0.0.1:1";

    AppState state;
    FakeService pagespeed;
    FakeService geo; // answers 404: the repeated lookups find nothing
    // Declared after the store and the fakes, so threads left over by a failed test are joined
    // before those objects are destroyed.
    std::vector<std::jthread> tasks;
    // A plain int is enough: a task raises it on its thread, and the tests read it after the join
    // or when no task was spawned.
    int rebuilds = 0;
    std::shared_ptr<EventQueue> events = std::make_shared<EventQueue>(kEventQueueFrames);

    void SetUp() override
    {
        // The queue joins the listeners before a run starts, so the "started" frame is not missed.
        state.addSSEClient(events);
        // The base URL is what the stale-result tests change to play a newer crawl. The IP stands
        // for data a PageSpeed run must leave as it is.
        state.write([](AuditData& data) {
            data.baseURL = std::string(kSite);
            data.report.SiteURL = std::string(kSite);
            data.siteInfo.IP = "192.0.2.7";
        });
    }

    PageSpeedRunHooks hooks()
    {
        PageSpeedRunHooks h;
        // The task takes a stop_token, so jthread hands it the token of its own thread.
        h.spawn = [this](std::function<void(std::stop_token)> task) { tasks.emplace_back(std::move(task)); };
        h.rebuildIssues = [this](AppState&) { ++rebuilds; };
        h.lookups.pageSpeed = quick(pagespeed);
        h.lookups.geoOrigin = geo.origin();
        h.lookups.rdapOrigin = geo.origin();
        h.lookups.faviconOrigin = "https://favicon.test";
        return h;
    }

    // Destroying a jthread requests a stop and then waits. Tests that expect "done" after this
    // call thus rely on a stop request not throwing away the replies.
    void joinTasks() { tasks.clear(); }

    // Empties the queue and drops events of other kinds, so a second call returns just what came
    // in since. Tests that look at several frames keep the returned list.
    std::vector<std::string> frames()
    {
        std::vector<std::string> out;
        while (auto frame = events->tryPop()) {
            if ((*frame)->starts_with("event: pagespeed")) {
                out.push_back(**frame);
            }
        }
        return out;
    }

    // Picks the reply by the query and not by arrival, so a test does not depend on which strategy
    // asks first. The replies are captured by value because the handler runs after this function
    // has returned.
    void answerByStrategy(FakeReply mobile, FakeReply desktop)
    {
        pagespeed.handle("GET", std::string(kPath), [mobile, desktop](const FakeRequest& request) {
            return request.target.find("strategy=mobile") != std::string::npos ? mobile : desktop;
        });
    }
};

TEST_F(RunFixture, BlankSiteURLDoesNothing)
{
    runPageSpeedAsync(state, "  ", kKey, hooks());
    EXPECT_TRUE(tasks.empty());
    EXPECT_EQ(state.read([](const AuditData& d) { return d.siteInfo.PSStatus; }), "");
    EXPECT_TRUE(state.recentLogs().empty());
    EXPECT_TRUE(frames().empty());
}

// The skip happens inside the call itself, without a task, so the results can be read with no
// join. The status must reach both copies of the site info, the store's own and the one in the
// report.
TEST_F(RunFixture, BlankKeyIsSkippedAtOnce)
{
    runPageSpeedAsync(state, kSite, " \t", hooks());
    EXPECT_TRUE(tasks.empty());
    const auto [status, reportStatus] =
        state.read([](const AuditData& d) { return std::pair(d.siteInfo.PSStatus, d.report.SiteInfo.PSStatus); });
    EXPECT_EQ(status, "skipped");
    EXPECT_EQ(reportStatus, "skipped");
    EXPECT_EQ(rebuilds, 0) << "nothing the issues library reads changed";
    ASSERT_EQ(state.recentLogs().size(), 1u);
    EXPECT_NE(state.recentLogs()[0].find("PageSpeed: пропущен — API ключ не указан"), std::string::npos);
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"({"status":"skipped"})"), std::string::npos);
    EXPECT_EQ(pagespeed.requests().size(), 0u);
}

// Differs from the plain skip by the stored error: clearing it changes what the issues are built
// from, so this time one rebuild is due.
TEST_F(RunFixture, SkipDroppingAnEarlierErrorRebuildsTheIssuesLibrary)
{
    state.write([](AuditData& d) { d.siteInfo.PSError = "PageSpeed mobile HTTP 500: down"; });
    runPageSpeedAsync(state, kSite, "", hooks());
    EXPECT_EQ(state.read([](const AuditData& d) { return d.siteInfo.PSError; }), "");
    EXPECT_EQ(rebuilds, 1) << "the library's pagespeed_error record must go with the error";
}

TEST_F(RunFixture, MergesBothStrategiesAndKeepsTheOtherFields)
{
    answerByStrategy({.body = scores(0.42, 0.9)}, {.body = scores(0.81, 0.77)});
    runPageSpeedAsync(state, kSite, kKey, hooks());
    joinTasks();
    const SiteInfo info = state.read([](const AuditData& d) { return d.siteInfo; });
    EXPECT_EQ(info.PSStatus, "done");
    EXPECT_EQ(info.PSMobilePerformance, 42);
    EXPECT_EQ(info.PSMobileSEO, 90);
    EXPECT_EQ(info.PSPerformance, 81);
    EXPECT_EQ(info.PSSEO, 77);
    EXPECT_EQ(info.IP, "192.0.2.7"); // the run's own lookups never reach the store
    EXPECT_EQ(info.FaviconURL, "");
    EXPECT_EQ(state.read([](const AuditData& d) { return d.report.SiteInfo.PSPerformance; }), 81);
    // One rebuild for the whole run, not one for each strategy.
    EXPECT_EQ(rebuilds, 1);
    const auto logs = state.recentLogs();
    ASSERT_FALSE(logs.empty());
    EXPECT_NE(logs.back().find("PageSpeed: Mobile 42/100, Desktop 81/100, SEO 77/100"), std::string::npos);
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_NE(sent[0].find(R"({"status":"started"})"), std::string::npos);
    // The summary carries the desktop SEO score of 77; the mobile one, 90, is found in the store
    // alone.
    EXPECT_NE(sent[1].find(R"({"mobile":42,"performance":81,"seo":77,"status":"done"})"), std::string::npos);
}

// One score is enough for "done". The desktop error is dropped and its score stays 0, which here
// means no result.
TEST_F(RunFixture, OneFailedStrategyIsDroppedWhenTheOtherScored)
{
    answerByStrategy({.body = scores(0.3)}, {.status = 400, .body = "bad"});
    runPageSpeedAsync(state, kSite, kKey, hooks());
    joinTasks();
    const SiteInfo info = state.read([](const AuditData& d) { return d.siteInfo; });
    EXPECT_EQ(info.PSStatus, "done");
    EXPECT_EQ(info.PSError, "");
    EXPECT_EQ(info.PSMobilePerformance, 30);
    EXPECT_EQ(info.PSPerformance, 0);
}

TEST_F(RunFixture, MobileErrorWinsAndNoKeyLeaksAnywhere)
{
    const std::string echo = R"({"error":{"message":"key AIza Secret/Key+1 refused"}})";
    answerByStrategy({.status = 403, .body = echo}, {.status = 500, .body = "desktop broke"});
    runPageSpeedAsync(state, kSite, kKey, hooks());
    joinTasks();
    const SiteInfo info = state.read([](const AuditData& d) { return d.siteInfo; });
    EXPECT_EQ(info.PSStatus, "error");
    // Both strategies failed, and the mobile text is the one kept, with the echoed key replaced by
    // asterisks.
    EXPECT_EQ(info.PSError, "PageSpeed mobile HTTP 403: key *** refused");
    expectNoKey(json::toCompact(info));
    expectNoKey(json::toCompact(state.read([](const AuditData& d) { return d.report.SiteInfo; })));
    for (const auto& line : state.recentLogs()) {
        expectNoKey(line);
    }
    for (const auto& frame : frames()) {
        expectNoKey(frame);
    }
    EXPECT_NE(state.recentLogs().back().find("PageSpeed: PageSpeed mobile HTTP 403"), std::string::npos);
}

// The fetch alone takes a zero score as valid, but a run in which both strategies give 0 and no
// error has nothing to show, so it supplies its own error text.
TEST_F(RunFixture, NoScoreAndNoErrorBecomesAnError)
{
    answerByStrategy({.body = scores(0)}, {.body = scores(0)});
    runPageSpeedAsync(state, kSite, kKey, hooks());
    joinTasks();
    const SiteInfo info = state.read([](const AuditData& d) { return d.siteInfo; });
    EXPECT_EQ(info.PSStatus, "error");
    EXPECT_EQ(info.PSError, "PageSpeed не вернул оценку performance");
}

TEST_F(RunFixture, ResultOfAnOlderAuditIsDropped)
{
    // The reply is held until a new crawl has taken the store over.
    answerByStrategy({.body = scores(0.9), .delay = 300ms}, {.body = scores(0.9), .delay = 300ms});
    runPageSpeedAsync(state, kSite, kKey, hooks());
    ASSERT_EQ(tasks.size(), 1u);
    // Waits up to about a second, 200 rounds of 5 ms, for the run to mark itself as running.
    // Changing the base URL earlier could hit the run before it has started.
    for (int i = 0; i < 200 && state.read([](const AuditData& d) { return d.siteInfo.PSStatus; }) != "running"; ++i) {
        std::this_thread::sleep_for(5ms);
    }
    state.write([](AuditData& d) { d.baseURL = "http://other.test"; });
    joinTasks();
    const SiteInfo info = state.read([](const AuditData& d) { return d.siteInfo; });
    // The late run must not even set a final status, because the store now belongs to another
    // audit.
    EXPECT_EQ(info.PSStatus, "running");
    EXPECT_EQ(info.PSPerformance, 0);
    EXPECT_EQ(rebuilds, 0);
    EXPECT_NE(state.recentLogs().back().find("PageSpeed: результат старого аудита пропущен"), std::string::npos);
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find("started"), std::string::npos);
}

// A crawl of another site that takes the store over right before the merge
// must not receive this site's scores.
TEST_F(RunFixture, ResultIsDroppedWhenAnotherSiteTakesOverJustBeforeTheMerge)
{
    answerByStrategy({.body = scores(0.9)}, {.body = scores(0.8)});
    PageSpeedRunHooks h = hooks();
    // The hook changes the site after both replies are in, so a check made before the fetches
    // would miss it; the site has to be compared again when the result is stored.
    h.beforeMerge = [this] { state.write([](AuditData& d) { d.baseURL = "http://other.test"; }); };
    runPageSpeedAsync(state, kSite, kKey, std::move(h));
    joinTasks();
    const SiteInfo info = state.read([](const AuditData& d) { return d.siteInfo; });
    EXPECT_EQ(info.PSStatus, "running");
    EXPECT_EQ(info.PSPerformance, 0);
    EXPECT_EQ(info.PSMobilePerformance, 0);
    EXPECT_EQ(rebuilds, 0);
    EXPECT_NE(state.recentLogs().back().find("PageSpeed: результат старого аудита пропущен"), std::string::npos);
    EXPECT_EQ(frames().size(), 1u);
}

TEST_F(RunFixture, StopRequestSkipsTheRetryPause)
{
    pagespeed.reply("GET", std::string(kPath), {{.status = 503}});
    PageSpeedRunHooks h = hooks();
    h.lookups.pageSpeed.retryPause = 60s;
    std::stop_source stop;
    // Passes on a token from the test's own source in place of the thread's, so the stop comes
    // from the explicit request below and not from joinTasks.
    h.spawn = [this, &stop](std::function<void(std::stop_token)> task) {
        tasks.emplace_back([task = std::move(task), token = stop.get_token()] { task(token); });
    };
    runPageSpeedAsync(state, kSite, kKey, std::move(h));
    stop.request_stop();
    joinTasks(); // would take a minute if the pause ignored the stop
    EXPECT_EQ(state.read([](const AuditData& d) { return d.siteInfo.PSStatus; }), "error");
}

} // namespace
} // namespace orv
