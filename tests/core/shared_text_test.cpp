#include "core/shared_text.h"

#include <gtest/gtest.h>

#include <algorithm>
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

// Enough texts to grow the pool's table several times over: every text keeps
// its one handle through each growth, and a handle given for a text the pool
// has not seen is the one it keeps.
TEST(SharedText, PoolKeepsOneHandlePerTextAsItGrows)
{
    TextPool pool;
    std::vector<SharedText> first;
    for (int i = 0; i < 5000; ++i) {
        first.push_back(pool.intern("https://ex.com/p" + std::to_string(i)));
    }
    EXPECT_EQ(pool.size(), 5000U);
    for (int i = 0; i < 5000; ++i) {
        const SharedText again = pool.intern("https://ex.com/p" + std::to_string(i));
        ASSERT_EQ(again.data(), first[static_cast<std::size_t>(i)].data()) << i;
    }
    const SharedText own("https://ex.com/new");
    EXPECT_EQ(pool.internHandle(own).data(), own.data());
    EXPECT_EQ(pool.intern("https://ex.com/new").data(), own.data());
    const SharedText copy("https://ex.com/p7");
    EXPECT_EQ(pool.internHandle(copy).data(), first[7].data());
    EXPECT_TRUE(pool.internHandle(SharedText()).empty());
    EXPECT_EQ(pool.size(), 5001U);
    pool.clear();
    EXPECT_EQ(pool.size(), 0U);
    EXPECT_NE(pool.intern("https://ex.com/p7").data(), first[7].data());
}

// The table behind the pools, given hashes that collide: texts of one hash, or
// of hashes that pick one slot, are told apart by their characters, probing
// wraps at the table's end, and growth keeps each where a probe finds it.
// A cache made inside another, for a second pool, leaves the first pool's
// texts to the first pool, and the outer cache answers again once it has gone.
TEST(SharedText, NestedThreadCachesEachAnswerForTheirOwnPool)
{
    ConcurrentTextPool outer;
    ConcurrentTextPool inner;
    const ConcurrentTextPool::ThreadCache outerCache(outer);
    const SharedText first = outer.intern("https://ex.com/a");
    {
        const ConcurrentTextPool::ThreadCache innerCache(inner);
        const SharedText innerFirst = inner.intern("https://ex.com/a");
        EXPECT_NE(innerFirst.data(), first.data());
        EXPECT_EQ(outer.intern("https://ex.com/a").data(), first.data());
        EXPECT_EQ(inner.intern("https://ex.com/a").data(), innerFirst.data());
    }
    EXPECT_EQ(outer.intern("https://ex.com/a").data(), first.data());
    EXPECT_EQ(outer.size(), 1U);
    EXPECT_EQ(inner.size(), 1U);
}

TEST(SharedText, TextSetTellsCollidingTextsApart)
{
    detail::TextSet set;
    struct Entry {
        std::string text;
        std::size_t hash;
    };
    std::vector<Entry> entries;
    for (int i = 0; i < 40; ++i) {
        // One full hash for the first ten, then hashes equal in their low bits,
        // then slots at the end of the first table, which probe past its end.
        const std::size_t hash = i < 10 ? 7 : i < 25 ? (std::size_t{1} << 40) * i + 3 : 15 + 16 * (i - 25);
        entries.push_back({"text " + std::to_string(i), hash});
    }
    std::vector<const char*> held;
    for (const Entry& entry : entries) {
        held.push_back(set.findOrAdd(entry.text, entry.hash).data());
        for (std::size_t k = 0; k < held.size(); ++k) {
            ASSERT_EQ(set.findOrAdd(entries[k].text, entries[k].hash).data(), held[k]) << entries[k].text;
        }
    }
    EXPECT_EQ(set.size(), entries.size());
    std::sort(held.begin(), held.end());
    EXPECT_EQ(std::adjacent_find(held.begin(), held.end()), held.end()) << "one handle per text";
}

} // namespace
} // namespace orv
