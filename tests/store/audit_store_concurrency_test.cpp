/*
 * Runs the shared audit store, its inlink registry and its event streams from many threads and
 * checks what readers may rely on. Writers append or change records while readers take snapshots
 * and look for lists that shrink, mixed rounds or held data that changes. Other tests race for a
 * stop request or a run claim, of which only one may win. Threads report through atomics or slots
 * of their own, and the totals are checked after the inner block has joined them. A latch lets the
 * threads begin together where the race itself is the point.
 */
#include "store/audit_store.h"
#include "store/event_stream.h"
#include "store/inlink_registry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <latch>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

// The address is unique for each writer and index, while status and title repeat: index 5 gives
// 404 and "T5", index 8 gives 200 and "T1". Every fifth row is thus an error, which a later test
// counts on.
PageResult page(int writer, int i)
{
    PageResult r;
    r.URL = "https://ex.com/" + std::to_string(writer) + "/" + std::to_string(i);
    r.Status = i % 5 == 0 ? 404 : 200;
    r.Title = "T" + std::to_string(i % 7);
    return r;
}

TEST(StoreConcurrency, ReadersSeeGrowingListsWhileWritersAppend)
{
    constexpr int kWriters = 4;
    constexpr int kRows = 300;
    AppState state;
    // Tells the readers when to stop. Each writer counts itself off after its last row, so readers
    // keep going until all rows are in.
    std::atomic<int> writersLeft{kWriters};
    std::atomic<bool> shrank{false};
    {
        std::vector<std::jthread> threads;
        for (int w = 0; w < kWriters; ++w) {
            threads.emplace_back([&, w] {
                for (int i = 0; i < kRows; ++i) {
                    PageResult r = page(w, i);
                    // All writers link to the same targets, so the page with index 1 of writer 0
                    // gets one inlink from each of the four, its own included. The count at the
                    // end relies on this.
                    state.inlinks().Add(r.URL, "https://ex.com/0/" + std::to_string(i));
                    LinkRecord l;
                    l.Source = SharedText(r.URL);
                    l.Target = SharedText("https://ex.com/");
                    state.addLinks({l});
                    state.addInternal(r);
                    if (i % 10 == 0) {
                        state.addLog("row " + std::to_string(i));
                        state.broadcast("status", json::Object{{"msg", "row"}, {"pct", 0.5}});
                    }
                }
                --writersLeft;
            });
        }
        for (int r = 0; r < 3; ++r) {
            threads.emplace_back([&] {
                // Each reader compares only with its own previous snapshot. Nothing in this test
                // removes rows, so a smaller size means a reader was shown an older or partial
                // list.
                std::size_t seen = 0;
                while (writersLeft.load() > 0) {
                    std::size_t now = state.snapInternal().size();
                    if (now < seen) {
                        shrank = true;
                    }
                    seen = now;
                    (void)state.fullSnapshot();
                    (void)state.snapLinks();
                    (void)state.progressSnapshot();
                    (void)state.recentLogs();
                    (void)state.counts();
                    (void)state.inlinks().Get("https://ex.com/0/1");
                }
            });
        }
    }
    EXPECT_FALSE(shrank);
    // Four writers with 300 rows each make 1200 rows, and as many links.
    EXPECT_EQ(state.counts().internal, kWriters * kRows);
    EXPECT_EQ(state.snapLinks().size(), static_cast<std::size_t>(kWriters * kRows));
    EXPECT_EQ(state.inlinks().Count("https://ex.com/0/1"), static_cast<std::size_t>(kWriters));
}

