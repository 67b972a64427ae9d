#pragma once

// Owner of the program's fire-and-forget work (usage events, the exit after a
// self-update): every task is a std::jthread held here, so none outlives
// shutdown and none is ever detached.
//
// Threads. start() and stopAll() may be called from any thread except a task of
// this registry (stopAll would join the caller). A task receives a stop token
// that stopAll() requests; long waits inside a task must watch it. A task
// handles its own failures: an exception that escapes one is dropped so that it
// cannot end the process.

#include <atomic>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace orv {

class BackgroundTasks {
public:
    using Task = std::function<void(std::stop_token)>;

    BackgroundTasks() = default;
    // Stops and joins whatever still runs.
    ~BackgroundTasks();
    BackgroundTasks(const BackgroundTasks&) = delete;
    BackgroundTasks& operator=(const BackgroundTasks&) = delete;

    // Runs `task` on a thread of its own. Joins tasks that have finished first, so
    // finished threads do not pile up. False (and the task never runs) once
    // stopAll() has begun, or when no thread can be started.
    bool start(Task task);

    // Requests stop on every task, joins them all and refuses later starts.
    void stopAll();

    // Tasks started and not yet finished.
    std::size_t running() const;

private:
    struct Entry {
        std::shared_ptr<std::atomic<bool>> finished;
        std::jthread thread;
    };

    // Takes the finished entries out; the caller joins them outside the lock.
    std::list<Entry> takeFinished();

    mutable std::mutex mutex_; // guards entries_ and stopping_
    std::list<Entry> entries_;
    bool stopping_ = false;
};

} // namespace orv
