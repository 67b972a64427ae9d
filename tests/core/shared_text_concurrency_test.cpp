#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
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

} // namespace
} // namespace orv
