#include "analysis/issues_library.h"

#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

bool hasCode(const std::vector<IssueRecord>& library, const std::string& code)
{
    return std::any_of(library.begin(), library.end(), [&](const IssueRecord& r) { return r.Code == code; });
}

// The refetch path (new issue tables, then a rebuild) races the PageSpeed path
// (a merged score, then a rebuild). Each rebuild reads the store before or after
// the other's update; whatever the interleaving, the library left in the store
// must reflect both updates. Enough rows make each build take long enough for
// the other path's update to land while it runs.
TEST(IssuesLibraryConcurrency, RacingRebuildsKeepEveryUpdate)
{
    constexpr int kRounds = 12;
    constexpr int kRows = 500;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        AppState state;
        for (int i = 0; i < kRows; ++i) {
            PageResult row;
            row.URL = "https://ex.com/p" + std::to_string(i);
            row.Status = 200;
            row.ContentType = SharedText("text/html");
            row.Title = "Title " + std::to_string(i);
            row.H1 = "Title";
            row.WordCount = 100 + i % 200;
            row.IsHTTPS = true;
            state.addInternal(row);
        }
        state.write([](AuditData& d) {
            d.report.SiteURL = "https://ex.com";
            d.siteInfo.BaseURL = "https://ex.com";
            d.siteInfo.RobotsExists = true;
            d.siteInfo.SitemapExists = true;
            d.siteInfo.SitemapCount = 1;
        });
        rebuildIssuesFromState(state);

        std::latch go(2);
        {
            std::jthread refetch([&] {
                go.arrive_and_wait();
                RedirectIssue chain;
                chain.URL = "https://ex.com/old";
                chain.Issue = SharedText("redirect_chain");
                state.replaceIssueTables({chain}, {}, {}, {});
                rebuildIssuesFromState(state);
            });
            std::jthread pagespeed([&] {
                go.arrive_and_wait();
                state.write([](AuditData& d) {
                    d.siteInfo.PSMobilePerformance = 40;
                    d.report.SiteInfo = d.siteInfo;
                });
                rebuildIssuesFromState(state);
            });
        }

        const std::vector<IssueRecord> library = state.snapIssues();
        EXPECT_TRUE(hasCode(library, "redirect_redirect_chain"));
        EXPECT_TRUE(hasCode(library, "pagespeed_low_mobile"));
        EXPECT_TRUE(hasCode(library, "thin_content"));
        EXPECT_EQ(state.read([](const AuditData& d) { return d.report.Issues; }), library);
        if (testing::Test::HasFailure()) {
            break;
        }
    }
}

// Codes with enough URLs between them are made on several threads, which give
// their URLs texts from one pool: each page's URL is one text in every code
// that lists it, and every list is whole and in byte order.
TEST(IssuesLibraryConcurrency, CodesMadeOnSeveralThreadsShareEachPagesText)
{
    constexpr int kRows = 6000; // two codes a page: past the size split over threads
    std::vector<PageResult> rows;
    rows.reserve(kRows);
    for (int i = 0; i < kRows; ++i) {
        PageResult row;
        row.URL = "https://ex.com/p" + std::to_string(i);
        row.Status = 200;
        row.ContentType = SharedText("text/html");
        row.H1 = "Heading " + std::to_string(i); // no title and no description
        row.WordCount = 400;
        row.IsHTTPS = true;
        rows.push_back(std::move(row));
    }
    SiteInfo site;
    site.BaseURL = "https://ex.com";
    const std::vector<IssueRecord> library = buildIssuesLibrary(rows, site, {});

    std::map<std::string, const std::string*> textOf;
    std::map<std::string, int> listings;
    for (const IssueRecord& record : library) {
        EXPECT_TRUE(std::is_sorted(record.URLs.begin(), record.URLs.end())) << record.Code;
        for (const SharedText& url : record.URLs) {
            const auto [it, added] = textOf.try_emplace(url.str(), &url.str());
            EXPECT_EQ(it->second, &url.str()) << record.Code << " " << url;
            ++listings[url.str()];
        }
    }
    ASSERT_EQ(textOf.count("https://ex.com/p0"), 1u);
    for (int i = 0; i < kRows; ++i) {
        EXPECT_GE(listings["https://ex.com/p" + std::to_string(i)], 2) << i;
    }
}

} // namespace
} // namespace orv
