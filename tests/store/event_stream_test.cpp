/*
 * Checks how AppState::broadcast turns events into progress, log lines and client frames, and how
 * handleSSE streams them. The broadcast tests read the progress snapshot, the recent logs and
 * registered EventQueues directly, on one thread. The streaming tests run handleSSE on a second
 * thread against a RecordingWriter, wait for flushed frames, and end the request through a stop
 * token. Frames are compared as exact text, from the event name to the closing blank line.
 */
#include "store/event_stream.h"

#include "core/json.h"
#include "store/audit_store.h"

#include "tests/support/record_builders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

using test::withURL;

// Cuts the ten bytes that stand before the message in a log line. A shorter line is kept whole,
// since substr throws when its start lies past the end.
std::vector<std::string> logMessages(const AppState& state)
{
    std::vector<std::string> out;
    for (const auto& line : state.recentLogs()) {
        out.push_back(line.size() >= 10 ? line.substr(10) : line);
    }
    return out;
}

// Takes the oldest queued frame. The marker for an empty queue cannot be mistaken for a frame,
// which starts with "event: ".
std::string drainOne(EventQueue& queue)
{
    auto frame = queue.tryPop();
    return frame ? **frame : std::string("<none>");
}

TEST(Broadcast, StatusBecomesProgressAndLogsItsMessage)
{
    AppState state; // no stream client registered
    // Done comes first on purpose: the status after it must replace the finished progress, so done
    // is false and doneData null again, while both log lines remain.
    state.broadcast("done", json::Object{{"total", 3}});
    state.broadcast("status", json::Object{{"msg", "  Сканирование  "}, {"crawling", true}, {"pct", 0.25}});

    json::Object progress = state.progressSnapshot();
    EXPECT_EQ(progress.at("msg"), "  Сканирование  ");
    EXPECT_EQ(progress.at("pct"), 0.25);
    EXPECT_EQ(progress.at("done"), false);
    EXPECT_TRUE(progress.at("doneData").is_null());
    EXPECT_EQ(logMessages(state), (std::vector<std::string>{"Аудит выполнен", "  Сканирование  "}));
}

TEST(Broadcast, StatusWithoutALoggableMessageStillReplacesProgress)
{
    struct Case {
        const char* name;
        json::Value payload;
        bool progressAbsent;
    };
    // None of these payloads may add a log line. The first four still become the progress; the
    // array cannot, and leaves a progress whose msg is empty.
    const std::vector<Case> cases = {
        {"per-page message", json::Object{{"msg", "Идёт обработка страниц..."}, {"pct", 0.5}}, false},
        {"no msg", json::Object{{"pct", 0.5}}, false},
        {"msg not a string", json::Object{{"msg", 5}, {"pct", 0.5}}, false},
        {"empty msg", json::Object{{"msg", ""}, {"pct", 0.5}}, false},
        {"payload not an object", json::Value::array({1, 2}), true},
    };
    for (const auto& c : cases) {
        AppState state;
        state.broadcast("status", json::Object{{"msg", "before"}, {"stale", true}});
        state.broadcast("status", c.payload);
        json::Object progress = state.progressSnapshot();
        // A merge would have kept this key from the first status; its absence shows that the
        // progress is replaced.
        EXPECT_FALSE(progress.contains("stale")) << c.name;
        if (c.progressAbsent) {
            EXPECT_EQ(progress.at("msg"), "") << c.name;
        }
        else {
            EXPECT_EQ(progress.at("pct"), 0.5) << c.name;
        }
        EXPECT_EQ(logMessages(state), std::vector<std::string>{"before"}) << c.name;
    }
}

