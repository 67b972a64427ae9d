/*
 * Checks BlockingQueue first from a single thread, for capacity, order, closing and stop requests,
 * and then with producers and consumers that really wait. The threaded tests start jthreads, give
 * them time to block, trigger the one event under test and poll atomic counters for its effect.
 * That polling happens while the threads are still in scope, because leaving the scope requests a
 * stop, which would wake them as well and hide a missing wake-up. Plain variables filled by the
 * threads are read after the scope has joined them.
 */
#include "core/blocking_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;

// Gives a thread that is about to block time to reach its wait. The outcome of
// every test holds without it; only the interleaving under test becomes likely.
void letThreadsBlock()
{
    std::this_thread::sleep_for(50ms);
}

// Polls instead of joining, so that a wait that never ends fails the test
// rather than hanging it; the jthreads' stop requests then free the threads.
template <class Predicate> bool eventually(Predicate done)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(BlockingQueue, CapacityBoundsTryPushAndFifoOrder)
{
    BlockingQueue<int> queue(2);
    EXPECT_TRUE(queue.tryPush(1));
    EXPECT_TRUE(queue.tryPush(2));
    // A full queue refuses at once and keeps its contents: after 1 is popped and 4 pushed, the
    // order is 2, 4, with no trace of 3.
    EXPECT_FALSE(queue.tryPush(3));
    EXPECT_EQ(queue.size(), 2u);
    EXPECT_EQ(queue.tryPop(), 1);
    EXPECT_TRUE(queue.tryPush(4));
    EXPECT_EQ(queue.tryPop(), 2);
    EXPECT_EQ(queue.tryPop(), 4);
    EXPECT_EQ(queue.tryPop(), std::nullopt);
    EXPECT_EQ(queue.size(), 0u);

    // Without a capacity the queue has no bound that these 10000 pushes could reach.
    BlockingQueue<int> unbounded;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_TRUE(unbounded.tryPush(i));
    }
    EXPECT_EQ(unbounded.size(), 10000u);
}

// The queue keeps its items in a ring that wraps, grows while full and gives
// its block back once drained: order holds through all of it, and an item
// taken out is no longer held by the queue.
TEST(BlockingQueue, OrderHoldsAsItsRingWrapsGrowsAndEmpties)
{
    // Shared pointers let the test see, through their use counts, whether the ring still holds an
    // item it has handed out.
    BlockingQueue<std::shared_ptr<int>> queue;
    std::vector<std::shared_ptr<int>> made;
    int next = 0;
    int expected = 0;
    // A failed ASSERT leaves the lambda and not the test. The expected counter is shared by all
    // the checks below, so order is followed across rounds and through the final drain.
    const auto take = [&] {
        std::optional<std::shared_ptr<int>> item = queue.tryPop();
        ASSERT_TRUE(item.has_value());
        EXPECT_EQ(**item, expected++);
    };
    // Ten in and seven out a round: the head moves round the ring while it grows
    // past the size it keeps when drained.
    for (int round = 0; round < 600; ++round) {
        for (int i = 0; i < 10; ++i) {
            made.push_back(std::make_shared<int>(next++));
            ASSERT_TRUE(queue.tryPush(made.back()));
        }
        for (int i = 0; i < 7; ++i) {
            take();
        }
    }
    // Each round leaves three items behind, so 600 rounds leave 1800. By then 4200 have been
    // taken, and the rest run from 4200 to 5999.
    EXPECT_EQ(queue.size(), 1800u);
    std::vector<std::shared_ptr<int>> rest;
    std::stop_source never;
    // The deadline is already due, but queued items are handed over without any wait.
    ASSERT_TRUE(queue.popAllUntil(never.get_token(), std::chrono::steady_clock::now(), rest));
    ASSERT_EQ(rest.size(), 1800u);
    for (const auto& item : rest) {
        EXPECT_EQ(*item, expected++);
    }
    // These copies have to go before the count below, or the last 1800 items would show two owners
    // instead of the one in made.
    rest.clear();
    EXPECT_EQ(queue.size(), 0u);
    EXPECT_TRUE(std::all_of(made.begin(), made.end(), [](const auto& item) { return item.use_count() == 1; }));

    // Drained, it starts again from an empty ring.
    for (int i = 0; i < 40; ++i) {
        ASSERT_TRUE(queue.tryPush(std::make_shared<int>(next++)));
    }
    for (int i = 0; i < 40; ++i) {
        take();
    }
    EXPECT_EQ(queue.tryPop(), std::nullopt);
}

