#include "core/parallel_chunks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

// Every index lands in exactly one slice, the slices in order of their
// numbers, whatever the length and the number of slices; the first slice is
// the calling thread's.
TEST(ParallelChunks, SlicesCoverEveryIndexOnce)
{
    const std::thread::id caller = std::this_thread::get_id();
    for (const std::size_t n : {0, 1, 7, 8, 100, 1001}) {
        for (const unsigned chunks : {1u, 2u, 3u, 8u}) {
            SCOPED_TRACE(std::to_string(n) + " in " + std::to_string(chunks));
            std::vector<std::atomic<int>> hits(n);
            std::vector<std::size_t> begins(chunks, n + 1);
            std::vector<std::size_t> ends(chunks, n + 1);
            std::atomic<bool> firstOnCaller{false};
            forChunks(n, chunks, [&](std::size_t begin, std::size_t end, unsigned chunk) {
                begins[chunk] = begin;
                ends[chunk] = end;
                if (chunk == 0) {
                    firstOnCaller = std::this_thread::get_id() == caller;
                }
                for (std::size_t i = begin; i < end; ++i) {
                    ++hits[i];
                }
            });
            EXPECT_TRUE(firstOnCaller);
            for (std::size_t i = 0; i < n; ++i) {
                EXPECT_EQ(hits[i].load(), 1) << i;
            }
            EXPECT_EQ(begins[0], 0u);
            for (unsigned c = 1; c < chunks; ++c) {
                EXPECT_EQ(begins[c], ends[c - 1]) << c;
            }
            EXPECT_EQ(ends[chunks - 1], n);
        }
    }
}

// What a slice throws reaches the caller once every slice has run to its end,
// the lowest-numbered slice's failure first; the program goes on.
TEST(ParallelChunks, AFailureReachesTheCallerAfterEverySliceHasRun)
{
    std::atomic<int> finished{0};
    try {
        forChunks(800, 4, [&](std::size_t begin, std::size_t, unsigned chunk) {
            if (chunk == 3 || chunk == 1) {
                throw std::runtime_error("slice " + std::to_string(chunk) + " from " + std::to_string(begin));
            }
            ++finished;
        });
        ADD_FAILURE() << "no failure";
    }
    catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "slice 1 from 200");
    }
    EXPECT_EQ(finished.load(), 2);
}

TEST(ParallelChunks, SmallListsStayOnTheCallingThread)
{
    EXPECT_EQ(threadsFor(0), 1u);
    EXPECT_EQ(threadsFor(kParallelRows - 1), 1u);
    EXPECT_GE(threadsFor(kParallelRows), 1u);
    EXPECT_LE(threadsFor(std::size_t{1} << 30), kMaxTableThreads);
}

} // namespace
} // namespace orv