// Readers take snapshots of the link batches under the lock and read them after
// it while completions are applied, in place where no reader holds a batch and
// on copies where one does. A snapshot must show one round of completions on
// every record, never a mix, and never an older round than the one before it.
TEST(StoreConcurrency, SnapshotsStayWholeWhileLinkCompletionsAreApplied)
{
    constexpr int kBatches = 40;
    constexpr int kPerBatch = 25;
    constexpr int kRounds = 60;
    constexpr int kReaders = 3;
    AppState state;
    for (int b = 0; b < kBatches; ++b) {
        std::vector<LinkRecord> batch;
        for (int i = 0; i < kPerBatch; ++i) {
            LinkRecord l;
            l.Source = SharedText("https://ex.com/" + std::to_string(b));
            l.Target = SharedText("https://ex.com/" + std::to_string(i));
            batch.push_back(std::move(l));
        }
        state.addLinks(std::move(batch));
    }
    // The list is returned by value, so the caller goes on reading its copy after the lock is
    // released.
    auto snapshot = [&] { return state.read([](const AuditData& d) { return d.links; }); };
    // Held from before the first round to the end: every batch it holds is copied.
    const LinkList first = snapshot();

    std::atomic<bool> applying{true};
    std::atomic<bool> mixed{false};
    std::atomic<bool> wentBack{false};
    std::atomic<std::size_t> copied{0};
    // Three readers and the thread that applies completions: all four must arrive before one can
    // go on.
    std::latch start(kReaders + 1);
    {
        std::vector<std::jthread> threads;
        for (int r = 0; r < kReaders; ++r) {
            threads.emplace_back([&, r] {
                start.arrive_and_wait();
                std::int64_t lastRound = 0;
                LinkList kept; // some readers keep each snapshot a while longer
                while (applying.load()) {
                    LinkList links = snapshot();
                    // Minus one means that no record has been read; the first record then sets the
                    // round that the others must match.
                    std::int64_t round = -1;
                    links.forEach([&](const LinkView& view) {
                        const LinkRecord l = view.record();
                        if (round < 0) {
                            round = l.Status;
                        }
                        // In round 7 a record must show 7 in both statuses and the key "k7". In
                        // round 0 no completion has been applied, so the key is not checked.
                        if (l.Status != round || l.SourceStatus != round ||
                            (round > 0 && l.NormalizedTarget != "k" + std::to_string(round))) {
                            mixed = true;
                        }
                    });
                    if (round < lastRound) {
                        wentBack = true;
                    }
                    lastRound = round;
                    // Reader 0 holds its last snapshot until the next one replaces it, which makes
                    // the store copy batches; the other readers let go of theirs after each pass.
                    if (r == 0) {
                        kept = std::move(links);
                    }
                    if (r == 1) {
                        (void)state.snapLinks();
                    }
                }
            });
        }
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 1; round <= kRounds; ++round) {
                LinkList read = snapshot();
                LinkCompletions completions;
                // There is a single key and a single answer, and every link points at index 0 for
                // both its source and its target. One call thus gives all 1000 records the same
                // round.
                completions.keys = {SharedText("k" + std::to_string(round))};
                completions.answers = {{round, round, 0, true}};
                completions.sources.assign(read.size(), 0);
                completions.targets.assign(read.size(), 0);
                // The sizes above are taken before this line, since the list is moved away here.
                copied += state.completeLinks(std::move(read), std::move(completions)).copied;
            }
            applying = false;
        });
    }
    EXPECT_FALSE(mixed);
    EXPECT_FALSE(wentBack);
    // The first snapshot holds all 40 batches, so the first round has to copy each of them.
    // Further copies depend on timing, hence a lower bound and not an exact count.
    EXPECT_GE(copied.load(), static_cast<std::size_t>(kBatches));
    // The earliest snapshot must still show the state before round 1, although 60 rounds have been
    // applied to the store.
    first.forEach([](const LinkView& view) {
        const LinkRecord l = view.record();
        EXPECT_EQ(l.Status, 0);
    });
    state.read([&](const AuditData& d) {
        d.links.forEach([&](const LinkView& view) {
            const LinkRecord l = view.record();
            EXPECT_EQ(l.Status, kRounds);
        });
    });
}

