#pragma once

// The program's locks, as capabilities the compiler checks
// (core/thread_annotations.h): libstdc++'s std::mutex and std::shared_mutex
// carry no annotations, so each is wrapped here, with the scoped locks that
// hold them. Every member is an inline call of the std type's own, so a build
// without clang's analysis runs exactly the std code.
//
//     Mutex mutex_;
//     std::deque<T> items_ ORV_GUARDED_BY(mutex_);
//     ...
//     MutexLock lock(mutex_);
//     items_.push_back(item);
//
// A wait: std::condition_variable_any takes the Mutex itself, releases it
// while it waits and holds it again when it returns, so the scope that holds
// the lock holds it throughout as far as the analysis is concerned.

#include "core/thread_annotations.h"

#include <mutex>
#include <shared_mutex>

namespace orv {

class ORV_CAPABILITY("mutex") Mutex {
public:
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    void lock() ORV_ACQUIRE() { mutex_.lock(); }
    void unlock() ORV_RELEASE() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// One writer or many readers.
class ORV_CAPABILITY("mutex") SharedMutex {
public:
    SharedMutex() = default;
    SharedMutex(const SharedMutex&) = delete;
    SharedMutex& operator=(const SharedMutex&) = delete;

    void lock() ORV_ACQUIRE() { mutex_.lock(); }
    void unlock() ORV_RELEASE() { mutex_.unlock(); }
    void lockShared() ORV_ACQUIRE_SHARED() { mutex_.lock_shared(); }
    void unlockShared() ORV_RELEASE_SHARED() { mutex_.unlock_shared(); }

private:
    std::shared_mutex mutex_;
};

// Holds a Mutex from construction to the end of the scope (std::lock_guard).
class ORV_SCOPED_CAPABILITY MutexLock {
public:
    explicit MutexLock(Mutex& mutex) ORV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~MutexLock() ORV_RELEASE() { mutex_.unlock(); }
    MutexLock(const MutexLock&) = delete;
    MutexLock& operator=(const MutexLock&) = delete;

private:
    Mutex& mutex_;
};

// Holds a SharedMutex alone to the end of the scope.
class ORV_SCOPED_CAPABILITY WriterLock {
public:
    explicit WriterLock(SharedMutex& mutex) ORV_ACQUIRE(mutex) : mutex_(mutex) { mutex_.lock(); }
    ~WriterLock() ORV_RELEASE() { mutex_.unlock(); }
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;

private:
    SharedMutex& mutex_;
};

// Holds a SharedMutex shared with other readers to the end of the scope.
class ORV_SCOPED_CAPABILITY ReaderLock {
public:
    explicit ReaderLock(SharedMutex& mutex) ORV_ACQUIRE_SHARED(mutex) : mutex_(mutex) { mutex_.lockShared(); }
    ~ReaderLock() ORV_RELEASE() { mutex_.unlockShared(); }
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;

private:
    SharedMutex& mutex_;
};

} // namespace orv