TEST(BlockingQueue, CloseRejectsPushesAndDrains)
{
    // A move-only item type makes the test fail to compile if the queue ever copies an item.
    BlockingQueue<std::unique_ptr<int>> queue(4);
    std::stop_source never;
    ASSERT_TRUE(queue.push(std::make_unique<int>(1), never.get_token()));
    ASSERT_TRUE(queue.tryPush(std::make_unique<int>(2)));
    EXPECT_FALSE(queue.closed());
    queue.close();
    // Closing twice is allowed and changes nothing.
    queue.close();
    EXPECT_TRUE(queue.closed());
    EXPECT_FALSE(queue.tryPush(std::make_unique<int>(3)));
    // Two of the four places are free, so the refusal comes from the closing and not from a lack
    // of room.
    EXPECT_FALSE(queue.push(std::make_unique<int>(4), never.get_token()));

    auto first = queue.pop(never.get_token());
    // Both the optional and the pointer in it are checked, since a moved-from item would arrive as
    // a filled optional with a null pointer.
    ASSERT_TRUE(first && *first);
    EXPECT_EQ(**first, 1);
    auto second = queue.tryPop();
    ASSERT_TRUE(second && *second);
    EXPECT_EQ(**second, 2);
    // No stop is ever requested on this token, so only the closed and empty state can end the
    // call.
    EXPECT_EQ(queue.pop(never.get_token()), std::nullopt);
    EXPECT_EQ(queue.tryPop(), std::nullopt);
}

TEST(BlockingQueue, RequestedStopWinsOverItemsAndRoom)
{
    BlockingQueue<int> queue(4);
    // With one item in four places, both the pop and the push below could succeed at once; the
    // stop request alone makes them fail, and the item stays queued.
    ASSERT_TRUE(queue.tryPush(1));
    std::stop_source stopped;
    stopped.request_stop();
    EXPECT_EQ(queue.pop(stopped.get_token()), std::nullopt);
    EXPECT_FALSE(queue.push(2, stopped.get_token()));
    EXPECT_EQ(queue.size(), 1u);
    EXPECT_EQ(queue.tryPop(), 1);
}

