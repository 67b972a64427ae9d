/*
 * Drives the progress, log, stop, data and inlinks routes through the dispatcher and compares the
 * replies with what each test put into the program's AppState. Every test builds its own program,
 * so nothing carries over. The stop tests stand in for a crawl by holding a claim from claimRun(),
 * then watch its stop token, the log and an event queue registered as a client. Several checks
 * compare the raw body, since parsing would hide key order, escaping and the final newline.
 */
#include "app/api_routes.h"
#include "store/audit_store.h"
#include "store/event_stream.h"
#include "tests/app/request.h"

#include <gtest/gtest.h>

#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace orv {
namespace {

using test::callAPI;

// The default status suits ordinary rows. Duplicate checks depend on it, because an error page is
// left out of the duplicate lists.
PageResult page(std::string url, std::string title, std::string desc, std::int64_t status = 200)
{
    PageResult row;
    row.URL = std::move(url);
    row.Title = std::move(title);
    row.Desc = std::move(desc);
    row.Status = status;
    row.ContentType = SharedText("text/html");
    return row;
}

// The order of the reply is kept, so comparing the result with a list also checks the order of the
// rows.
std::vector<std::string> urlsOf(const std::string& body)
{
    std::vector<std::string> urls;
    for (const auto& row : json::Value::parse(body)) {
        urls.push_back(row.at("url").get<std::string>());
    }
    return urls;
}

// "HH:MM:SS  message"
std::string messageOf(const std::string& line)
{
    // Eight characters of time and two blanks put the start of the message at index 10.
    EXPECT_GE(line.size(), 10u);
    EXPECT_EQ(line.substr(8, 2), "  ") << line;
    return line.size() < 10 ? line : line.substr(10);
}

TEST(ProgressRoute, StartUpBytes)
{
    PackageState program;
    const HttpReply reply = callAPI(program, "GET", "/api/progress");
    EXPECT_EQ(reply.status, 200);
    // Before a crawl has finished doneData is null, not an empty object, and the body ends with a
    // newline.
    EXPECT_EQ(reply.body, R"({"crawling":false,"done":false,"doneData":null,"errors":0,"ext":0,"msg":"","total":0})"
                          "\n");
}

TEST(LogsRoute, ListsTheLinesOldestFirstAndEmptyAsArray)
{
    PackageState program;
    AppState& state = program.appState;
    EXPECT_EQ(callAPI(program, "GET", "/api/logs").body, "{\"logs\":[]}\n");
    state.addLog("first <a&b>");
    state.addLog("second");
    const json::Value logs = json::Value::parse(callAPI(program, "GET", "/api/logs").body).at("logs");
    ASSERT_EQ(logs.size(), 2u);
    EXPECT_EQ(messageOf(logs[0].get<std::string>()), "first <a&b>");
    EXPECT_EQ(messageOf(logs[1].get<std::string>()), "second");
    EXPECT_NE(callAPI(program, "GET", "/api/logs").body.find("\\u003ca\\u0026b\\u003e"), std::string::npos);
}

TEST(StopRoute, WhileIdleAnswersOkAndChangesNothing)
{
    PackageState program;
    AppState& state = program.appState;
    auto stream = std::make_shared<EventQueue>(kEventQueueFrames);
    // The queue joins before the stop is sent, so any broadcast would land in it and the tryPop()
    // below would find it.
    state.addSSEClient(stream);
    const std::string before = callAPI(program, "GET", "/api/progress").body;
    for (const char* method : {"GET", "POST"}) {
        const HttpReply reply = callAPI(program, method, "/api/stop");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "{\"ok\":true}\n");
    }
    EXPECT_TRUE(state.recentLogs().empty());
    EXPECT_EQ(callAPI(program, "GET", "/api/progress").body, before);
    EXPECT_FALSE(stream->tryPop().has_value());
    state.removeSSEClient(stream);
}