// Readers take snapshots of the internal rows (and the error rows) under the
// lock and read them after it while a changer goes over the rows in blocks,
// changing in place the rows no reader holds and copying the others. A row a
// reader holds never changes while it is held: its fields read the same
// twice, and the same round in each field; every pass reaches every row.
TEST(StoreConcurrency, HeldRowsStayAsTheyWereWhileRowsAreChangedInBlocks)
{
    constexpr int kRows = 400;
    // 400 rows in blocks of 32 make 13 blocks, the last with 16 rows, so the short block at the
    // end is tested too.
    constexpr std::size_t kBlock = 32;
    constexpr int kRounds = 40;
    constexpr int kReaders = 3;
    AppState state;
    {
        std::vector<PageResult> rows;
        for (int i = 0; i < kRows; ++i) {
            rows.push_back(page(0, i));
        }
        state.replaceInternalRows(std::move(rows));
    }
    // Returns the round when all three fields agree on it and -1 when they don't, which exposes a
    // row that was read half changed.
    const auto roundOf = [](const PageResult& r) {
        const auto round = static_cast<std::int64_t>(r.LinkScore);
        return r.Inlinks == round && r.Title == "T" + std::to_string(round) ? round : -1;
    };

    std::atomic<bool> changing{true};
    std::atomic<bool> changedWhileHeld{false};
    std::atomic<bool> mixed{false};
    std::atomic<std::size_t> reached{0};
    std::latch start(kReaders + 1);
    {
        std::vector<std::jthread> threads;
        for (int r = 0; r < kReaders; ++r) {
            threads.emplace_back([&, r] {
                start.arrive_and_wait();
                std::vector<std::int64_t> seen;
                while (changing.load()) {
                    const PageRows rows =
                        state.read([&](const AuditData& d) { return r == 0 ? d.errors : d.internal; });
                    seen.clear();
                    for (const PageRow& row : rows) {
                        seen.push_back(static_cast<std::int64_t>(row->LinkScore));
                        // A score of 0 marks a row that no round has reached. Its title still
                        // comes from page(), such as "T3", and would wrongly count as mixed.
                        if (row->LinkScore != 0 && roundOf(*row) < 0) {
                            mixed = true;
                        }
                    }
                    // Gives the changing thread a chance to run between the two readings of the
                    // same held rows.
                    std::this_thread::yield();
                    for (std::size_t i = 0; i < rows.size(); ++i) {
                        if (static_cast<std::int64_t>(rows[i]->LinkScore) != seen[i]) {
                            changedWhileHeld = true;
                        }
                    }
                }
            });
        }
        threads.emplace_back([&] {
            start.arrive_and_wait();
            for (int round = 1; round <= kRounds; ++round) {
                PageRows held = state.read([](const AuditData& d) { return d.internal; });
                for (std::size_t first = 0; first < held.size(); first += kBlock) {
                    // The upper bound is cut to the number of rows: the last block runs from 384
                    // to 400, not to 416.
                    const RowChangeStats stats = state.changeInternalRows(
                        held, first, std::min(held.size(), first + kBlock), [&](std::size_t, PageResult& row) {
                            row.LinkScore = round;
                            row.Inlinks = round;
                            row.Title = "T" + std::to_string(round);
                        });
                    // A row counts whether it was changed in place or copied, so the sum does not
                    // depend on which rows readers held: 400 rows in 40 rounds give 16000.
                    reached += stats.inPlace + stats.copied;
                }
            }
            changing = false;
        });
    }
    EXPECT_FALSE(changedWhileHeld);
    EXPECT_FALSE(mixed);
    EXPECT_EQ(reached.load(), static_cast<std::size_t>(kRows * kRounds));
    state.read([&](const AuditData& d) {
        for (const PageRow& row : d.internal) {
            EXPECT_EQ(roundOf(*row), kRounds);
        }
        // Indexes divisible by 5 have status 404, so 80 of the 400 rows are errors.
        ASSERT_EQ(d.errors.size(), static_cast<std::size_t>(kRows / 5));
        for (const PageRow& row : d.errors) {
            EXPECT_EQ(roundOf(*row), kRounds); // the error list holds the changed rows, copies or not
        }
    });
}

