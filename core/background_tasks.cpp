#include "core/background_tasks.h"

#include <exception>
#include <system_error>
#include <utility>

namespace orv {

BackgroundTasks::~BackgroundTasks()
{
    stopAll();
}

std::list<BackgroundTasks::Entry> BackgroundTasks::takeFinished()
{
    std::list<Entry> done;
    for (auto it = entries_.begin(); it != entries_.end();) {
        auto next = std::next(it);
        if (it->finished->load(std::memory_order_acquire)) {
            done.splice(done.end(), entries_, it);
        }
        it = next;
    }
    return done;
}

bool BackgroundTasks::start(Task task)
{
    std::list<Entry> finished;
    bool started = false;
    {
        std::lock_guard lock(mutex_);
        finished = takeFinished();
        if (!stopping_) {
            auto flag = std::make_shared<std::atomic<bool>>(false);
            try {
                std::jthread thread([flag, body = std::move(task)](std::stop_token stop) {
                    try {
                        body(stop);
                    }
                    catch (...) {
                        // A task reports its own failures; nothing may end the process here.
                    }
                    flag->store(true, std::memory_order_release);
                });
                entries_.push_back(Entry{std::move(flag), std::move(thread)});
                started = true;
            }
            catch (const std::system_error&) {
                started = false;
            }
        }
    }
    // A finished task has at most its last instructions to run, but joining still
    // happens outside the lock so a slow exit never holds up another start().
    finished.clear();
    return started;
}

void BackgroundTasks::stopAll()
{
    std::list<Entry> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        all.swap(entries_);
    }
    for (auto& entry : all) {
        entry.thread.request_stop();
    }
    all.clear(); // each jthread joins as it goes
}

std::size_t BackgroundTasks::running() const
{
    std::lock_guard lock(mutex_);
    std::size_t count = 0;
    for (const auto& entry : entries_) {
        if (!entry.finished->load(std::memory_order_acquire)) {
            ++count;
        }
    }
    return count;
}

} // namespace orv
