#include "platform/thread_tuning.h"

#include <gtest/gtest.h>

#include <sched.h>

#include <thread>

namespace {

// The class belongs to the thread that asked: a crawl worker's call must leave
// the thread that started it, and every later thread, in the class they had.
TEST(ThreadTuning, BatchClassIsTheCallingThreadsAlone)
{
    const int before = sched_getscheduler(0);
    int inWorker = -1;
    bool granted = false;
    std::thread([&] {
        granted = orv::platform::scheduleAsBatch();
        inWorker = sched_getscheduler(0);
    }).join();
    ASSERT_TRUE(granted);
    EXPECT_EQ(inWorker, SCHED_BATCH);
    EXPECT_EQ(sched_getscheduler(0), before);
    int later = -1;
    std::thread([&] { later = sched_getscheduler(0); }).join();
    EXPECT_EQ(later, before);
}

} // namespace
