#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <latch>
#include <mutex>
#include <set>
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

// Each thread makes bursts of texts larger than its cache of numbers, hands
// half of each burst to the next thread and drops what it was handed, so
// numbers move between caches and the shared list all the time while other
// threads read their texts. Every text must still read back as made.
TEST(SharedTextConcurrency, TextsHandedRoundEightThreadsReadBackWhileNumbersAreGivenAgain)
{
    constexpr int kThreads = 8;
    constexpr int kRounds = 30;
    constexpr int kBurst = 700;
    using Kept = std::pair<SharedText, std::string>;
    struct Mailbox {
        std::mutex mutex;
        std::vector<Kept> texts; // guarded by mutex
    };
    std::array<Mailbox, kThreads> mailboxes;
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            std::vector<Kept> mine;
            for (int round = 0; round < kRounds; ++round) {
                for (int i = 0; i < kBurst; ++i) {
                    std::string text = std::to_string(t) + "/" + std::to_string(round) + "/" + std::to_string(i) +
                                       std::string(static_cast<std::size_t>(i % 50), 'x');
                    mine.emplace_back(SharedText(text), std::move(text));
                }
                std::vector<Kept> handed(std::make_move_iterator(mine.end() - kBurst / 2),
                                         std::make_move_iterator(mine.end()));
                mine.resize(mine.size() - kBurst / 2);
                {
                    Mailbox& next = mailboxes[static_cast<std::size_t>((t + 1) % kThreads)];
                    std::lock_guard lock(next.mutex);
                    for (Kept& kept : handed) {
                        next.texts.push_back(std::move(kept));
                    }
                }
                std::vector<Kept> received;
                {
                    Mailbox& own = mailboxes[static_cast<std::size_t>(t)];
                    std::lock_guard lock(own.mutex);
                    received.swap(own.texts);
                }
                for (const auto& [handle, text] : received) {
                    ASSERT_EQ(handle.str(), text);
                }
                for (const auto& [handle, text] : mine) {
                    ASSERT_EQ(handle.str(), text);
                }
                // Keep a few from each round, so the set alive drifts.
                mine.erase(mine.begin(), mine.end() - std::min<std::ptrdiff_t>(10, std::ssize(mine)));
            }
        });
    }
    threads.clear();
    for (Mailbox& box : mailboxes) {
        for (const auto& [handle, text] : box.texts) {
            EXPECT_EQ(handle.str(), text);
        }
    }
}

using detail::SharedTextBlock;
using detail::SharedTextTable;

std::vector<std::uint32_t> addBlocks(std::size_t count)
{
    std::vector<std::uint32_t> ids;
    for (std::size_t i = 0; i < count; ++i) {
        ids.push_back(SharedTextTable::add(new SharedTextBlock{{1}, "block " + std::to_string(i)}));
    }
    return ids;
}

void removeBlocks(const std::vector<std::uint32_t>& ids)
{
    for (std::uint32_t id : ids) {
        SharedTextTable::remove(id);
    }
}

// How many of the numbers in taken were given out before, in earlier.
std::size_t reused(const std::vector<std::uint32_t>& earlier, const std::vector<std::uint32_t>& taken)
{
    const std::set<std::uint32_t> before(earlier.begin(), earlier.end());
    return static_cast<std::size_t>(
        std::count_if(taken.begin(), taken.end(), [&](std::uint32_t id) { return before.contains(id); }));
}

// A thread that freed many numbers after a peak and is still running keeps no
// more than its cache's bound of them: another thread gets the rest back.
TEST(SharedTextConcurrency, NumbersFreedAfterAPeakGoWhereAnyThreadTakesThem)
{
    constexpr std::size_t kPeak = 5000;
    std::vector<std::uint32_t> peak;
    std::latch freed(1);
    std::latch done(1);
    std::jthread holder([&] {
        peak = addBlocks(kPeak);
        removeBlocks(peak);
        freed.count_down();
        done.wait(); // stays alive, its cache with it
    });
    freed.wait();
    std::vector<std::uint32_t> taken;
    std::jthread other([&] { taken = addBlocks(kPeak); });
    other.join();
    done.count_down();
    EXPECT_GE(reused(peak, taken), kPeak - SharedTextTable::kCachedNumbers);
    removeBlocks(taken);
}

// A thread_local made before the thread's first text outlives the thread's
// cache: the numbers it frees as it goes reach the shared list, not a cache
// nobody will empty.
TEST(SharedTextConcurrency, DropsAfterAThreadsCacheHasGoneReachTheSharedList)
{
    constexpr std::size_t kCount = 1000;
    struct Holder {
        std::vector<std::uint32_t> ids;
        std::vector<std::uint32_t>* copy = nullptr;
        ~Holder()
        {
            *copy = ids;
            removeBlocks(ids);
        }
    };
    std::vector<std::uint32_t> dropped;
    std::jthread([&] {
        thread_local Holder holder;
        holder.copy = &dropped;
        holder.ids = addBlocks(kCount); // the cache is taken into use after the holder was made
    }).join();
    ASSERT_EQ(dropped.size(), kCount);
    std::vector<std::uint32_t> taken;
    std::jthread([&] { taken = addBlocks(2 * kCount); }).join();
    EXPECT_EQ(reused(dropped, taken), kCount);
    removeBlocks(taken);
}

