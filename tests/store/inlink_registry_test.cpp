/*
 * Checks InlinkRegistry, which maps a target URL to the sources that link to it. Sources go in one
 * at a time or as a page's batch of targets, and come back through Get and Count in the order
 * added, repeats included. The later tests clear a registry, swap two of them, and fill one with
 * thousands of targets to see that the lists survive.
 */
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
    // Asking for an unknown target yields an empty list, not an error.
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
    // A page without links is accepted and records nothing, neither for itself nor for others.
    registry.Add(SharedText("https://ex.com/q"), {});
    // The same page names the same target again and is appended again: the list reads a, p, p,
    // with the single add keeping its place ahead of the batches.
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
    // The registry stays usable after Clear, and the old source must not reappear beside the new
    // one.
    registry.Add("https://ex.com/b", "https://ex.com/t");
    EXPECT_EQ(registry.Get("https://ex.com/t"), Urls{"https://ex.com/b"});
}

TEST(InlinkRegistry, SwapContentsExchangesWholeRegistries)
{
    InlinkRegistry live;
    live.Add("https://ex.com/old", "https://ex.com/t");
    InlinkRegistry aside;
    aside.Add("https://ex.com/new", "https://ex.com/u");
    // Added twice so that the two sides differ in count as well as in target: 2 for u against 1
    // for t.
    aside.Add("https://ex.com/new", "https://ex.com/u");

    live.swapContents(aside);
    EXPECT_EQ(live.Count("https://ex.com/t"), 0u);
    EXPECT_EQ(live.Count("https://ex.com/u"), 2u);
    EXPECT_EQ(aside.Get("https://ex.com/t"), Urls{"https://ex.com/old"});
    live.swapContents(live); // a no-op, not a deadlock
    EXPECT_EQ(live.Count("https://ex.com/u"), 2u);
}

// Enough targets to grow the table several times, added as page batches and as
// single adds with handles of their own: every target keeps its sources in
// order, whichever handle of its text it was given by.
TEST(InlinkRegistry, ManyTargetsKeepTheirSourcesAcrossGrowth)
{
    InlinkRegistry registry;
    constexpr int kTargets = 5000;
    std::vector<SharedText> targets;
    for (int i = 0; i < kTargets; ++i) {
        targets.emplace_back("https://ex.com/t" + std::to_string(i));
    }
    const SharedText first("https://ex.com/first");
    registry.Add(first, targets);
    for (int i = 0; i < kTargets; i += 7) {
        // The text is built anew, so this add shares no handle with targets[i] and must find the
        // entry by its characters.
        registry.Add("https://ex.com/single", "https://ex.com/t" + std::to_string(i));
    }
    const SharedText last("https://ex.com/last");
    // The reverse order gives targets another position than in the first batch, so sources matched
    // by position would land on the wrong ones.
    registry.Add(last, {targets.rbegin(), targets.rend()});

    for (int i = 0; i < kTargets; ++i) {
        const std::string url = "https://ex.com/t" + std::to_string(i);
        Urls expected{"https://ex.com/first"};
        // Target 7 expects first, single, last and a count of 3; target 8 was skipped by the step
        // of 7 and expects first, last and a count of 2.
        if (i % 7 == 0) {
            expected.push_back("https://ex.com/single");
        }
        expected.push_back("https://ex.com/last");
        // Stops at the first wrong target, rather than reporting up to 5000 of them.
        ASSERT_EQ(registry.Get(url), expected) << url;
        ASSERT_EQ(registry.Count(url), expected.size()) << url;
    }
    // The targets end at t4999, so this one, just past the end, was never added.
    EXPECT_EQ(registry.Count("https://ex.com/t" + std::to_string(kTargets)), 0u);
    EXPECT_EQ(registry.Count(""), 0u);
}

} // namespace
} // namespace orv
