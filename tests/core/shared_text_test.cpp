#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orv {
namespace {

TEST(SharedText, CopiesShareOneTextAndCompareAsStrings)
{
    SharedText a(std::string("https://ex.com/a"));
    SharedText b = a;
    EXPECT_EQ(a.data(), b.data()); // one buffer, not two
    EXPECT_EQ(b, "https://ex.com/a");
    EXPECT_EQ(b, std::string("https://ex.com/a"));
    EXPECT_EQ(SharedText("https://ex.com/a"), a); // equal text, other buffer

    a = SharedText("https://ex.com/b");
    EXPECT_EQ(b, "https://ex.com/a"); // reassigning one copy leaves the other
    EXPECT_LT(b, a);
    EXPECT_LT(b, std::string("https://ex.com/b"));

    SharedText moved = std::move(a);
    EXPECT_EQ(moved, "https://ex.com/b");
    EXPECT_TRUE(a.empty()); // NOLINT(bugprone-use-after-move): a moved-from text is empty

    SharedText none;
    EXPECT_TRUE(none.empty());
    EXPECT_EQ(none.str(), "");
    EXPECT_EQ(none, SharedText(std::string()));
    EXPECT_EQ("x" + SharedText("y") + "z", "xyz");

    std::map<SharedText, int> ordered{{SharedText("b"), 2}, {SharedText("a"), 1}};
    EXPECT_EQ(ordered.begin()->first, "a");
}

TEST(SharedText, PoolGivesOneHandlePerText)
{
    TextPool pool;
    std::string first = "https://ex.com/p1";
    SharedText a = pool.intern(first);
    SharedText b = pool.intern(std::string_view("https://ex.com/p1"));
    EXPECT_EQ(a.data(), b.data());
    EXPECT_NE(pool.intern("https://ex.com/p2").data(), a.data());
    EXPECT_TRUE(pool.intern("").empty());
    EXPECT_EQ(pool.size(), 2U);
}

} // namespace
} // namespace orv