TEST(BlockingQueue, ProducersAndConsumersDeliverEveryItemOnceInOrder)
{
    constexpr int kProducers = 4;
    constexpr int kConsumers = 4;
    constexpr int kPerProducer = 5000;
    // Eight places for 20000 items keep the producers running into a full queue.
    BlockingQueue<int> queue(8);
    std::vector<std::vector<int>> received(kConsumers);
    std::atomic<int> producersDone{0};
    std::atomic<int> consumersDone{0};
    {
        std::vector<std::jthread> consumers;
        for (int c = 0; c < kConsumers; ++c) {
            // Each consumer writes to a vector of its own, so no lock is needed. The outer vector
            // has its full size beforehand, which keeps these references valid.
            consumers.emplace_back([&, &mine = received[c]](std::stop_token stop) {
                // The loop ends when the queue is closed and drained, or on a stop request.
                while (auto item = queue.pop(stop)) {
                    mine.push_back(*item);
                }
                ++consumersDone;
            });
        }
        std::vector<std::jthread> producers;
        for (int p = 0; p < kProducers; ++p) {
            producers.emplace_back([&, p](std::stop_token stop) {
                for (int i = 0; i < kPerProducer; ++i) {
                    // The value carries its producer: item 3 of producer 2 is 2 * 5000 + 3 =
                    // 10003, and 10003 / 5000 gives 2 again below.
                    if (!queue.push(p * kPerProducer + i, stop)) {
                        ADD_FAILURE() << "push refused before close";
                        break;
                    }
                }
                ++producersDone;
            });
        }
        // Waiting on counters rather than joining: a jthread's destructor requests
        // stop first, which would cut the remaining threads short.
        EXPECT_TRUE(eventually([&] { return producersDone == kProducers; }));
        // Closing any earlier would refuse pushes still to come. Items left in the queue at this
        // point are still delivered.
        queue.close();
        EXPECT_TRUE(eventually([&] { return consumersDone == kConsumers; }));
    }

    std::vector<int> all;
    for (const auto& mine : received) {
        // One queue is FIFO, so each consumer sees each producer's items in order.
        std::vector<int> last(kProducers, -1);
        for (const int item : mine) {
            const int producer = item / kPerProducer;
            // The start value of -1 lets producer 0 begin with item 0.
            EXPECT_LT(last[producer], item);
            last[producer] = item;
        }
        all.insert(all.end(), mine.begin(), mine.end());
    }
    // Once sorted, the values must be exactly 0 to 19999, so a lost item and a duplicate both show
    // up. The size is asserted first so that the index stays in range.
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all.size(), static_cast<std::size_t>(kProducers * kPerProducer));
    for (int i = 0; i < kProducers * kPerProducer; ++i) {
        ASSERT_EQ(all[i], i);
    }
}

TEST(BlockingQueue, CloseWakesWaitingConsumersAndProducers)
{
    BlockingQueue<int> empty;
    BlockingQueue<int> full(1);
    ASSERT_TRUE(full.tryPush(0));
    std::atomic<int> consumersDone{0};
    std::atomic<int> producersRefused{0};
    {
        std::vector<std::jthread> threads;
        for (int i = 0; i < 3; ++i) {
            threads.emplace_back([&](std::stop_token stop) {
                // A consumer is counted only if its pop comes back empty, and a producer only if
                // its push is refused, so a wait ending in any other way leaves the counters
                // short.
                if (!empty.pop(stop)) {
                    ++consumersDone;
                }
            });
            threads.emplace_back([&](std::stop_token stop) {
                if (!full.push(1, stop)) {
                    ++producersRefused;
                }
            });
        }
        letThreadsBlock();
        empty.close();
        full.close();
        EXPECT_TRUE(eventually([&] { return consumersDone == 3 && producersRefused == 3; }))
            << consumersDone << " consumers and " << producersRefused << " producers woke";
    }
    // The item queued before the closing is still there, ahead of nothing the refused producers
    // brought.
    EXPECT_EQ(full.tryPop(), 0);
}

TEST(BlockingQueue, StopEndsWaitsWithoutClose)
{
    BlockingQueue<int> empty;
    BlockingQueue<int> full(1);
    ASSERT_TRUE(full.tryPush(7));
    // Both results start at values the test must not end with, so a call that never wrote its
    // result is noticed.
    std::optional<int> popped = 42;
    bool pushed = true;
    std::atomic<int> finished{0};
    {
        std::jthread consumer([&](std::stop_token stop) {
            popped = empty.pop(stop);
            ++finished;
        });
        std::jthread producer([&](std::stop_token stop) {
            pushed = full.push(8, stop);
            ++finished;
        });
        letThreadsBlock();
        consumer.request_stop();
        producer.request_stop();
        if (!eventually([&] { return finished == 2; })) {
            ADD_FAILURE() << "a stop request did not end the wait";
            // Closing the queues gives the stuck threads another way out, so that the joins at the
            // end of the scope do not hang.
            empty.close();
            full.close();
        }
    }
    EXPECT_EQ(popped, std::nullopt);
    EXPECT_FALSE(pushed);
    // A stop request ends one caller's wait and leaves the queue open for others.
    EXPECT_FALSE(empty.closed());
    EXPECT_EQ(full.size(), 1u);
    EXPECT_EQ(full.tryPop(), 7);
}