// Every path that takes the store's lock with the registry's, and the event
// clients' mutex, runs at once; a wrong lock order shows up as a hang or a
// ThreadSanitizer lock-order report.
TEST(StoreConcurrency, NoDeadlockAcrossStoreRegistryAndEventClients)
{
    AppState state;
    std::stop_source done;
    std::atomic<int> framesSeen{0};

    // Takes the place of a client connection and counts writes without sending anything. The
    // counter is atomic because the three writers share it from different threads.
    class CountingWriter : public EventStreamWriter {
    public:
        explicit CountingWriter(std::atomic<int>& frames) : frames_(frames) {}
        void setHeader(std::string_view, std::string_view) override {}
        bool canFlush() const override { return true; }
        void write(std::string_view) override { ++frames_; }
        void flush() override {}

    private:
        std::atomic<int>& frames_;
    };

    {
        std::vector<std::jthread> threads;
        std::vector<std::unique_ptr<CountingWriter>> writers;
        for (int c = 0; c < 3; ++c) {
            writers.push_back(std::make_unique<CountingWriter>(framesSeen));
            threads.emplace_back([&, w = writers.back().get()] { handleSSE(state, *w, done.get_token()); });
        }
        // Runs the body 200 times on a thread of its own. The body is captured by copy, because
        // the parameter is gone once this call returns, while the thread still uses it.
        auto repeat = [&](auto body) {
            threads.emplace_back([&, body] {
                for (int i = 0; i < 200; ++i) {
                    body(i);
                }
            });
        };
        repeat([&](int i) {
            std::vector<PageResult> rows;
            for (int k = 0; k < 20; ++k) {
                rows.push_back(page(i, k));
            }
            state.replaceInternalRows(std::move(rows));
        });
        repeat([&](int i) { state.inlinks().Add("https://ex.com/", page(i, i % 20).URL); });
        repeat([&](int i) {
            if (i % 50 == 0) {
                state.inlinks().Clear();
            }
            (void)state.inlinks().Count(page(i, 0).URL);
        });
        repeat([&](int) { (void)state.snapInternal(); });
        repeat([&](int) { (void)state.fullSnapshot(); });
        repeat([&](int) {
            // A holder of the store's lock may ask the registry.
            state.read([&](const AuditData& d) {
                // This takes the registry's lock inside the store's. Registry code that took the
                // store's lock while holding its own would reverse the order and could deadlock
                // with this thread.
                for (const auto& r : d.internal) {
                    (void)state.inlinks().Count(r->URL);
                }
            });
        });
        repeat([&](int i) {
            // Resets the store in five of the 200 turns, so the other threads also meet a store
            // that has just been emptied.
            if (i % 40 == 0) {
                state.reset();
            }
            state.broadcast(i % 2 == 0 ? "status" : "rows", json::Object{{"msg", "m"}});
        });
        repeat([&](int i) {
            if (i % 25 == 0) {
                state.broadcast("done", json::Object{{"total", i}});
            }
            state.addLog("tick");
        });
        // Let the workers finish first, then end the stream requests.
        for (std::size_t t = 3; t < threads.size(); ++t) {
            threads[t].join();
        }
        done.request_stop();
    }
    EXPECT_GT(framesSeen.load(), 3); // at least the init frames and some events
}

TEST(StoreConcurrency, StopFromManyThreadsFiresOnce)
{
    constexpr int kThreads = 16;
    AppState state;
    auto claim = state.claimRun();
    ASSERT_TRUE(claim);
    std::atomic<int> callbacks{0};
    // Registered before the threads start, so it sees whichever request comes first. The callback
    // runs on the thread that requests the stop, hence the atomic counter.
    std::stop_callback onStop(claim->stopToken(), [&] { ++callbacks; });

    std::atomic<int> closers{0};
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                start.arrive_and_wait();
                // Of the 16 racing calls only the one that really causes the stop may return true;
                // the others find it already requested.
                if (state.requestStop()) {
                    ++closers;
                }
            });
        }
    }
    EXPECT_EQ(closers.load(), 1);
    EXPECT_EQ(callbacks.load(), 1);
    EXPECT_TRUE(claim->stopToken().stop_requested());
}

TEST(StoreConcurrency, RacingClaimsAdmitOneJob)
{
    constexpr int kThreads = 16;
    AppState state;
    // One slot for each thread, so the results need no lock. An empty slot means that the claim
    // was refused.
    std::vector<std::optional<RunClaim>> claims(kThreads);
    std::latch start(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                start.arrive_and_wait();
                claims[t] = state.claimRun();
                (void)state.stopToken();
            });
        }
    }
    int winners = 0;
    for (const auto& c : claims) {
        winners += c.has_value() ? 1 : 0;
    }
    EXPECT_EQ(winners, 1);
    EXPECT_TRUE(state.isCrawling());
    // The winning claim kept the run alive while it sat in the vector. Destroying it ends the run,
    // which the next check confirms.
    claims.clear();
    EXPECT_FALSE(state.isCrawling());
}

TEST(RegistryConcurrency, ParallelAddsAreAllCounted)
{
    constexpr int kThreads = 8;
    constexpr int kAdds = 500;
    InlinkRegistry registry;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&, t] {
                for (int i = 0; i < kAdds; ++i) {
                    // Each thread adds the same source to each of ten targets 50 times. The
                    // registry must count every repeat: 400 for each target and 4000 in all.
                    registry.Add("s" + std::to_string(t), "target" + std::to_string(i % 10));
                    (void)registry.Count("target0");
                    (void)registry.Get("target1");
                }
            });
        }
    }
    std::size_t total = 0;
    for (int i = 0; i < 10; ++i) {
        total += registry.Count("target" + std::to_string(i));
    }
    EXPECT_EQ(total, static_cast<std::size_t>(kThreads * kAdds));
}

} // namespace
} // namespace orv
