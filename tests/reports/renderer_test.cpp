/*
 * Checks report rendering from the condition language up to finished text. Most tests build an
 * AuditReport by hand, turn it into a context with newReportTemplateContext, and compare the
 * context's conditions, counters, lists and variables with values worked out from that input. The
 * rendering tests go one level higher and compare the whole output string, so block order,
 * page-break markers and line ends all count. Tests that store or look up templates by id first
 * create a ConfigSandbox, whose templates directory those calls then use.
 */
#include "reports/renderer.h"

#include "core/atomic_file.h"
#include "core/time_format.h"
#include "tests/reports/config_sandbox.h"
#include "tests/reports/report_fixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace orv {
namespace {

using test::fixtureIssue;
using test::fixturePage;
using test::fixtureRow;

// Builds a block that renders its body as it stands: it is enabled and has no condition or page
// break. Tests that need those set them on the returned copy.
TemplateBlock staticBlock(std::string id, std::int64_t sortOrder, std::string body)
{
    TemplateBlock block;
    block.ID = std::move(id);
    block.Type = "static_text";
    block.Enabled = true;
    block.Body = std::move(body);
    block.SortOrder = sortOrder;
    return block;
}

// The fixed id "t" matters twice. It is non-empty, because a template with an empty id is replaced
// by the built-in one when rendered, and it gives the file name t.json under which the storing
// tests find the template again.
AuditTemplate templateOf(std::vector<TemplateBlock> blocks)
{
    AuditTemplate tpl;
    tpl.ID = "t";
    tpl.Name = "T";
    tpl.Blocks = std::move(blocks);
    return tpl;
}

// One row of the condition table; name only labels a failure, while condition goes to showBlock
// exactly as written, blanks included.
struct ConditionCase {
    const char* name;
    std::string condition;
    bool expected;
};

// Evaluates the whole table against a single context, so the rows cannot differ in their report
// data. The trace prints the condition in quotes, which keeps leading and trailing blanks visible
// in a failure.
void checkConditions(const AuditReport& report, const std::vector<ConditionCase>& cases)
{
    const reportTemplateContext ctx = newReportTemplateContext(report);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": \"" + c.condition + "\"");
        EXPECT_EQ(ctx.showBlock(c.condition), c.expected);
    }
}

// Covers the condition syntax against one small report. Its counters are mostly 0 or 1, so a
// threshold of 0 or 1 decides between true and false.
TEST(ShowBlockTest, ConditionLanguage)
{
    AuditReport report;
    // The two flags are set to opposite values on purpose: issue_exists:robots and
    // issue_exists:sitemap hold when the flag is false, so one row must be false and the other
    // true.
    report.RobotsOK = true;
    report.SitemapOK = false;
    report.Rows = {fixtureRow("https://a.example/old", 301, "", "")};
    report.External = {fixtureRow("https://b.example/", 200, "", "")};
    // The severities differ by case alone. Each spelling feeds its own counter, so High_count and
    // high_count are both 1, not 2.
    report.Issues = {fixtureIssue("redirect_loop", "high", "Loop", {"u"}, "fix"),
                     fixtureIssue("missing_title", "High", "No title", {"u"}, "fix")};
    // Numbers deserve care here. "x" reads as 0, so 1 > 0 shows the block, whereas "+1" is read as
    // 1 and 1 > 1 hides it. 18446744073709551616 is 2^64, too large for 64 bits, and is clamped to
    // the nearest limit: no count exceeds the upper one, and even the absent counter's 0 exceeds
    // the lower one. Codes match whole or as a family followed by an underscore, so "redirect"
    // finds redirect_loop but "redirect_lo" does not.
    checkConditions(report,
                    {
                        {"empty", "", true},
                        {"blank", " \t\n", true},
                        {"always", "always", true},
                        {"always with spaces", "  always \n", true},
                        {"capitalised", "Always", false},
                        {"unknown word", "sometimes", false},
                        {"prefix is case-sensitive", "Issue_Exists:redirect_loop", false},
                        {"exact code", "issue_exists:missing_title", true},
                        {"code family", "issue_exists:redirect", true},
                        {"name trimmed", "issue_exists:  redirect_loop ", true},
                        {"absent code", "issue_exists:canonical", false},
                        {"family needs the underscore", "issue_exists:redirect_lo", false},
                        {"robots reads RobotsOK", "issue_exists:robots", false},
                        {"sitemap reads SitemapOK", "issue_exists:sitemap", true},
                        {"one 301 page", "count_gt:http_status_issue_count:0", true},
                        {"not above one", "count_gt:http_status_issue_count:1", false},
                        {"three parts", "count_gt:http_status_issue_count:0:1", false},
                        {"one part", "count_gt:http_status_issue_count", false},
                        {"threshold not a number compares with 0", "count_gt:http_status_issue_count:x", true},
                        {"signed threshold", "count_gt:http_status_issue_count:-5", true},
                        {"plus sign", "count_gt:http_status_issue_count:+1", false},
                        {"huge threshold saturates", "count_gt:http_status_issue_count:18446744073709551616", false},
                        {"huge negative threshold saturates", "count_gt:nothing:-18446744073709551616", true},
                        {"absent counter reads 0", "count_gt:nothing:-1", true},
                        {"severity counted as spelled", "count_gt:High_count:0", true},
                        {"lower-case severity", "count_gt:high_count:0", true},
                        {"high_count counts one", "count_gt:high_count:1", false},
                        {"list of external URLs", "list_not_empty:external_urls", true},
                        {"list of issues", "list_not_empty:issues", true},
                        {"empty list", "list_not_empty:hreflang_issues", false},
                        {"absent list", "list_not_empty:nothing", false},
                        {"list name not trimmed", "list_not_empty: issues", false},
                    });
}