// Fills a static with handles made on threads that then end, and exits: the
// static's destructor runs after every thread's cache has gone, the main
// thread's included, and must still read and free its texts.
[[noreturn]] void exitWithHandlesInStaticStorage()
{
    struct AtExit {
        std::vector<std::pair<SharedText, std::string>> texts;
        ~AtExit()
        {
            for (const auto& [handle, text] : texts) {
                if (handle.str() != text) {
                    std::_Exit(3);
                }
            }
            texts.clear();
            // Made and dropped with the main thread's cache gone.
            SharedText late(std::string("made at exit"));
            if (late != "made at exit") {
                std::_Exit(4);
            }
        }
    };
    static AtExit atExit;
    std::mutex mutex;
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 300; ++i) {
                std::string text = "made on thread " + std::to_string(t) + " #" + std::to_string(i);
                SharedText handle(text);
                std::lock_guard lock(mutex);
                atExit.texts.emplace_back(std::move(handle), std::move(text));
            }
        });
    }
    threads.clear();
    SharedText onMain(std::string("the main thread's cache in use"));
    std::exit(0);
}

TEST(SharedTextConcurrencyDeathTest, HandlesInStaticStorageDropAfterThreadsAndTheirCachesHaveGone)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(exitWithHandlesInStaticStorage(), ::testing::ExitedWithCode(0), "");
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

// Enough texts that every shard's table grows while other threads look texts
// up and add their own: each text still ends with the one handle.
TEST(SharedTextConcurrency, PoolGrowingOnManyThreadsHoldsOneHandlePerText)
{
    constexpr int kThreads = 8;
    constexpr int kTexts = 6000;
    ConcurrentTextPool pool;
    std::vector<std::vector<SharedText>> kept(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&pool, &mine = kept[t], t] {
            for (int i = 0; i < kTexts; ++i) {
                // Half of each thread's texts are shared with every other thread.
                const int n = i % 2 == 0 ? i : kTexts * (t + 1) + i;
                mine.push_back(pool.intern("https://ex.com/p" + std::to_string(n)));
            }
        });
    }
    threads.clear();

    EXPECT_EQ(pool.size(), static_cast<std::size_t>(kTexts / 2 + kThreads * kTexts / 2));
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kTexts; ++i) {
            const SharedText& handle = kept[t][static_cast<std::size_t>(i)];
            const int n = i % 2 == 0 ? i : kTexts * (t + 1) + i;
            ASSERT_EQ(handle, "https://ex.com/p" + std::to_string(n));
            ASSERT_EQ(handle.data(), pool.intern(handle).data()) << handle;
        }
    }
}

// Workers keeping a cache of their own over the pool get the pool's very
// handles, also once their caches have filled and been emptied, and a cache
// answers only for its own pool: the same texts interned into a second pool on
// the same threads give that pool's handles.
TEST(SharedTextConcurrency, ThreadCachesGiveThePoolsOwnHandles)
{
    constexpr int kThreads = 8;
    constexpr int kTexts = 6000; // more than a cache keeps
    ConcurrentTextPool pool;
    ConcurrentTextPool other;
    std::vector<std::vector<SharedText>> kept(kThreads);
    std::vector<std::vector<SharedText>> keptOther(kThreads);
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            const ConcurrentTextPool::ThreadCache cache(pool);
            for (int round = 0; round < 2; ++round) {
                for (int i = 0; i < kTexts; ++i) {
                    // Half of each thread's texts are shared with every other thread.
                    const int n = i % 2 == 0 ? i : kTexts * (t + 1) + i;
                    const std::string text = "https://ex.com/p" + std::to_string(n);
                    SharedText handle = pool.intern(text);
                    SharedText otherHandle = other.intern(text);
                    if (round == 0) {
                        kept[t].push_back(std::move(handle));
                        keptOther[t].push_back(std::move(otherHandle));
                    }
                    else {
                        ASSERT_EQ(handle.data(), kept[t][static_cast<std::size_t>(i)].data()) << text;
                        ASSERT_EQ(otherHandle.data(), keptOther[t][static_cast<std::size_t>(i)].data()) << text;
                    }
                }
            }
        });
    }
    threads.clear();

    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kTexts; ++i) {
            const SharedText& handle = kept[t][static_cast<std::size_t>(i)];
            const SharedText& otherHandle = keptOther[t][static_cast<std::size_t>(i)];
            ASSERT_EQ(handle, otherHandle);
            ASSERT_EQ(handle.data(), pool.intern(handle).data()) << handle;
            ASSERT_EQ(otherHandle.data(), other.intern(otherHandle).data()) << otherHandle;
            ASSERT_NE(handle.data(), otherHandle.data()) << handle;
        }
    }
}

} // namespace
} // namespace orv
