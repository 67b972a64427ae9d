#include "store/link_list.h"

#include "core/json.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv {
namespace {

// A record as the crawl makes it for an anchor of `page`.
LinkRecord anchor(const SharedText& page, std::string target, std::string text)
{
    LinkRecord link;
    link.Source = page;
    link.SourceURL = page;
    link.Target = SharedText(std::move(target));
    link.TargetURL = link.Target;
    link.Anchor = SharedText(std::move(text));
    link.Text = link.Anchor;
    link.Type = SharedText("html");
    link.LinkType = link.Type;
    link.Depth = 2;
    link.SourceDepth = 1;
    link.SourceStatus = 200;
    link.SourceTitle = SharedText("Page");
    link.IsInternal = true;
    return link;
}

// Records a crawl file may hold: partners that differ from their fields or
// are blank, sources that change within a batch and come back, numbers too
// wide for their narrow fields, every flag.
std::vector<LinkRecord> oddRecords()
{
    const SharedText a("https://ex.com/a");
    const SharedText b("https://ex.com/b");
    std::vector<LinkRecord> links;
    links.push_back(anchor(a, "https://ex.com/1", "one"));
    links.push_back(anchor(a, "https://ex.com/2", "two"));
    links.back().TargetURL.clear();
    links.back().Text = SharedText("shown");
    links.push_back(anchor(a, "https://ex.com/3", ""));
    links.back().LinkType.clear();
    links.back().Rel = SharedText("nofollow ugc");
    links.back().Nofollow = true;
    links.back().UGC = true;
    links.push_back(anchor(a, "https://ex.com/4", "four"));
    links.back().SourceStatus = 0; // the same page, read with another status
    links.push_back(anchor(b, "https://ex.com/5", "five"));
    links.back().SourceURL.clear();
    links.back().Type.clear();
    links.back().Sponsored = true;
    links.back().FromJS = true;
    links.push_back(anchor(a, "https://ex.com/6", "six")); // back to the first page
    links.back().Status = 70000;
    links.back().TargetStatus = -40000;
    links.back().Depth = std::int64_t{1} << 40;
    links.back().TargetDepth = 3;
    links.back().NormalizedTarget = SharedText("ex.com/6");
    links.back().ImageAlt = SharedText("alt");
    links.back().IsInternal = false;
    links.push_back(LinkRecord{}); // every field blank
    return links;
}

TEST(LinkBatch, ReadsBackEveryRecordAsItWasAdded)
{
    const std::vector<LinkRecord> links = oddRecords();
    const LinkBatch batch{std::vector<LinkRecord>(links)};
    ASSERT_EQ(batch.size(), links.size());
    EXPECT_EQ(batch.records(), links);
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(batch.at(i).record(), links[i]) << i;
    }
    EXPECT_EQ(batch.runCount(), 5u); // a, a with status 0, b, a, blank
    EXPECT_TRUE(LinkBatch().records().empty());
}

TEST(LinkBatch, APageOfCrawledLinksIsOneRunWithoutExtras)
{
    const SharedText page("https://ex.com/");
    std::vector<LinkRecord> links;
    for (int i = 0; i < 50; ++i) {
        links.push_back(anchor(page, "https://ex.com/" + std::to_string(i), "link " + std::to_string(i)));
    }
    const LinkBatch batch{std::vector<LinkRecord>(links)};
    EXPECT_EQ(batch.runCount(), 1u);
    for (std::size_t i = 0; i < links.size(); ++i) {
        EXPECT_EQ(batch.extrasOf(i), nullptr) << i;
    }
    EXPECT_EQ(batch.records(), links);
}

