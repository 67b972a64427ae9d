#pragma once

// The crawler's pauses: between fetch attempts, between refetch passes, before
// a worker's next fetch, before a PageSpeed retry. Each ends early when its
// stop signal closes, so a stop never waits out a pause.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stop_token>

namespace orv::detail {

// Waits `length` unless `stop` closes first; false when it has closed.
inline bool pauseUnlessStopped(std::stop_token stop, std::chrono::milliseconds length)
{
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, length, [] { return false; });
    return !stop.stop_requested();
}

} // namespace orv::detail
