#pragma once

// Fork and join over slices of a large table, for the table queries, the table
// totals and the per-row steps that end a crawl: the calling thread takes the
// first slice, and every thread is joined before forChunks returns, so nothing
// outlives the call.

#include <algorithm>
#include <cstddef>
#include <exception>
#include <thread>
#include <vector>

namespace orv {

// Below this many rows a table is handled on the calling thread: starting
// threads would cost more than they save.
inline constexpr std::size_t kParallelRows = 8192;
inline constexpr unsigned kMaxTableThreads = 8;

inline unsigned threadsFor(std::size_t rows)
{
    if (rows < kParallelRows) {
        return 1;
    }
    const unsigned hardware = std::max(1u, std::thread::hardware_concurrency());
    const auto byRows = static_cast<unsigned>(rows / (kParallelRows / 2));
    return std::max(1u, std::min({hardware, kMaxTableThreads, byRows}));
}

// Runs fn(begin, end, chunk) over `chunks` slices of [0, n) of equal size
// (the last may be shorter or empty). What a slice throws, on any thread,
// reaches the caller once every thread has been joined (the first slice's
// failure first), so a failing query answers its route's error instead of
// ending the program.
template <class Fn> void forChunks(std::size_t n, unsigned chunks, Fn&& fn)
{
    if (chunks <= 1) {
        fn(std::size_t{0}, n, 0u);
        return;
    }
    const std::size_t step = (n + chunks - 1) / chunks;
    std::vector<std::exception_ptr> failures(chunks);
    {
        std::vector<std::jthread> workers;
        workers.reserve(chunks - 1);
        for (unsigned c = 1; c < chunks; ++c) {
            const std::size_t begin = std::min(n, c * step);
            const std::size_t end = std::min(n, begin + step);
            workers.emplace_back([&fn, &failures, begin, end, c] {
                try {
                    fn(begin, end, c);
                }
                catch (...) {
                    failures[c] = std::current_exception();
                }
            });
        }
        try {
            fn(std::size_t{0}, std::min(n, step), 0u);
        }
        catch (...) {
            failures[0] = std::current_exception();
        }
    }
    for (const std::exception_ptr& failure : failures) {
        if (failure) {
            std::rethrow_exception(failure);
        }
    }
}

} // namespace orv