TEST(LinkView, WritesAndShowsWhatItsRecordDoes)
{
    const auto& viewSpecs = jsonFields(json::Tag<LinkView>{}).specs();
    const auto& recordSpecs = jsonFields(json::Tag<LinkRecord>{}).specs();
    ASSERT_EQ(viewSpecs.size(), recordSpecs.size());
    for (std::size_t f = 0; f < viewSpecs.size(); ++f) {
        EXPECT_EQ(viewSpecs[f].key, recordSpecs[f].key);
        EXPECT_EQ(viewSpecs[f].presence, recordSpecs[f].presence) << viewSpecs[f].key;
    }
    const std::vector<LinkRecord> links = oddRecords();
    const LinkBatch batch{std::vector<LinkRecord>(links)};
    std::size_t i = 0;
    batch.forEach([&](const LinkView& view) {
        const LinkRecord& link = links[i++];
        EXPECT_EQ(json::toCompact(view), json::toCompact(link)) << i;
        for (std::size_t f = 0; f < viewSpecs.size(); ++f) {
            const json::ValueView shown = json::fieldView(viewSpecs[f], view);
            const json::ValueView expected = json::fieldView(recordSpecs[f], link);
            EXPECT_EQ(shown.kind, expected.kind) << viewSpecs[f].key;
            EXPECT_EQ(shown.text, expected.text) << viewSpecs[f].key;
            EXPECT_EQ(shown.integer, expected.integer) << viewSpecs[f].key;
            EXPECT_EQ(shown.flag, expected.flag) << viewSpecs[f].key;
        }
    });
}

// Completions for `n` records whose targets are answered in turn by the
// answers after the first two, and whose sources by `sources`.
LinkCompletions completionsFor(std::vector<std::uint32_t> sources)
{
    LinkCompletions completions;
    completions.keys = {SharedText("key-a"), SharedText("key-b"), SharedText("key-c")};
    completions.answers = {
        {200, 1, 0, true},  // a crawled page
        {0, 0, 1, false},   // a URL that is no page
        {404, 4, 2, true},  // a target page
        {301, 0, 1, false}, // a target URL's own status
    };
    completions.sources = std::move(sources);
    for (std::size_t i = 0; i < completions.sources.size(); ++i) {
        completions.targets.push_back(i % 2 == 0 ? 2 : 3);
    }
    return completions;
}

TEST(LinkBatch, CompletesAsEachRecordWouldBeCompleted)
{
    const std::vector<LinkRecord> links = oddRecords();
    // By run, as the enrichment names them; then one run whose records name
    // two answers for their one source.
    const std::vector<std::vector<std::uint32_t>> cases = {
        {0, 0, 0, 0, 1, 0, 1},
        {0, 1, 0, 0, 1, 0, 1},
    };
    for (const std::vector<std::uint32_t>& sources : cases) {
        const LinkCompletions completions = completionsFor(sources);
        std::vector<LinkRecord> expected = links;
        for (std::size_t i = 0; i < expected.size(); ++i) {
            completeLinkRecord(expected[i], completions, i);
        }
        LinkList list{std::vector<LinkRecord>(links)};
        list.complete(completions);
        EXPECT_EQ(list.copy(), expected);
    }
}

// A source's depth reaches every run of its records and no other field; a list
// that still held the batches keeps them as they were.
TEST(LinkList, SourceDepthsMoveOnlyTheNamedSourcesDepths)
{
    const std::vector<LinkRecord> links = oddRecords();
    LinkList list{std::vector<LinkRecord>(links)};
    const LinkList held = list;
    const SourceDepthOf depthOf = [](const SharedText& source) -> std::optional<std::int64_t> {
        if (source == "https://ex.com/a") {
            return 7;
        }
        return std::nullopt;
    };
    const LinkApplyStats stats = list.setSourceDepths(depthOf);
    EXPECT_EQ(stats.copied, 1u);
    std::vector<LinkRecord> expected = links;
    for (LinkRecord& link : expected) {
        if (link.Source == "https://ex.com/a") {
            link.SourceDepth = 7;
            link.Depth = 8;
        }
    }
    EXPECT_EQ(list.copy(), expected);
    EXPECT_EQ(held.copy(), links);
    EXPECT_EQ(list.setSourceDepths(depthOf).inPlace, 0u) << "nothing left to move";
}

TEST(LinkList, CompletionsForAnotherNumberOfRecordsChangeNothing)
{
    LinkList list{oddRecords()};
    EXPECT_THROW(list.complete(completionsFor({0, 0})), std::invalid_argument);
    EXPECT_EQ(list.copy(), oddRecords());
}

} // namespace
} // namespace orv
