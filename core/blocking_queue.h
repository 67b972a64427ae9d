#pragma once

// The one queue between threads: the URL frontier and the result channel. Any
// number of threads may push and pop at once. Waits end on an item (or room),
// on close() and on a stop request, so a stopped crawl never leaves a worker
// blocked here.

#include "core/mutex.h"
#include "core/thread_annotations.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <utility>
#include <vector>

namespace orv {

template <class T> class BlockingQueue {
public:
    // `capacity` 0 means unbounded.
    explicit BlockingQueue(std::size_t capacity = 0) : capacity_(capacity) {}
    BlockingQueue(const BlockingQueue&) = delete;
    BlockingQueue& operator=(const BlockingQueue&) = delete;

    // Never waits; false (and the item dropped) when full or closed.
    bool tryPush(T item)
    {
        {
            MutexLock lock(mutex_);
            if (closed_ || full()) {
                return false;
            }
            items_.push(std::move(item));
        }
        notEmpty_.notify_one();
        return true;
    }

    // Waits for room. False (and the item dropped) when the queue is closed or
    // `stop` is requested, even if there is room: a stopped producer adds nothing.
    bool push(T item, std::stop_token stop)
    {
        {
            MutexLock lock(mutex_);
            if (!notFull_.wait(mutex_, stop, [&]() ORV_REQUIRES(mutex_) { return closed_ || !full(); }) || closed_ ||
                stop.stop_requested()) {
                return false;
            }
            items_.push(std::move(item));
        }
        notEmpty_.notify_one();
        return true;
    }

    // Waits for an item. nullopt once the queue is closed and drained, or when
    // `stop` is requested; a stop wins over items still queued, which stay for
    // tryPop.
    std::optional<T> pop(std::stop_token stop)
    {
        std::optional<T> item;
        {
            MutexLock lock(mutex_);
            if (!notEmpty_.wait(mutex_, stop, [&]() ORV_REQUIRES(mutex_) { return closed_ || !items_.empty(); }) ||
                stop.stop_requested() || items_.empty()) {
                return std::nullopt;
            }
            item.emplace(items_.pop());
        }
        notFull_.notify_one();
        return item;
    }

    // As pop, but also gives nullopt once `deadline` has passed.
    template <class Clock, class Duration>
    std::optional<T> popUntil(std::stop_token stop, const std::chrono::time_point<Clock, Duration>& deadline)
    {
        std::optional<T> item;
        {
            MutexLock lock(mutex_);
            if (!notEmpty_.wait_until(mutex_, stop, deadline,
                                      [&]() ORV_REQUIRES(mutex_) { return closed_ || !items_.empty(); }) ||
                stop.stop_requested() || items_.empty()) {
                return std::nullopt;
            }
            item.emplace(items_.pop());
        }
        notFull_.notify_one();
        return item;
    }

    // As popUntil, but takes every item queued at that moment, appended to
    // `out` in order; false when it took none. A consumer that keeps up with
    // many producers then locks and wakes them once per batch, not per item.
    template <class Clock, class Duration>
    bool popAllUntil(std::stop_token stop, const std::chrono::time_point<Clock, Duration>& deadline,
                     std::vector<T>& out)
    {
        {
            MutexLock lock(mutex_);
            if (!notEmpty_.wait_until(mutex_, stop, deadline,
                                      [&]() ORV_REQUIRES(mutex_) { return closed_ || !items_.empty(); }) ||
                stop.stop_requested() || items_.empty()) {
                return false;
            }
            while (!items_.empty()) {
                out.push_back(items_.pop());
            }
        }
        notFull_.notify_all();
        return true;
    }

    std::optional<T> tryPop()
    {
        std::optional<T> item;
        {
            MutexLock lock(mutex_);
            if (items_.empty()) {
                return std::nullopt;
            }
            item.emplace(items_.pop());
        }
        notFull_.notify_one();
        return item;
    }

    // Idempotent. Wakes every waiter; later pushes fail, pops drain what is left.
    void close()
    {
        {
            MutexLock lock(mutex_);
            closed_ = true;
        }
        notEmpty_.notify_all();
        notFull_.notify_all();
    }

    bool closed() const
    {
        MutexLock lock(mutex_);
        return closed_;
    }

    std::size_t size() const
    {
        MutexLock lock(mutex_);
        return items_.size();
    }

private:
    // First in, first out in one block that grows as needed and is kept while
    // the queue has work, so a push allocates nothing once the queue has held
    // as many items before; a deque would allocate a block for every item as
    // large as a crawl's result. Drained, a ring larger than most gives its
    // block back.
    class Ring {
    public:
        bool empty() const { return count_ == 0; }
        std::size_t size() const { return count_; }
        void push(T item)
        {
            if (count_ == slots_.size()) {
                grow();
            }
            slots_[(head_ + count_) % slots_.size()].emplace(std::move(item));
            ++count_;
        }
        T pop()
        {
            std::optional<T>& slot = slots_[head_];
            T item = std::move(*slot);
            slot.reset();
            head_ = (head_ + 1) % slots_.size();
            if (--count_ == 0) {
                head_ = 0;
                if (slots_.size() > kKeptSlots) {
                    slots_ = std::vector<std::optional<T>>();
                }
            }
            return item;
        }

    private:
        static constexpr std::size_t kKeptSlots = 1024;
        void grow()
        {
            std::vector<std::optional<T>> larger(std::max<std::size_t>(16, slots_.size() * 2));
            for (std::size_t i = 0; i < count_; ++i) {
                larger[i] = std::move(slots_[(head_ + i) % slots_.size()]);
            }
            slots_ = std::move(larger);
            head_ = 0;
        }

        std::vector<std::optional<T>> slots_;
        std::size_t head_ = 0;
        std::size_t count_ = 0;
    };

    bool full() const ORV_REQUIRES(mutex_) { return capacity_ != 0 && items_.size() >= capacity_; }

    const std::size_t capacity_;
    // The waits hand the mutex itself to the condition variables, which release
    // it while they wait and hold it again when they return.
    mutable Mutex mutex_;
    Ring items_ ORV_GUARDED_BY(mutex_);
    bool closed_ ORV_GUARDED_BY(mutex_) = false;
    std::condition_variable_any notEmpty_;
    std::condition_variable_any notFull_;
};

} // namespace orv
