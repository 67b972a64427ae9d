#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

TEST(SharedTextConcurrency, CopiesDroppedOnManyThreadsFreeTheTextOnce)
{
    SharedText text(std::string(100, 'x'));
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([copy = text] {
            std::vector<SharedText> copies(1000, copy);
            EXPECT_EQ(copies.back().size(), 100U);
        });
    }
    threads.clear();
    EXPECT_EQ(text.size(), 100U);
}

// Threads interning overlapping texts at once must still end with one handle
// per text: the first one's, whichever thread interned it.
TEST(SharedTextConcurrency, PoolKeptFromManyThreadsHoldsOneHandlePerText)
{
    constexpr int kThreads = 8;
    constexpr int kTexts = 500;
    ConcurrentTextPool pool;
    std::vector<std::vector<SharedText>> kept(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &mine = kept[t], t] {
            for (int i = 0; i < kTexts; ++i) {
                // Each thread walks the texts from its own starting point.
                const int n = (i + t * 61) % kTexts;
                mine.push_back(pool.intern("https://ex.com/p" + std::to_string(n)));
            }
            mine.push_back(pool.intern(""));
        });
    }
    threads.clear();

    EXPECT_EQ(pool.size(), static_cast<std::size_t>(kTexts));
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_TRUE(kept[t].back().empty());
        for (int i = 0; i < kTexts; ++i) {
            const int n = (i + t * 61) % kTexts;
            const SharedText& handle = kept[t][static_cast<std::size_t>(i)];
            ASSERT_EQ(handle, "https://ex.com/p" + std::to_string(n));
            EXPECT_EQ(handle.data(), kept[0][static_cast<std::size_t>(n)].data()) << handle;
        }
    }
}

} // namespace
} // namespace orv
