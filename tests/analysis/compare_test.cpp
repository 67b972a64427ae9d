/*
 * Pins down the rows that comparing two crawl files gives: which differences count, their texts,
 * severities and order. The first tests build both files in memory and call compareCrawlFiles
 * through a short wrapper. The fixture tests save files with set ages, let compareLatestCrawls
 * pick the newest two, and check that the stored comparison changes only on success. The older
 * file is the left side, so a row's first value is the old one. Rows holds the whole result, and
 * lists such as ChangedStatus and PageSpeed repeat their share of it.
 */
#include "analysis/compare.h"

#include "analysis/crawl_file.h"
#include "analysis/issues_library.h"
#include "core/json.h"
#include "tests/analysis/archive_fixture.h"
#include "tests/support/record_builders.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>

namespace orv {
namespace {

using test::page;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Each file gets the same base URL, so a test about a missing site address has to clear it on both
// sides.
CrawlFile fileWith(std::vector<PageResult> rows, std::vector<IssueRecord> issues = {})
{
    CrawlFile file;
    file.BaseURL = "https://s.test";
    file.Internal = shareRows(std::move(rows));
    file.Issues = std::move(issues);
    return file;
}

// One record can carry many URLs, while the comparison works on single pairs of code and URL.
IssueRecord issue(std::string code, std::vector<std::string> urls, std::string severity = "high")
{
    IssueRecord record;
    record.Code = std::move(code);
    record.URLs = test::sharedTexts(urls);
    record.Severity = std::move(severity);
    return record;
}

CompareReport compare(const CrawlFile& older, const CrawlFile& newer)
{
    // The two paths are only labels for the report; the contents come from the arguments.
    return compareCrawlFiles("/old.wrcrawl.json", "/new.wrcrawl.json", older, newer);
}

TEST(CompareCrawlFiles, IdenticalFilesGiveNoRows)
{
    PageResult row = page("https://s.test/", 200, "Home");
    // Counts and scores other than zero show that equal values give no row, not merely unset ones.
    row.Links = 3;
    CrawlFile file = fileWith({row}, {issue("missing_h1", {"https://s.test/"})});
    file.SiteInfo.PSSEO = 90;
    CompareReport report = compare(file, file);
    EXPECT_THAT(report.Rows, IsEmpty());
    EXPECT_EQ(report.LeftFile, "/old.wrcrawl.json");
    EXPECT_EQ(report.RightFile, "/new.wrcrawl.json");
    EXPECT_EQ(report.Version, "5.0.0");
    std::string text = json::toCompact(report);
    // An empty row list is written as null, not as [], and the lists by kind are left out
    // altogether, so a reader of this JSON must cope with both forms.
    EXPECT_NE(text.find("\"rows\":null"), std::string::npos) << text;
    for (const char* side : {"new_urls", "removed_urls", "changed_status", "changed_meta", "errors_appeared",
                             "errors_disappeared", "pagespeed", "link_counts"}) {
        EXPECT_EQ(text.find(side), std::string::npos) << side;
    }
}

TEST(CompareCrawlFiles, StatusSeverityTable)
{
    struct Case {
        int before;
        int after;
        const char* severity;
    };
    // The cases fit three steps in this order. Going from below 400 to 400 or above is critical,
    // even from 0, as in 0 to 404 and 399 to 400. Otherwise a 0 on either side is high, as in 404
    // to 0. The rest is medium, including 404 to 500, where the page was broken before. Testing
    // for 0 first would turn 0 to 404 into high.
    const Case cases[] = {
        {200, 404, "critical"}, {0, 404, "critical"},   {301, 500, "critical"}, {404, 200, "medium"},
        {404, 500, "medium"},   {404, 0, "high"},       {200, 0, "high"},       {0, 200, "high"},
        {301, 200, "medium"},   {399, 400, "critical"},
    };
    for (const auto& c : cases) {
        CompareReport report =
            compare(fileWith({page("https://s.test/p", c.before)}), fileWith({page("https://s.test/p", c.after)}));
        ASSERT_EQ(report.Rows.size(), 1u) << c.before << "->" << c.after;
        const CompareRow& row = report.Rows[0];
        EXPECT_EQ(row, (CompareRow{"https://s.test/p", "status_changed", "status", std::to_string(c.before),
                                   std::to_string(c.after), c.severity}));
        // With status as the only difference, the list by kind must equal the whole list, row for
        // row.
        EXPECT_EQ(report.ChangedStatus, report.Rows);
    }
}

TEST(CompareCrawlFiles, FieldAndLinkCountChangesInOrder)
{
    PageResult before = page("https://s.test/p", 200, "Title");
    before.Desc = "Desc";
    before.H1 = "Head";
    before.Canonical = "https://s.test/p";
    before.Inlinks = 4;
    before.Links = 12;
    before.Outlinks = {SharedText("a"), SharedText("b")};
    // Starting from a copy means that each expected row traces back to one assignment below.
    PageResult after = before;
    after.Title = "  Title\t"; // only white space at the ends: no row
    after.Desc = "desc";       // letter case counts
    after.H1 = "Head 2";
    after.Canonical = "https://s.test/q";
    after.Inlinks = 5;
    after.Links = 15;
    after.Outlinks = {SharedText("a"), SharedText("b")}; // the list is not what "outlinks" compares
    CompareReport report = compare(fileWith({before}), fileWith({after}));
    const std::string url = "https://s.test/p";
    // Text fields come before link counts. Severity goes with the field, not with the size of the
    // change: canonical is high, description medium and h1 low. The "outlinks" row shows Links, 12
    // to 15.
    EXPECT_THAT(report.Rows, ElementsAre(CompareRow{url, "field_changed", "description", "Desc", "desc", "medium"},
                                         CompareRow{url, "field_changed", "h1", "Head", "Head 2", "low"},
                                         CompareRow{url, "field_changed", "canonical", "https://s.test/p",
                                                    "https://s.test/q", "high"},
                                         CompareRow{url, "link_count_changed", "inlinks", "4", "5", "medium"},
                                         CompareRow{url, "link_count_changed", "outlinks", "12", "15", "medium"}));
    EXPECT_EQ(report.ChangedMeta.size(), 3u);
    EXPECT_EQ(report.LinkCounts.size(), 2u);
}

TEST(CompareCrawlFiles, PagesAreMatchedByTheirComparisonKey)
{
    CrawlFile older = fileWith({page("https://s.test/dir/", 200), page("HTTPS://S.TEST:443/x#top", 200),
                                page("https://s.test", 200), page("https://s.test/gone", 301)});
    CrawlFile newer = fileWith({page("https://s.test/dir", 200), page("https://s.test/x", 200),
                                page("https://s.test/", 200), page("https://s.test/fresh", 0)});
    CompareReport report = compare(older, newer);
    // "https://s.test" and "https://s.test/" are two pages.
    EXPECT_THAT(report.NewURLs, ElementsAre("https://s.test/", "https://s.test/fresh"));
    EXPECT_THAT(report.RemovedURLs, ElementsAre("https://s.test", "https://s.test/gone"));
    ASSERT_EQ(report.Rows.size(), 4u);
    // New pages come before removed ones, so the removed pages take places 2 and 3. The status
    // text stands on the side where the page exists: last value for a new page, first for a
    // removed one. A status of 0 is still written, as "HTTP 0".
    EXPECT_EQ(report.Rows[0], (CompareRow{"https://s.test/", "new_url", "", "", "HTTP 200", "medium"}));
    EXPECT_EQ(report.Rows[1], (CompareRow{"https://s.test/fresh", "new_url", "", "", "HTTP 0", "medium"}));
    EXPECT_EQ(report.Rows[3], (CompareRow{"https://s.test/gone", "removed_url", "", "HTTP 301", "", "medium"}));
}

TEST(CompareCrawlFiles, LaterRowOfTheSameKeyWinsAndExternalRowsAreIgnored)
{
    // "/a" and "/a/" share a key, so "Second" replaces "First" and equals the newer title. Keeping
    // the first row instead would report a title change.
    CrawlFile older = fileWith({page("https://s.test/a", 200, "First"), page("https://s.test/a/", 200, "Second")});
    // If external rows were compared, this page would show up as removed.
    older.External = shareRows({page("https://ext.test/", 200)});
    CrawlFile newer = fileWith({page("https://s.test/a", 200, "Second")});
    EXPECT_THAT(compare(older, newer).Rows, IsEmpty());
}

TEST(CompareCrawlFiles, IssuesAppearAndDisappearByCodeAndURL)
{
    // Both spellings of the first page share a key, so the issue is held once.
    CrawlFile older = fileWith({}, {issue("missing_title", {"https://s.test/a", "https://s.test/a/"}),
                                    issue("slow_page", {"https://s.test/b"})});
    // Same code and URLs with another severity: no row. A repeated URL counts once.
    CrawlFile newer = fileWith({}, {issue("missing_title", {"HTTPS://s.test/a"}, "low"),
                                    issue("missing_h1", {"https://s.test/c#x", "https://s.test/c", ""})});
    // Traced by key: missing_title is on both sides and drops out, slow_page is left on the old
    // side, and missing_h1 on the new side. Its two spellings differ only in the fragment and
    // become one page, and the empty URL gives no entry.
    CompareReport report = compare(older, newer);
    EXPECT_THAT(report.ErrorsAppeared, ElementsAre("missing_h1 https://s.test/c"));
    EXPECT_THAT(report.ErrorsDisappeared, ElementsAre("slow_page https://s.test/b"));
    // An issue that appears keeps the severity of its record, high. One that disappears is
    // reported as info, although slow_page was recorded as high.
    EXPECT_THAT(report.Rows,
                ElementsAre(CompareRow{"https://s.test/c", "issue_appeared", "missing_h1", "", "", "high"},
                            CompareRow{"https://s.test/b", "issue_disappeared", "slow_page", "", "", "info"}));
    // An entry is the code, a bar and the comparison key, without the severity, which is why a
    // changed severity alone goes unnoticed.
    EXPECT_THAT(pageIssueSet(older),
                ::testing::UnorderedElementsAre("missing_title|https://s.test/a", "slow_page|https://s.test/b"));
}

TEST(CompareCrawlFiles, PageSpeedRowsCarryTheSiteURL)
{
    CrawlFile older = fileWith({});
    CrawlFile newer = fileWith({});
    newer.SiteInfo.PSMobilePerformance = 85;
    newer.SiteInfo.PSPerformance = 70;
    // Zero counts as a value like any other: 100 to 0 gives a row, just as 0 to 85 does.
    newer.SiteInfo.PSSEO = 0;
    older.SiteInfo.PSSEO = 100;
    // Error texts are compared without the white space at their ends, so these two are equal and
    // give no row.
    older.SiteInfo.PSError = " timeout ";
    newer.SiteInfo.PSError = "timeout";
    older.SiteInfo.BaseURL = "https://older-site.test";
    newer.BaseURL = "  ";
    CompareReport report = compare(older, newer);
    const std::string site = "https://older-site.test";
    EXPECT_THAT(report.Rows,
                ElementsAre(CompareRow{site, "pagespeed_changed", "mobile_performance", "0", "85", "medium"},
                            CompareRow{site, "pagespeed_changed", "desktop_performance", "0", "70", "medium"},
                            CompareRow{site, "pagespeed_changed", "seo", "100", "0", "medium"}));
    EXPECT_EQ(report.PageSpeed, report.Rows);

    older = fileWith({});
    newer = fileWith({});
    // With no address in either file the change is still reported, under an empty URL.
    older.BaseURL = newer.BaseURL = "";
    newer.SiteInfo.PSError = "quota";
    report = compare(older, newer);
    EXPECT_THAT(report.Rows, ElementsAre(CompareRow{"", "pagespeed_changed", "error", "", "quota", "medium"}));
}

class CompareLatestTest : public test::AuditsFolderTest {
protected:
    std::filesystem::path save(const std::string& name, const CrawlFile& file, int secondsAgo)
    {
        std::ostringstream out;
        // A fatal ASSERT cannot be used in a function that returns a value, so a failed write is
        // only recorded and the helper goes on.
        EXPECT_TRUE(writeCrawlFile(out, file));
        auto path = writeFile(name, out.str());
        // The time is set after writing, since writing would renew it. compareLatestCrawls picks
        // its files by this time.
        std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::seconds(secondsAgo));
        return path;
    }
};

TEST_F(CompareLatestTest, NeedsTwoFilesAndKeepsTheEarlierComparison)
{
    AppState state;
    CompareReport earlier;
    // A recognisable row is stored beforehand, so a failure that cleared or replaced the
    // comparison would show.
    earlier.Rows = {CompareRow{"https://s.test/", "new_url", "", "", "HTTP 200", "medium"}};
    state.replaceCompare(earlier);

    save("only.wrcrawl.json", fileWith({page("https://s.test/", 200)}), 10);
    Result<CompareReport> one = compareLatestCrawls(state);
    ASSERT_FALSE(one);
    EXPECT_EQ(one.error().message, "need at least two crawl files");
    EXPECT_EQ(state.snapCompare(), earlier);

    // Now there are two files, so the count is enough and the failure has to come from reading.
    // Written without a set age, this one is the newest.
    writeFile("broken.wrcrawl.json", "{");
    Result<CompareReport> broken = compareLatestCrawls(state);
    ASSERT_FALSE(broken);
    EXPECT_EQ(state.snapCompare(), earlier);
}

TEST_F(CompareLatestTest, NewestIsTheRightSideAndTheResultIsStored)
{
    // The names run against the ages: by name the last two would be b and c, by age they are c (10
    // s) and a (100 s). Only a choice by time puts a on the left and c on the right.
    auto olderPath = save("a.wrcrawl.json", fileWith({page("https://s.test/", 200)}), 100);
    save("b.wrcrawl.json", fileWith({page("https://s.test/", 200)}), 300); // oldest: not compared
    auto newerPath = save("c.wrcrawl.json", fileWith({page("https://s.test/", 404)}), 10);
    AppState state;
    Result<CompareReport> report = compareLatestCrawls(state);
    ASSERT_TRUE(report) << report.error().message;
    EXPECT_EQ(report->LeftFile, olderPath.string());
    EXPECT_EQ(report->RightFile, newerPath.string());
    ASSERT_EQ(report->Rows.size(), 1u);
    EXPECT_EQ(report->Rows[0].Severity, "critical");
    // The returned report and the stored one must be the same, including the time of creation.
    EXPECT_EQ(state.snapCompare(), *report);
}

// A file without an issues library is read whole, since its library is built
// from the rows' snippets (here two pages that are near duplicates); the other
// is read for its compared fields only. The comparison is the one of the two
// files read whole.
TEST_F(CompareLatestTest, AFileWithoutIssuesIsComparedAsIfBothWereReadWhole)
{
    // The older pages share "word0" to "word99" and differ only in the last word, "one" or "two",
    // which makes them near duplicates.
    std::string shared;
    for (int i = 0; i < 100; ++i) {
        shared += "word" + std::to_string(i) + " ";
    }
    const auto pageWith = [](const std::string& path, const std::string& text) {
        PageResult row = page("https://s.test/" + path, 200, "Title " + path);
        row.ContentType = SharedText("text/html");
        row.TextSnippet = PackedText(text);
        row.WordCount = 300;
        return row;
    };
    RedirectIssue redirect;
    redirect.URL = "https://s.test/old";
    redirect.Issue = SharedText("redirect_chain");
    // No issues are passed here, so this file's library has to be built on reading, from its rows
    // and issue tables.
    CrawlFile older = fileWith({pageWith("a", shared + "one"), pageWith("b", shared + "two")});
    older.RedirectIssues = {redirect};
    // These two texts have nothing in common, and the file brings its own library with a single
    // issue. The near-duplicate issues can therefore exist on the older side only.
    CrawlFile newer = fileWith({pageWith("a", "a text of its own"), pageWith("b", "another text")},
                               {issue("missing_h1", {"https://s.test/a"})});
    newer.RedirectIssues = {redirect};
    const auto olderPath = save("older.wrcrawl.json", older, 100);
    const auto newerPath = save("newer.wrcrawl.json", newer, 10);

    CrawlFileCompletion completion;
    // The same builder serves compareLatestCrawls and the two whole reads below, so a difference
    // between the reports can only come from how the files were read.
    completion.buildIssues = [](const CrawlFile& file) {
        IssueTables tables{file.RedirectIssues, file.CanonicalIssues, file.HreflangIssues, file.SitemapIssues};
        return buildIssuesLibrary(file.Internal, file.SiteInfo, tables);
    };
    AppState state;
    Result<CompareReport> report = compareLatestCrawls(state, completion);
    ASSERT_TRUE(report) << report.error().message;

    // Builds the reference by hand: both files read in full, then compared with the older one on
    // the left, as compareLatestCrawls does.
    Result<OpenedCrawlFile> left = readCrawlFile(olderPath.string(), completion);
    Result<OpenedCrawlFile> right = readCrawlFile(newerPath.string(), completion);
    ASSERT_TRUE(left && right);
    CompareReport whole = compareCrawlFiles(left->path, right->path, left->file, right->file);
    // The two reports are made at different moments, so the time is carried over before they are
    // compared as a whole.
    whole.CreatedAt = report->CreatedAt;
    EXPECT_EQ(*report, whole);
    // Equality alone would also hold if both ways of reading had missed the snippets. Pages a and
    // b each lose their near-duplicate issue in the newer file, which gives exactly two rows.
    const auto nearDuplicate = std::count_if(report->Rows.begin(), report->Rows.end(), [](const CompareRow& row) {
        return row.Field == "near_duplicate_content" || row.Change.find("near_duplicate") != std::string::npos;
    });
    EXPECT_EQ(nearDuplicate, 2) << json::toCompact(*report);
}

} // namespace
} // namespace orv
