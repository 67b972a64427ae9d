#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <mutex>

#include <string>
#include <thread>
#include <utility>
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

// Threads making and dropping texts at once, and handing them to each other
// through a lock, each read back the text of every handle they hold while
// numbers of dropped texts are given out again under them.
TEST(SharedTextConcurrency, TextsMadeAndDroppedOnManyThreadsKeepTheirOwnText)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 2000;
    std::mutex mutex;
    std::vector<SharedText> handed; // guarded by mutex
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<std::pair<SharedText, std::string>> mine;
            for (int i = 0; i < kRounds; ++i) {
                std::string text = "t" + std::to_string(t) + "-" + std::to_string(i) + std::string(i % 40, 'x');
                mine.emplace_back(SharedText(text), text);
                if (i % 3 == 0 && mine.size() > 1) {
                    mine.erase(mine.begin() + (i * 7919) % static_cast<int>(mine.size()));
                }
                if (i % 5 == 0) {
                    std::lock_guard lock(mutex);
                    if (!handed.empty() && i % 2 == 0) {
                        SharedText taken = std::move(handed.back());
                        handed.pop_back();
                        EXPECT_EQ(taken.str().front(), 't');
                    }
                    else {
                        handed.push_back(mine.back().first);
                    }
                }
            }
            for (const auto& [handle, text] : mine) {
                EXPECT_EQ(handle.str(), text);
            }
        });
    }
    threads.clear();
    for (const SharedText& text : handed) {
        EXPECT_EQ(text.str().front(), 't');
    }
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