TEST(ShowBlockTest, ScoreConditionReadsTheFormattedVariable)
{
    const struct {
        const char* name;
        bool checked;
        double percent;
        std::string condition;
        bool expected;
    } cases[] = {
        {"below", true, 89.9, "score_lt:unique_percent:90", true},
        {"equal", true, 90, "score_lt:unique_percent:90", false},
        {"rounds to 90.0", true, 89.96, "score_lt:unique_percent:90", false},
        {"never checked reads 0.0", false, 0, "score_lt:unique_percent:90", false},
        {"zero is not a score", true, 0, "score_lt:unique_percent:90", false},
        {"decimal threshold", true, 75, "score_lt:unique_percent:75.05", true},
        {"threshold not a number reads 0", true, 75, "score_lt:unique_percent:ninety", false},
        {"huge threshold", true, 75, "score_lt:unique_percent:1e400", true},
        {"tiny threshold", true, 75, "score_lt:unique_percent:1e-400", false},
        {"three parts", true, 75, "score_lt:unique_percent:90:1", false},
        {"text variable reads 0", true, 75, "score_lt:site_url:90", false},
        {"integer variable", true, 75, "score_lt:pagespeed_mobile:90", true},
        {"absent variable", true, 75, "score_lt:missing:90", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuditReport report;
        report.SiteInfo.UniqueChecked = c.checked;
        report.SiteInfo.UniquePercent = c.percent;
        report.SiteInfo.PSMobilePerformance = 56;
        EXPECT_EQ(newReportTemplateContext(report).showBlock(c.condition), c.expected);
    }
}

// The limit is 90, exclusive: a desktop score of 89 is enough, two scores of 90 are not. Zero
// means not measured, so it does not count as slow. An error text counts once it has something
// other than whitespace, and an issue from the pagespeed family counts even when both scores are
// 95.
TEST(ShowBlockTest, PageSpeedExistsForALowScoreOrAPageSpeedIssue)
{
    const struct {
        const char* name;
        std::int64_t mobile;
        std::int64_t desktop;
        std::string error;
        std::string code;
        bool expected;
    } cases[] = {
        {"mobile 56, no issue", 56, 0, "", "", true},
        {"desktop 89", 0, 89, "", "", true},
        {"both 90", 90, 90, "", "", false},
        {"no scores", 0, 0, "", "", false},
        {"error only", 0, 0, " timeout ", "", true},
        {"blank error", 0, 0, " \n", "", false},
        {"pagespeed issue", 95, 95, "", "pagespeed_slow_lcp", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AuditReport report;
        report.SiteInfo.PSMobilePerformance = c.mobile;
        report.SiteInfo.PSPerformance = c.desktop;
        report.SiteInfo.PSError = c.error;
        // Leaves the issue list empty for rows without a code, so that those rows depend on the
        // scores and the error text alone.
        if (!c.code.empty()) {
            report.Issues = {fixtureIssue(c.code, "medium", "Slow", {}, "fix")};
        }
        EXPECT_EQ(newReportTemplateContext(report).issueExists("pagespeed"), c.expected);
    }
}

// Uses one report for all derived data, so a change to a row or issue below usually shifts several
// expected numbers at once.
TEST(ReportContextTest, CountersListsAndGroups)
{
    const std::string b = "https://a.example";
    AuditReport report;
    report.SiteURL = " https://a.example/shop// ";
    // The statuses separate the counters: 500 is a broken link but not an HTTP status issue, 301
    // and 302 are the reverse, 404 is both and 303 is neither.
    report.Rows = shareRows({
        fixturePage(b + "/1", 200, "Same", ""),       // no description, shares a title
        fixturePage(b + "/2", 200, "Same", "D"),      //
        fixturePage(b + "/3", 200, "same", "D"),      // another title by case
        fixturePage(b + "/4", 404, "Same", ""),       // no page: no "no description" entry, no duplicate
        fixturePage(b + "/5", 404, "", ""),           //
        fixturePage(b + "/6", 301, "", ""),           //
        fixturePage(b + "/7", 302, "", ""),           //
        fixturePage(b + "/8", 500, "", ""),           //
        fixturePage(b + "/9", 303, "", ""),           //
        fixturePage(b + "/10", 200, "  ", "  Other"), // blank title is skipped, description trimmed
    });
    // The external 404 must not reach the broken-link or status counters, which cover the site's
    // own rows. The repeated address stays twice in external_urls, as that list is not
    // deduplicated.
    report.External = {fixtureRow("https://x.example/", 0, "", ""), fixtureRow("https://x.example/", 404, "", "")};
    // Codes and URLs are picked to overlap. The canonical counter adds up URLs over its family, 3
    // + 1 = 4. The hreflang counter does the same, 4 + 2 = 6, including the blank and the repeated
    // entries; "Hreflang_other" stays out because the prefix is case-sensitive, though it still
    // counts towards info_count.
    report.Issues = {
        fixtureIssue("redirect_redirect_chain", "medium", "Chains", {"c1", "c2"}, ""),
        fixtureIssue("redirect_redirect_chain", "medium", "Chains again", {"c3"}, ""),
        fixtureIssue("canonical_missing", "low", "C", {"a", "b", "c"}, ""),
        fixtureIssue("canonical_to_redirect", "low", "C", {"d"}, ""),
        fixtureIssue("hreflang_missing_return", "info", "H", {" z ", "y", "", "y"}, ""),
        fixtureIssue("hreflang_bad_code", "info", "H", {"x", "z"}, ""),
        fixtureIssue("Hreflang_other", "info", "H", {"w"}, ""),
        fixtureIssue("sitemap_non_200", "Critical", "S", {"s"}, ""),
    };
    const reportTemplateContext ctx = newReportTemplateContext(report);

    EXPECT_EQ(ctx.count("issue_count"), 8);
    EXPECT_EQ(ctx.count("medium_count"), 2);
    EXPECT_EQ(ctx.count("low_count"), 2);
    EXPECT_EQ(ctx.count("info_count"), 3);
    EXPECT_EQ(ctx.count("Critical_count"), 1);
    EXPECT_EQ(ctx.count("critical_count"), 0);
    EXPECT_EQ(ctx.count("broken_links_count"), 3);      // 404 twice and 500
    EXPECT_EQ(ctx.count("http_status_issue_count"), 4); // 404 twice, 301, 302
    EXPECT_EQ(ctx.count("redirect_chains_count"), 2);   // the first such issue
    EXPECT_EQ(ctx.count("canonical_issues_count"), 4);
    EXPECT_EQ(ctx.count("hreflang_issues_count"), 6);
    EXPECT_EQ(ctx.count("sitemap_issues_count"), 1);
    // Lookup by code returns the later of two issues with the same code, unlike the chain counter
    // above, which took the first one's two URLs.
    EXPECT_EQ(ctx.issueByCode("redirect_redirect_chain")->Title, "Chains again");

    EXPECT_EQ(ctx.noDescURLs, (std::vector<std::string>{b + "/1"}));
    EXPECT_EQ(ctx.noDesc, 1);
    EXPECT_EQ(ctx.titleDupes, 2); // "Same" on /1 and /2; the 404 /4 is no page
    EXPECT_EQ(ctx.descDupes, 2);  // "D"
    // Pages without a description plus pages sharing one: 1 + 2.
    EXPECT_EQ(ctx.count("description_problem_count"), 3);
    EXPECT_EQ(ctx.statusURLs(404), (std::vector<std::string>{b + "/4", b + "/5"}));
    // One group for each status other than 200 among the rows: 301, 302, 303, 404 and 500.
    EXPECT_EQ(ctx.errGroups.size(), 5u);
    EXPECT_TRUE(ctx.statusURLs(200).empty());
    EXPECT_EQ(ctx.descMap.count("Other"), 1u);
    EXPECT_EQ(ctx.titleMap.at("Same"), (std::vector<std::string>{b + "/1", b + "/2"}));

    EXPECT_EQ(ctx.list("external_urls"), (std::vector<std::string>{"https://x.example/", "https://x.example/"}));
    EXPECT_EQ(ctx.list("issues").size(), 8u);
    // The list is trimmed, freed of blanks and duplicates, and sorted, so six counted entries
    // shrink to three.
    EXPECT_EQ(ctx.list("hreflang_issues"), (std::vector<std::string>{"x", "y", "z"}));

    // Surrounding blanks go and the trailing slashes collapse to exactly one; the robots and
    // sitemap addresses rely on that slash when their file names are appended.
    EXPECT_EQ(ctx.var("site_url"), "https://a.example/shop/");
    EXPECT_EQ(ctx.var("robots_url"), "https://a.example/shop/robots.txt");
    EXPECT_EQ(ctx.var("sitemap_url"), "https://a.example/shop/sitemap.xml");
    EXPECT_EQ(ctx.var("issue_count"), "8");
    EXPECT_EQ(ctx.var("unique_percent"), "0.0");
    EXPECT_EQ(ctx.vars.size(), 16u);
}

TEST(ReportContextTest, PlaceholderAddressAndTodaysDate)
{
    AuditReport report;
    report.SiteURL = "   ";
    report.SiteInfo.Title = " Title {{site_url}} ";
    // UniqueChecked stays unset, yet the variable below reads "75.0": the formatting follows the
    // number, not the flag.
    report.SiteInfo.UniquePercent = 75;
    const reportTemplateContext ctx = newReportTemplateContext(report);
    EXPECT_EQ(ctx.var("site_url"), "https://example.com/");
    EXPECT_EQ(ctx.var("robots_url"), "https://example.com/robots.txt");
    // Unlike the address and the date, the title keeps its outer blanks, and the placeholder
    // inside it is not expanded.
    EXPECT_EQ(ctx.var("site_title"), " Title {{site_url}} ");
    EXPECT_EQ(ctx.var("unique_percent"), "75.0");
    const std::string today = dayMonthYear(std::chrono::system_clock::now());
    EXPECT_EQ(ctx.var("audit_date"), today); // a test run across midnight may see yesterday's date

    // A date given by the report replaces today's; it is trimmed but otherwise kept as text, time
    // included.
    report.SiteInfo.AnalysisDate = " 14.03.2025 10:20:30 ";
    EXPECT_EQ(newReportTemplateContext(report).var("audit_date"), "14.03.2025 10:20:30");
}

// Substitution is a single pass over the input. A title holding "{{site_url}}" is inserted
// literally, so values taken from a crawled page cannot trigger further replacement. Names must
// match exactly, without inner blanks, and unknown or unclosed placeholders stay as written. In
// "{{x {{robots_url}}" the unclosed opening is kept and the later placeholder is still found.
TEST(ReportContextTest, ReplaceVarsSubstitutesKnownNamesOnce)
{
    AuditReport report;
    report.SiteURL = "https://a.example";
    report.SiteInfo.Title = "{{site_url}}";
    const reportTemplateContext ctx = newReportTemplateContext(report);
    const struct {
        std::string text;
        std::string expected;
    } cases[] = {
        {"Site {{site_url}} and {{site_url}}", "Site https://a.example/ and https://a.example/"},
        {"{{ site_url }}", "{{ site_url }}"},
        {"{{unknown}} {site_url} {{site_url}", "{{unknown}} {site_url} {{site_url}"},
        {"{{{site_url}}}", "{https://a.example/}"},
        {"{{x {{robots_url}}", "{{x https://a.example/robots.txt"},
        {"{{site_title}}", "{{site_url}}"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ctx.replaceVars(c.text), c.expected);
    }
}

// A value needs at least two URLs to form a group, so "d" and "e" drop out. "a" and "b" tie at two
// and fall back to key order. The total counts URLs, not groups: 3 + 2 + 2 = 7.
TEST(DuplicateGroupsTest, LargestFirstThenByValue)
{
    const std::map<std::string, std::vector<std::string>> values = {
        {"b", {"1", "2"}}, {"a", {"3", "4"}}, {"c", {"5", "6", "7"}}, {"d", {"8"}}, {"e", {}}};
    const DuplicateGroups dupes = duplicateGroups(values);
    ASSERT_EQ(dupes.groups.size(), 3u);
    EXPECT_EQ(dupes.groups[0].key, "c");
    EXPECT_EQ(dupes.groups[1].key, "a");
    EXPECT_EQ(dupes.groups[2].key, "b");
    EXPECT_EQ(dupes.groups[1].urls, (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(dupes.total, 7);
}

TEST(RenderTest, BlocksRenderBySortOrderThenId)
{
    const AuditTemplate tpl = templateOf({staticBlock("b", 20, "B"), staticBlock("z", 10, "Z"),
                                          staticBlock("a", 10, "A"), staticBlock("first", 0, "0")});
    EXPECT_EQ(renderAuditTemplate(tpl, AuditReport{}), "0\nA\nZ\nB\n");
    // The template itself keeps its order.
    EXPECT_EQ(tpl.Blocks[0].ID, "b");

    // With both sort order and id equal, the blocks must keep their order in the template, so the
    // sort has to be stable.
    const AuditTemplate ties = templateOf({staticBlock("same", 5, "one"), staticBlock("same", 5, "two")});
    EXPECT_EQ(renderAuditTemplate(ties, AuditReport{}), "one\ntwo\n");
}

// A disabled block, or one whose condition fails, also loses its page breaks; "Always" fails
// because the keyword is lower-case. An enabled block with an empty body still emits its markers
// but no blank line. That makes two markers from "empty" and one from "text".
TEST(RenderTest, BreakFlagsAndSkippedBlocks)
{
    TemplateBlock disabled = staticBlock("off", 1, "never");
    disabled.Enabled = false;
    disabled.PageBreakBefore = true;
    disabled.ShowWhen = "always";
    TemplateBlock hidden = staticBlock("hidden", 2, "never");
    hidden.ShowWhen = "Always";
    hidden.PageBreakAfter = true;
    TemplateBlock empty = staticBlock("empty", 3, "");
    empty.PageBreakBefore = true;
    empty.PageBreakAfter = true;
    TemplateBlock text = staticBlock("text", 4, "T");
    text.PageBreakBefore = true;
    EXPECT_EQ(renderAuditTemplate(templateOf({disabled, hidden, empty, text}), AuditReport{}),
              "[[PAGE_BREAK]]\n[[PAGE_BREAK]]\n[[PAGE_BREAK]]\nT\n");
}

// The id, not the block list, selects the built-in template: blocks under an empty id are ignored,
// while a template with an id and no blocks renders as an empty string.
TEST(RenderTest, EmptyIdRendersTheBuiltInTemplate)
{
    AuditTemplate own = templateOf({staticBlock("own", 1, "mine")});
    own.ID.clear();
    const AuditReport sample = samplePreviewReport();
    const std::string builtIn = renderAuditTemplate(defaultTechnicalAuditTemplate(), sample);
    EXPECT_EQ(renderAuditTemplate(own, sample), builtIn);
    EXPECT_EQ(builtIn.find("mine"), std::string::npos);
    EXPECT_EQ(renderAuditTemplate(templateOf({}), sample), "");
}

TEST(RenderTest, BuildReportTextUsesTheActiveTemplateAndFallsBack)
{
    test::ConfigSandbox config;
    const AuditReport report = test::standardFixtureReport();
    const std::string standard = renderAuditTemplate(defaultTechnicalAuditTemplate(), report);
    EXPECT_EQ(buildReportText(report), standard);

    ASSERT_TRUE(saveAuditTemplate(templateOf({staticBlock("only", 1, "Only {{site_url}}")})));
    ASSERT_TRUE(setActiveTemplateID("t"));
    EXPECT_EQ(buildReportText(report), "Only https://shop.example/\n");

    // The active file turns invalid: silently the built-in template again.
    ASSERT_TRUE(writeFileAtomic(config.templatesDir() / "t.json", R"({"id":"t","name":"","blocks":[{}]})", 0644));
    // The active id is still "t", and the file was overwritten without going through
    // saveAuditTemplate, so the fallback has to happen when the template is read.
    EXPECT_EQ(buildReportText(report), standard);
}

TEST(SamplePreviewReportTest, OneHomePageAndTheSampleScores)
{
    const AuditReport sample = samplePreviewReport();
    EXPECT_EQ(sample.SiteURL, "https://example.com");
    EXPECT_EQ(sample.SiteInfo.BaseURL, "https://example.com");
    // Stops the test here if the count is wrong, since the lines below index the first row.
    ASSERT_EQ(sample.Rows.size(), 1u);
    EXPECT_EQ(sample.Rows[0]->URL, "https://example.com/");
    EXPECT_EQ(sample.Rows[0]->Status, 200);
    EXPECT_EQ(sample.Rows[0]->Title, "Главная");
    EXPECT_EQ(sample.Rows[0]->H1, "Главная");
    EXPECT_EQ(sample.Rows[0]->Desc, "Описание страницы");
    EXPECT_TRUE(sample.SiteInfo.UniqueChecked);
    EXPECT_EQ(sample.SiteInfo.UniquePercent, 75.0);
    EXPECT_EQ(sample.SiteInfo.PSPerformance, 69);
    EXPECT_EQ(sample.SiteInfo.PSMobilePerformance, 56);
    EXPECT_TRUE(sample.Issues.empty());
    EXPECT_TRUE(sample.External.empty());
}

TEST(TemplatePreviewTest, ChoosesTheTemplateAndTheReport)
{
    test::ConfigSandbox config;
    // The expected text for the cases where neither a usable template nor an id is given and
    // nothing has been crawled.
    const std::string builtInOverSample = renderAuditTemplate(defaultTechnicalAuditTemplate(), samplePreviewReport());
    ASSERT_TRUE(saveAuditTemplate(templateOf({staticBlock("only", 1, "Stored {{site_url}}")})));

    // It has the id "t", which is also the stored template's, but without blocks it counts as no
    // template, and its own id is not used for a lookup.
    AuditTemplate noBlocks = templateOf({});
    AuditTemplate own = templateOf({staticBlock("own", 1, "Own")});
    AuditReport crawled;
    crawled.SiteURL = "https://c.example";
    crawled.Rows = {fixtureRow("https://c.example/", 200, "C", "D")};
    crawled.Issues = {fixtureIssue("x", "high", "X", {}, "")};

    const struct {
        const char* name;
        AuditTemplate tpl;
        std::string id;
        AuditReport report;
        std::string expected;
    } cases[] = {
        {"empty body before any crawl", AuditTemplate{}, "", AuditReport{}, builtInOverSample},
        {"a template without blocks", noBlocks, "", AuditReport{}, builtInOverSample},
        {"a stored template by id", AuditTemplate{}, "t", AuditReport{}, "Stored https://example.com/\n"},
        {"the body's own template wins over the id", own, "t", AuditReport{}, "Own\n"},
        {"the current audit when it has pages", templateOf({staticBlock("c", 1, "{{site_url}} {{issue_count}}")}), "",
         crawled, "https://c.example/ 1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<std::string> text = renderTemplatePreview(c.tpl, c.id, c.report);
        ASSERT_TRUE(text) << text.error().message;
        EXPECT_EQ(*text, c.expected);
    }

    // An id that cannot be opened is reported as an error with the full path, whereas
    // buildReportText silently falls back to the built-in template.
    const Result<std::string> missing = renderTemplatePreview(AuditTemplate{}, "missing", AuditReport{});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message,
              "open " + (config.templatesDir() / "missing.json").string() + ": No such file or directory");
}

} // namespace
} // namespace orv