TEST(StopRoute, DuringACrawlLogsAndBroadcastsEachTimeAndFiresOnce)
{
    PackageState program;
    AppState& state = program.appState;
    auto claim = state.claimRun();
    ASSERT_TRUE(claim.has_value());
    int fired = 0;
    // A stop_callback runs once, on the first stop request, so fired stays at 1 after two calls
    // although both are logged and broadcast.
    std::stop_callback onStop(claim->stopToken(), [&] { ++fired; });
    auto stream = std::make_shared<EventQueue>(kEventQueueFrames);
    state.addSSEClient(stream);

    for (int call = 0; call < 2; ++call) {
        EXPECT_EQ(callAPI(program, "GET", "/api/stop").body, "{\"ok\":true}\n");
    }

    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(claim->stopToken().stop_requested());
    std::vector<std::string> messages;
    for (const auto& line : state.recentLogs()) {
        messages.push_back(messageOf(line));
    }
    // One stop writes these two lines in this order, so two stops make four. The last check of
    // this test counts on that number.
    const std::vector<std::string> once = {std::string(kStopLogMessage), std::string(kStopStatusMessage)};
    std::vector<std::string> twice = once;
    twice.insert(twice.end(), once.begin(), once.end());
    EXPECT_EQ(messages, twice);

    // In an event stream a blank line ends the event, so the frame has to close with two newlines
    // for a browser to deliver it.
    const std::string frame =
        "event: status\ndata: {\"crawling\":true,\"msg\":\"" + std::string(kStopStatusMessage) + "\"}\n\n";
    for (int call = 0; call < 2; ++call) {
        auto got = stream->tryPop();
        ASSERT_TRUE(got.has_value());
        // There are two dereferences because the first opens the optional and the second reaches
        // the text of the frame.
        EXPECT_EQ(**got, frame);
    }
    EXPECT_FALSE(stream->tryPop().has_value());
    state.removeSSEClient(stream);

    const json::Value progress = json::Value::parse(callAPI(program, "GET", "/api/progress").body);
    EXPECT_EQ(progress.at("msg"), kStopStatusMessage);
    // A stop is only a request: the crawl counts as running until its claim is given up.
    EXPECT_EQ(progress.at("crawling"), true);

    // Once the job has ended and dropped the flag, a stop is an idle stop again.
    claim.reset();
    callAPI(program, "GET", "/api/stop");
    EXPECT_EQ(state.recentLogs().size(), 4u);
}

// A crawl sends "done" and only then drops the flag. A stop that arrives in
// between finds the crawl ended: the finished audit stays done, and nothing is
// logged, sent or fired.
TEST(StopRoute, AfterTheCrawlsDoneChangesNothing)
{
    PackageState program;
    AppState& state = program.appState;
    auto claim = state.claimRun();
    ASSERT_TRUE(claim.has_value());
    const json::Object counts{{"total", 3}, {"errors", 0}, {"titleDupes", 0}, {"descDupes", 0}, {"external", 1}};
    // Broadcasting "done" also changes what progress reports, so the crawl is finished here while
    // its claim is still held. The counts come back as doneData.
    state.broadcast("done", counts);
    // The log is copied after "done" and the queue joins later still, so anything new in either of
    // them can only come from the stop.
    const std::vector<std::string> logs = state.recentLogs();
    auto stream = std::make_shared<EventQueue>(kEventQueueFrames);
    state.addSSEClient(stream);

    EXPECT_EQ(callAPI(program, "GET", "/api/stop").body, "{\"ok\":true}\n");

    const json::Value progress = json::Value::parse(callAPI(program, "GET", "/api/progress").body);
    EXPECT_EQ(progress.at("done"), true);
    EXPECT_EQ(progress.at("doneData").at("total"), 3);
    EXPECT_EQ(state.recentLogs(), logs);
    EXPECT_FALSE(claim->stopToken().stop_requested());
    EXPECT_FALSE(stream->tryPop().has_value());
    state.removeSSEClient(stream);

    // The next job's claim makes stops count again.
    claim.reset();
    // The old claim is dropped before this line, because a plain assignment would ask for the new
    // one while the old was still held.
    claim = state.claimRun();
    ASSERT_TRUE(claim.has_value());
    callAPI(program, "GET", "/api/stop");
    EXPECT_TRUE(claim->stopToken().stop_requested());
    // The new claim also takes back done, so the finished audit no longer shows as the current
    // state.
    EXPECT_EQ(state.progressSnapshot().at("done"), false);
}

