#include "core/packed_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

std::string pageText(int thread, int round)
{
    std::string text;
    for (int i = 0; text.size() < 3000 + static_cast<std::size_t>(round % 7) * 1000; ++i) {
        text += "<li>Поток " + std::to_string(thread) + ", круг " + std::to_string(round) + ", строка " +
                std::to_string(i) + "</li>\n";
    }
    return text;
}

// More threads than the pools hold contexts pack and unpack at once, each its
// own texts and texts every thread shares, and every text reads back whole
// and by its prefixes while the contexts pass from thread to thread.
TEST(PackedTextConcurrency, ThreadsPackAndUnpackThroughTheSharedContexts)
{
    const unsigned threadCount = std::max(4u, 3 * std::thread::hardware_concurrency());
    constexpr int kRounds = 40;
    const std::string sharedText = pageText(-1, 0);
    const PackedText shared(sharedText);
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string text = pageText(static_cast<int>(t), round);
                const PackedText packed(text);
                EXPECT_LT(packed.storedBytes(), text.size());
                EXPECT_EQ(packed.str(), text);
                EXPECT_EQ(packed.prefix(243), text.substr(0, 243));
                EXPECT_EQ(packed.prefix(2000), text.substr(0, 2000));
                EXPECT_EQ(shared.prefix(100 + static_cast<std::size_t>(round)),
                          sharedText.substr(0, 100 + static_cast<std::size_t>(round)));
                EXPECT_TRUE(shared == sharedText);
            }
        });
    }
    threads.clear();
    EXPECT_EQ(shared.str(), sharedText);
}

// Many threads make their pages through one learner while it takes its
// samples and trains: every text reads back, also after the training.
TEST(PackedTextConcurrency, ThreadsShareOneLearnerWhileItTrains)
{
    const unsigned threadCount = std::max(4u, 3 * std::thread::hardware_concurrency());
    constexpr int kRounds = 30;
    PackLearner learner;
    std::vector<std::jthread> threads;
    for (unsigned t = 0; t < threadCount; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < kRounds; ++round) {
                const std::string text = pageText(static_cast<int>(t % 3), round);
                const PackedText packed = learner.make(text);
                EXPECT_EQ(packed.str(), text);
                EXPECT_EQ(packed.prefix(1500), text.substr(0, 1500));
            }
        });
    }
    threads.clear();
    ASSERT_TRUE(learner.trained());
    const std::string text = pageText(1, 3);
    EXPECT_EQ(learner.make(text).str(), text);
}

} // namespace
} // namespace orv
