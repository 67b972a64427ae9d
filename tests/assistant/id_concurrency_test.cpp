#include "assistant/store.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace orv::assistant {
namespace {

TEST(OstrikIDs, IdsFromSeveralThreadsAreAllDifferentAndIncreaseInEachThread)
{
    constexpr int kThreads = 6;
    constexpr int kPerThread = 500;
    std::vector<std::vector<std::string>> made(kThreads);
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&made, t] {
                for (int i = 0; i < kPerThread; ++i) {
                    made[t].push_back(newOstrikID("om"));
                }
            });
        }
    }
    std::set<std::string> all;
    for (const auto& ids : made) {
        long long last = 0;
        for (const auto& id : ids) {
            ASSERT_TRUE(id.starts_with("om_")) << id;
            const long long number = std::stoll(id.substr(3));
            EXPECT_GT(number, last);
            last = number;
            all.insert(id);
        }
    }
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

} // namespace
} // namespace orv::assistant