TEST(DataRoute, PicksTheListByTheExactTabName)
{
    PackageState program;
    AppState& state = program.appState;
    // a and b share a title; b, c and d a description, but c is an error page
    // and no duplicate.
    state.replaceInternalRows({page("https://ex.com/a", "T", "D1"), page("https://ex.com/b", "T", "D2"),
                               page("https://ex.com/c", "U", "D2", 404), page("https://ex.com/d", "V", "D2")});
    state.addExternal(page("https://other.example/", "", ""));

    const std::vector<std::string> internal = {"https://ex.com/a", "https://ex.com/b", "https://ex.com/c",
                                               "https://ex.com/d"};
    // The internal list is also the fallback: a missing name, another case such as "Errors", or
    // "errors%20", which decodes to a name with a blank at the end, gives all internal rows with
    // status 200 and no error.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", internal},
        {"tab=internal", internal},
        {"tab=errors", {"https://ex.com/c"}},
        {"tab=external", {"https://other.example/"}},
        {"tab=titleDupes", {"https://ex.com/a", "https://ex.com/b"}},
        {"tab=descDupes", {"https://ex.com/b", "https://ex.com/d"}},
        {"tab=Errors", internal},
        {"tab=titledupes", internal},
        {"tab=errors%20", internal},
        {"tab=nosuch", internal},
    };
    for (const auto& [query, urls] : cases) {
        const HttpReply reply = callAPI(program, "GET", "/api/data", query);
        EXPECT_EQ(reply.status, 200) << query;
        EXPECT_EQ(urlsOf(reply.body), urls) << query;
    }
}

TEST(DataRoute, EmptyListIsAnArray)
{
    PackageState program;
    for (const char* query : {"", "tab=errors", "tab=external"}) {
        EXPECT_EQ(callAPI(program, "GET", "/api/data", query).body, "[]\n") << query;
    }
}

TEST(DataRoute, RowsCarryFreshInlinkCounts)
{
    PackageState program;
    AppState& state = program.appState;
    state.addInternal(page("https://ex.com/a", "", ""));
    // The link is added after the row, so a count of 1 shows that the number is taken from the
    // link index when the reply is made and not from the stored row.
    state.inlinks().Add("https://ex.com/", "https://ex.com/a");
    const json::Value rows = json::Value::parse(callAPI(program, "GET", "/api/data").body);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("inlinks_count"), 1);
}

TEST(InlinksRoute, ListsSourcesOfTheExactURL)
{
    PackageState program;
    AppState& state = program.appState;
    state.inlinks().Add("https://ex.com/", "https://ex.com/x");
    state.inlinks().Add("https://ex.com/b?q=1&r=<2>", "https://ex.com/x");
    // The address is compared as exact text after the query is decoded. The percent-encoded form
    // therefore finds both sources, while one more slash at the end asks for a different address
    // and finds none. A missing url gives an empty list too, not an error.
    const std::pair<const char*, const char*> cases[] = {
        {"url=https%3A%2F%2Fex.com%2Fx", "[\"https://ex.com/\",\"https://ex.com/b?q=1\\u0026r=\\u003c2\\u003e\"]\n"},
        {"url=https://ex.com/x/", "[]\n"},
        {"url=https://ex.com/nothing", "[]\n"},
        {"", "[]\n"},
    };
    for (const auto& [query, body] : cases) {
        const HttpReply reply = callAPI(program, "GET", "/api/inlinks", query);
        EXPECT_EQ(reply.status, 200) << query;
        EXPECT_EQ(reply.body, body) << query;
    }
}

} // namespace
} // namespace orv
