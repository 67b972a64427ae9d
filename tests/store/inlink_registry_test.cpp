#include "store/inlink_registry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

using Urls = std::vector<std::string>;

TEST(InlinkRegistry, UnknownTargetGivesNothing)
{
    InlinkRegistry registry;
    EXPECT_EQ(registry.Count("https://ex.com/"), 0u);
    EXPECT_EQ(registry.Get("https://ex.com/"), Urls{});
}

TEST(InlinkRegistry, RecordsSourcesPerTargetInOrderWithRepeats)
{
    InlinkRegistry registry;
    registry.Add("https://ex.com/a", "https://ex.com/t");
    registry.Add("https://ex.com/b", "https://ex.com/t");
    registry.Add("https://ex.com/a", "https://ex.com/t");

    EXPECT_EQ(registry.Count("https://ex.com/t"), 3u);
    EXPECT_EQ(registry.Get("https://ex.com/t"), (Urls{"https://ex.com/a", "https://ex.com/b", "https://ex.com/a"}));
    // Source first: the sources themselves are no targets.
    EXPECT_EQ(registry.Count("https://ex.com/a"), 0u);
    // Keys are exact.
    EXPECT_EQ(registry.Count("https://ex.com/t/"), 0u);
}

TEST(InlinkRegistry, PageBatchesMixWithSingleAdds)
{
    InlinkRegistry registry;
    const SharedText page("https://ex.com/p");
    registry.Add("https://ex.com/a", "https://ex.com/t");
    registry.Add(page, {SharedText("https://ex.com/t"), SharedText("https://ex.com/u")});
    registry.Add(SharedText("https://ex.com/q"), {});
    registry.Add(page, {SharedText("https://ex.com/t")});

    EXPECT_EQ(registry.Get("https://ex.com/t"), (Urls{"https://ex.com/a", "https://ex.com/p", "https://ex.com/p"}));
    EXPECT_EQ(registry.Get("https://ex.com/u"), Urls{"https://ex.com/p"});
    EXPECT_EQ(registry.Count("https://ex.com/q"), 0u);
}

TEST(InlinkRegistry, ClearLeavesEarlierListsIntact)
{
    InlinkRegistry registry;
    registry.Add("https://ex.com/a", "https://ex.com/t");
    Urls before = registry.Get("https://ex.com/t");

    registry.Clear();

    EXPECT_EQ(registry.Count("https://ex.com/t"), 0u);
    EXPECT_EQ(registry.Get("https://ex.com/t"), Urls{});
    EXPECT_EQ(before, Urls{"https://ex.com/a"});
    registry.Add("https://ex.com/b", "https://ex.com/t");
    EXPECT_EQ(registry.Get("https://ex.com/t"), Urls{"https://ex.com/b"});
}

TEST(InlinkRegistry, SwapContentsExchangesWholeRegistries)
{
    InlinkRegistry live;
    live.Add("https://ex.com/old", "https://ex.com/t");
    InlinkRegistry aside;
    aside.Add("https://ex.com/new", "https://ex.com/u");
    aside.Add("https://ex.com/new", "https://ex.com/u");

    live.swapContents(aside);
    EXPECT_EQ(live.Count("https://ex.com/t"), 0u);
    EXPECT_EQ(live.Count("https://ex.com/u"), 2u);
    EXPECT_EQ(aside.Get("https://ex.com/t"), Urls{"https://ex.com/old"});
    live.swapContents(live); // a no-op, not a deadlock
    EXPECT_EQ(live.Count("https://ex.com/u"), 2u);
}

} // namespace
} // namespace orv