TEST(Broadcast, DoneFinishesProgressAndKeepsTheOtherKeys)
{
    AppState state;
    state.broadcast("status", json::Object{{"msg", "x"}, {"pct", 0.9}, {"total", 5}, {"extra", "e"}});
    state.broadcast("done", json::Object{{"total", 5}, {"errors", 1}});

    json::Object progress = state.progressSnapshot();
    EXPECT_EQ(progress.at("msg"), kDoneMessage);
    EXPECT_EQ(progress.at("crawling"), false);
    // The status left a floating 0.9 here, so the number's kind is checked as well as its value.
    EXPECT_TRUE(progress.at("pct").is_number_integer());
    EXPECT_EQ(progress.at("pct"), 1);
    EXPECT_EQ(progress.at("done"), true);
    EXPECT_EQ(progress.at("extra"), "e");
    // Keys are written in sorted order, so errors precedes total although the payload named total
    // first.
    EXPECT_EQ(json::toCompact(progress.at("doneData")), "{\"errors\":1,\"total\":5}");

    // Done without a previous status creates the progress it amends.
    AppState fresh;
    // An array is no object to take figures from: doneData stays null and total and errors stay 0,
    // but the progress still counts as done.
    fresh.broadcast("done", json::Value::array({1}));
    EXPECT_EQ(json::toCompact(fresh.progressSnapshot()),
              "{\"crawling\":false,\"done\":true,\"doneData\":null,\"errors\":0,\"ext\":0,\"msg\":\"Готово\","
              "\"pct\":1,\"total\":0}");
}

TEST(Broadcast, OtherKindsOnlyReachTheClients)
{
    AppState state;
    auto queue = std::make_shared<EventQueue>(kEventQueueFrames);
    // Registered before the first broadcast, so the status frame is the first one drained below.
    state.addSSEClient(queue);
    state.broadcast("status", json::Object{{"msg", "m"}});
    const std::string before = json::toCompact(state.progressSnapshot());

    state.broadcast("rows", std::vector<PageResult>{withURL<PageResult>("u")});
    state.broadcast("pagespeed", json::Object{{"status", "started"}});
    state.broadcast("pagespeed", std::numeric_limits<double>::quiet_NaN()); // cannot be written

    EXPECT_EQ(json::toCompact(state.progressSnapshot()), before);
    EXPECT_EQ(logMessages(state), std::vector<std::string>{"m"});
    EXPECT_EQ(drainOne(*queue), "event: status\ndata: {\"msg\":\"m\"}\n\n");
    const std::string rows = drainOne(*queue);
    // The prefix is exactly 30 bytes and the ending 4; the record's other fields in between are
    // left unchecked.
    EXPECT_EQ(rows.substr(0, 30), "event: rows\ndata: [{\"url\":\"u\",") << rows;
    EXPECT_EQ(rows.substr(rows.size() - 4), "}]\n\n") << rows;
    EXPECT_EQ(drainOne(*queue), "event: pagespeed\ndata: {\"status\":\"started\"}\n\n");
    // The NaN payload still yields a frame, with an empty data line, rather than being dropped.
    EXPECT_EQ(drainOne(*queue), "event: pagespeed\ndata: \n\n");
    EXPECT_EQ(drainOne(*queue), "<none>");
}

TEST(Broadcast, ASlowClientLosesNewerFramesOnly)
{
    AppState state;
    auto slow = std::make_shared<EventQueue>(kEventQueueFrames);
    auto fast = std::make_shared<EventQueue>(kEventQueueFrames);
    state.addSSEClient(slow);
    state.addSSEClient(fast);

    std::vector<std::string> fastGot;
    // The fast queue is drained after each broadcast and never fills. The slow one keeps n = 0 to
    // 127 and loses 128 to 199, so a full queue refuses new frames instead of pushing out old
    // ones.
    for (int i = 0; i < 200; ++i) {
        state.broadcast("pagespeed", json::Object{{"n", i}});
        fastGot.push_back(drainOne(*fast));
    }
    ASSERT_EQ(fastGot.size(), 200u);
    EXPECT_EQ(fastGot.back(), "event: pagespeed\ndata: {\"n\":199}\n\n");

    ASSERT_EQ(slow->size(), kEventQueueFrames);
    EXPECT_EQ(drainOne(*slow), "event: pagespeed\ndata: {\"n\":0}\n\n");
    std::string last;
    // Empties the slow queue, so that its size at the end counts just the broadcast made after the
    // fast client was removed.
    while (auto frame = slow->tryPop()) {
        last = **frame;
    }
    EXPECT_EQ(last, "event: pagespeed\ndata: {\"n\":127}\n\n");

    state.removeSSEClient(fast);
    state.broadcast("pagespeed", json::Object{});
    EXPECT_EQ(fast->size(), 0u);
    EXPECT_EQ(slow->size(), 1u);
}

// Records what the handler writes; read from the test thread.
class RecordingWriter : public EventStreamWriter {
public:
    explicit RecordingWriter(bool flushes) : flushes_(flushes) {}