TEST(BlockingQueue, BlockedPushResumesWhenRoomAppears)
{
    BlockingQueue<int> queue(1);
    ASSERT_TRUE(queue.tryPush(1));
    std::atomic<bool> pushed{false};
    std::jthread producer([&](std::stop_token stop) { pushed = queue.push(2, stop); });
    letThreadsBlock();
    // This holds whether the producer is already waiting or has not yet run, since there is no
    // room before the pop below.
    EXPECT_FALSE(pushed);
    EXPECT_EQ(queue.tryPop(), 1);
    // The flag is set after push returns, so item 2 is certain to be queued for the last check.
    EXPECT_TRUE(eventually([&] { return pushed.load(); }));
    EXPECT_EQ(queue.tryPop(), 2);
}

TEST(BlockingQueue, WaitingConsumerGetsItemPushedLater)
{
    BlockingQueue<int> queue;
    std::atomic<int> received{0};
    // The thread is declared last and so destroyed first, which joins it while the queue and the
    // counter it uses still exist.
    std::jthread consumer([&](std::stop_token stop) {
        if (auto item = queue.pop(stop)) {
            received = *item;
        }
    });
    letThreadsBlock();
    ASSERT_TRUE(queue.tryPush(5));
    EXPECT_TRUE(eventually([&] { return received == 5; }));
}

TEST(BlockingQueue, PopAllTakesEveryQueuedItemAndFreesEveryBlockedProducer)
{
    BlockingQueue<int> queue(2);
    std::vector<int> taken;
    const auto soon = std::chrono::steady_clock::now() + 10ms;
    // A default stop token can never be triggered, so the deadline is what ends this wait.
    EXPECT_FALSE(queue.popAllUntil(std::stop_token{}, soon, taken)) << "nothing arrived before the deadline";
    EXPECT_TRUE(taken.empty());

    ASSERT_TRUE(queue.tryPush(1));
    ASSERT_TRUE(queue.tryPush(2));
    std::atomic<int> pushed{0};
    {
        std::vector<std::jthread> producers;
        for (int item : {3, 4}) {
            producers.emplace_back([&, item](std::stop_token stop) {
                if (queue.push(item, stop)) {
                    ++pushed;
                }
            });
        }
        letThreadsBlock();
        taken.push_back(0); // what the caller held before stays in front
        ASSERT_TRUE(queue.popAllUntil(std::stop_token{}, std::chrono::steady_clock::now() + 10s, taken));
        EXPECT_EQ(taken, (std::vector<int>{0, 1, 2}));
        // Taking two items makes two places, so both producers must be woken; waking one per batch
        // would leave the other asleep. Waiting here also ensures that the next batch holds both
        // items.
        EXPECT_TRUE(eventually([&] { return pushed == 2; })) << "one batch taken frees both producers";
    }
    taken.clear();
    ASSERT_TRUE(queue.popAllUntil(std::stop_token{}, std::chrono::steady_clock::now() + 10s, taken));
    // The two producers may get in either way round, so the order of 3 and 4 is not fixed.
    std::sort(taken.begin(), taken.end());
    EXPECT_EQ(taken, (std::vector<int>{3, 4}));

    ASSERT_TRUE(queue.tryPush(5));
    std::stop_source stopped;
    stopped.request_stop();
    taken.clear();
    EXPECT_FALSE(queue.popAllUntil(stopped.get_token(), std::chrono::steady_clock::now() + 10s, taken));
    EXPECT_TRUE(taken.empty()) << "a stop wins over queued items";
    queue.close();
    EXPECT_TRUE(queue.popAllUntil(std::stop_token{}, std::chrono::steady_clock::now() + 10s, taken));
    EXPECT_EQ(taken, (std::vector<int>{5})) << "a closed queue still drains";
    // Closed and empty, the queue has nothing more to give, which is reported by the same false as
    // a passed deadline.
    EXPECT_FALSE(queue.popAllUntil(std::stop_token{}, std::chrono::steady_clock::now() + 10s, taken));
}

} // namespace
} // namespace orv
