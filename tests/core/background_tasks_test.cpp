#include "core/background_tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;

// Blocks until its stop token fires, the way a task waiting on the network does.
void waitForStop(std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    wake.wait(lock, stop, [] { return false; });
}

TEST(BackgroundTasks, StopAllStopsAndJoinsEveryTask)
{
    BackgroundTasks tasks;
    std::atomic<int> stopped{0};
    std::latch started(5);
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(tasks.start([&](std::stop_token stop) {
            started.count_down();
            waitForStop(stop);
            stopped.fetch_add(1);
        }));
    }
    started.wait();
    EXPECT_EQ(tasks.running(), 5u);
    tasks.stopAll();
    // Joined: every body has run to its end before stopAll returned.
    EXPECT_EQ(stopped.load(), 5);
    EXPECT_EQ(tasks.running(), 0u);

    std::atomic<bool> ranLate{false};
    EXPECT_FALSE(tasks.start([&](std::stop_token) { ranLate = true; }));
    tasks.stopAll();
    EXPECT_FALSE(ranLate.load());
}

TEST(BackgroundTasks, AnEscapingExceptionEndsOnlyItsTask)
{
    BackgroundTasks tasks;
    std::latch thrown(1);
    ASSERT_TRUE(tasks.start([&](std::stop_token) {
        thrown.count_down();
        throw std::runtime_error("task failure");
    }));
    thrown.wait();
    std::atomic<bool> ran{false};
    ASSERT_TRUE(tasks.start([&](std::stop_token) { ran = true; }));
    tasks.stopAll();
    EXPECT_TRUE(ran.load());
}

TEST(BackgroundTasks, StartsRacingShutdownEitherRunOrAreRefused)
{
    // Every task that start() accepted has run to its end once stopAll()
    // returns; a refused one never runs. Nothing outlives the registry.
    for (int round = 0; round < 20; ++round) {
        std::atomic<int> accepted{0};
        std::atomic<int> finished{0};
        {
            BackgroundTasks tasks;
            std::vector<std::jthread> starters;
            for (int t = 0; t < 4; ++t) {
                starters.emplace_back([&] {
                    for (int i = 0; i < 25; ++i) {
                        if (tasks.start([&](std::stop_token) { finished.fetch_add(1); })) {
                            accepted.fetch_add(1);
                        }
                    }
                });
            }
            std::this_thread::sleep_for(std::chrono::microseconds(200 * (round % 5)));
            tasks.stopAll();
            starters.clear();
            tasks.stopAll();
        }
        EXPECT_EQ(finished.load(), accepted.load()) << "round " << round;
    }
}

} // namespace
} // namespace orv