    void setHeader(std::string_view name, std::string_view value) override
    {
        std::lock_guard lock(mutex_);
        headers[std::string(name)] = std::string(value);
    }
    bool canFlush() const override { return flushes_; }
    // Written bytes stay apart until flush(), so a frame the handler wrote but did not flush is
    // not seen by waitForFrames().
    void write(std::string_view bytes) override
    {
        std::lock_guard lock(mutex_);
        pending_ += bytes;
    }
    void flush() override
    {
        {
            std::lock_guard lock(mutex_);
            body_ += pending_;
            pending_.clear();
        }
        changed_.notify_all();
    }

    // Waits until the flushed body holds `count` frames; the body so far.
    std::string waitForFrames(std::size_t count)
    {
        std::unique_lock lock(mutex_);
        // On timeout the body so far is returned, so the caller's comparison fails and shows it
        // instead of hanging. The predicate runs with the mutex held.
        changed_.wait_for(lock, std::chrono::seconds(10), [&] { return frames() >= count; });
        return body_;
    }
    std::string body()
    {
        std::lock_guard lock(mutex_);
        // Includes unflushed bytes, so an empty result means that nothing was written at all.
        return body_ + pending_;
    }

    // The tests read this without the lock, so they must do so after handleSSE has returned or its
    // thread was joined.
    std::map<std::string, std::string> headers;

private:
    // Counts blank-line endings in the flushed body. The caller must hold mutex_; locking it again
    // here would deadlock.
    std::size_t frames() const
    {
        std::size_t n = 0;
        for (std::size_t at = body_.find("\n\n"); at != std::string::npos; at = body_.find("\n\n", at + 2)) {
            ++n;
        }
        return n;
    }

    const bool flushes_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::string body_;
};

const std::map<std::string, std::string> kStreamHeaders = {
    {"Cache-Control", "no-cache"}, {"Connection", "keep-alive"}, {"Content-Type", "text/event-stream"}};

TEST(HandleSSE, WithoutFlushingReturnsAtOnceWithHeadersOnly)
{
    AppState state;
    RecordingWriter writer(false);
    std::stop_source neverEnds;
    handleSSE(state, writer, neverEnds.get_token()); // would hang if it streamed
    EXPECT_EQ(writer.headers, kStreamHeaders);
    EXPECT_EQ(writer.body(), "");
}

TEST(HandleSSE, SendsInitThenForwardsUntilTheRequestEnds)
{
    AppState state;
    state.addInternal(withURL<PageResult>("https://ex.com/"));
    state.addExternal(withURL<PageResult>("https://other.org/"));
    // Held while the handler runs; the init frame reports crawling as true.
    auto claim = state.claimRun();

    RecordingWriter writer(true);
    std::stop_source request;
    std::jthread handler([&] { handleSSE(state, writer, request.get_token()); });

    EXPECT_EQ(writer.waitForFrames(1), "event: init\ndata: {\"crawling\":true,\"descDupes\":0,\"errors\":0,"
                                       "\"external\":1,\"internal\":1,\"titleDupes\":0}\n\n");
    // Sent after init has arrived, as the test relies on the handler's queue being registered by
    // then.
    state.broadcast("status", json::Object{{"msg", "a"}});
    std::string body = writer.waitForFrames(2);
    EXPECT_EQ(body.substr(body.find("\n\n") + 2), "event: status\ndata: {\"msg\":\"a\"}\n\n");

    request.request_stop();
    // Joining first makes the unlocked read of the headers safe from a data race.
    handler.join();
    EXPECT_EQ(writer.headers, kStreamHeaders);
}

TEST(HandleSSE, InitBeforeAnyCrawlCarriesZeros)
{
    AppState state;
    RecordingWriter writer(true);
    std::stop_source request;
    std::jthread handler([&] { handleSSE(state, writer, request.get_token()); });
    EXPECT_EQ(writer.waitForFrames(1), "event: init\ndata: {\"crawling\":false,\"descDupes\":0,\"errors\":0,"
                                       "\"external\":0,\"internal\":0,\"titleDupes\":0}\n\n");
    // The handler watches this token, not the jthread's own, so without this stop the join in the
    // jthread's destructor would wait on a handler still streaming.
    request.request_stop();
}

} // namespace
} // namespace orv
