/*
 * Checks the exact text that each kind of report block prints. renderCases pairs an AuditReport
 * and a TemplateBlock with the full expected string, and one test renders each pair through
 * renderTemplateBlock and compares the results whole. Most reports start from cleanReport, which
 * gives the renderers nothing to complain about, and then change only the fields a case is about.
 * Small helpers rebuild the repeated parts: URL lists, the line for omitted entries and the
 * closing advice. Two smaller tests cover placeholder filling and the duplicate section on their
 * own.
 */
#include "reports/block_renderers.h"

#include "reports/detail/fill_pattern.h"
#include "reports/detail/report_texts.h"
#include "tests/reports/report_fixture.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

// The expected texts below are assembled from the same extracted sentences the
// renderers print, so these cases pin what each renderer chooses, counts, caps
// and orders; the golden standard report pins the sentences themselves.

namespace orv {
namespace {

namespace texts = report_texts;
using detail::fillPattern;
using test::fixtureIssue;
using test::fixturePage;
using test::fixtureRow;

std::string urlOf(int i)
{
    return "https://a.example/p" + std::to_string(i);
}

// Ends each URL with a newline, the last included, so callers add one more "\n" to get the blank
// line that closes a list.
std::string lines(const std::vector<std::string>& urls)
{
    std::string out;
    for (const auto& url : urls) {
        out += url + "\n";
    }
    return out;
}

// The line that follows a capped list. n is the number of entries left out, not the total: 12 URLs
// with 10 shown need more(2).
std::string more(int n)
{
    return fillPattern(texts::kMoreLine, {std::to_string(n)});
}

// Enabled is set because a TemplateBlock starts out disabled. Title, Body, TableSource and MaxRows
// keep their defaults, so a case sets just the fields it tests.
TemplateBlock block(std::string id, std::string type)
{
    TemplateBlock b;
    b.ID = std::move(id);
    b.Type = std::move(type);
    b.Enabled = true;
    return b;
}

// Builds a new context on each call, so nothing computed for one report can reach the next case.
std::string render(const AuditReport& report, const TemplateBlock& b)
{
    return renderTemplateBlock(newReportTemplateContext(report), b);
}

// A report with nothing to fix: robots.txt and sitemap in order, no pages.
AuditReport cleanReport()
{
    AuditReport report;
    report.SiteURL = "https://a.example";
    report.RobotsExists = true;
    report.RobotsOK = true;
    report.SitemapOK = true;
    return report;
}

std::string dupeTitleTail()
{
    return std::string(texts::kDupeTitleAbout1) + std::string(texts::kDupeTitleAbout2) +
           std::string(texts::kDupeTitleAbout3);
}

std::string dupeDescTail()
{
    return std::string(texts::kDupeDescAbout1) + std::string(texts::kDupeDescAbout2) +
           std::string(texts::kDupeDescAbout3) + std::string(texts::kDupeDescAbout4);
}

// The scores are joined in the order performance, accessibility, best practices, SEO, and a blank
// line follows the marker.
std::string speedMarker(const char* scores)
{
    return std::string(texts::kSpeedScoresOpen) + scores + std::string(texts::kSpeedScoresClose) + "\n\n";
}

TEST(FillPatternTest, FillsPlaceholdersInOrder)
{
    // Values arrive as finished text. %.1f only marks a slot, so rounding to 75.0 is the caller's
    // job.
    EXPECT_EQ(fillPattern("%d of %s at %.1f%%", {"3", "ten", "75.0"}), "3 of ten at 75.0%");
    // %% prints one percent sign and takes no value. Once the values run out, the remaining
    // placeholders stay as written.
    EXPECT_EQ(fillPattern("100%% %d %d", {"1"}), "100% 1 %d");
    // An unknown conversion and a lone trailing percent sign are copied through, and the value
    // stays unused.
    EXPECT_EQ(fillPattern("%x %", {"1"}), "%x %");
    // Inserted text is not scanned again, so a title or URL that contains %d cannot swallow the
    // next value.
    EXPECT_EQ(fillPattern("%s", {"%d"}), "%d");
}

// One row of the table. name is a bare pointer, so it has to be a string literal or something else
// that outlives the vector. report is a factory called when the case runs.
struct RenderCase {
    const char* name;
    std::function<AuditReport()> report;
    TemplateBlock block;
    std::string expected;
};

// Builds all the cases, grouped in braces around a shared base report. The lambdas must capture
// reports by value: they run after this function has returned, when the locals they copied are
// gone.
std::vector<RenderCase> renderCases()
{
    std::vector<RenderCase> cases;

    {
        // Groups of 4, 4, 3, 2 and 2 pages: both fours (by value), then two of the three.
        AuditReport report = cleanReport();
        // The titles are listed out of order so that the expected order can come only from
        // sorting. URLs are numbered in this order: bravo gets p3 to p6, alpha p9 to p12, charlie
        // p13 to p15.
        const std::vector<std::pair<std::string, int>> groups = {
            {"delta", 2}, {"bravo", 4}, {"echo", 2}, {"alpha", 4}, {"charlie", 3}};
        std::map<std::string, std::vector<std::string>> urls;
        int n = 0;
        for (const auto& [title, size] : groups) {
            for (int i = 0; i < size; ++i) {
                ++n;
                // Each description is unique, so the pages share nothing but their titles.
                report.Rows.push_back(fixtureRow(urlOf(n), 200, title, "d" + std::to_string(n)));
                urls[title].push_back(urlOf(n));
            }
        }
        // Alpha precedes bravo although its pages came later. The ten-line cap then cuts into
        // charlie: p9 to p12, p3 to p6, p13 and p14 are shown, and 15 - 10 leaves more(5). The
        // heading still counts all 15 pages.
        std::vector<std::string> shown = urls["alpha"];
        shown.insert(shown.end(), urls["bravo"].begin(), urls["bravo"].end());
        shown.push_back(urls["charlie"][0]);
        shown.push_back(urls["charlie"][1]);
        cases.push_back({"title groups 4/4/3/2/2", [report] { return report; },
                         block("duplicate_titles", "issue_block"),
                         std::string(texts::kDupeTitleHeading) + "\n" + fillPattern(texts::kDupeTitleFormat, {"15"}) +
                             "\n\n" + lines(shown) + more(5) + "\n" + dupeTitleTail()});
    }
    {
        AuditReport report = cleanReport();
        std::vector<std::string> missing;
        for (int i = 1; i <= 12; ++i) {
            report.Rows.push_back(fixtureRow(urlOf(i), 404, "", ""));
            missing.push_back(urlOf(i));
        }
        // Of these three pages only the 302 appears in the expected text; the 500 and the 307 must
        // leave no trace. Their numbers stay clear of p1 to p12, so a stray line is easy to spot.
        report.Rows.push_back(fixtureRow(urlOf(99), 302, "", ""));
        report.Rows.push_back(fixtureRow(urlOf(98), 500, "", ""));
        report.Rows.push_back(fixtureRow(urlOf(97), 307, "", ""));
        const std::string expected = fillPattern(texts::kStatus404, {"12"}) +
                                     lines({missing.begin(), missing.begin() + 10}) + more(2) + "\n" +
                                     fillPattern(texts::kStatusRedirect, {"302", "1"}) + urlOf(99) + "\n\n";
        TemplateBlock table = block("status_errors", "url_table");
        table.TableSource = "http_errors";
        cases.push_back({"404 x12 and 302 x1 by table source", [report] { return report; }, table, expected});
        // The type word alone also reaches this renderer, and it prints the 404 and 302 sections
        // although no page here has status 301.
        cases.push_back({"the same by the type word 301", [report] { return report; }, block("x", "301"), expected});
    }
    {
        AuditReport report = cleanReport();
        std::vector<std::string> external;
        for (int i = 1; i <= 12; ++i) {
            // Statuses alternate between 0 and 200, yet the expected list holds both kinds:
            // external links are listed whatever their status.
            report.External.push_back(fixtureRow(urlOf(i), i % 2 == 0 ? 200 : 0, "", ""));
            external.push_back(urlOf(i));
        }
        // Expected section with the first shown links and left omitted ones. Capturing by
        // reference is fine because the lambda is called only inside this block and yields a
        // finished string. With left at 0 the line for omitted entries disappears.
        const auto section = [&](int shown, int left) {
            return std::string(texts::kExternalHeading) + std::string(texts::kExternalIntro) +
                   lines({external.begin(), external.begin() + shown}) + (left > 0 ? more(left) : "") + "\n" +
                   std::string(texts::kExternalAbout);
        };
        AuditReport five = report;
        five.External.resize(5);
        TemplateBlock three = block("external_links", "table");
        three.TableSource = "external_urls";
        three.MaxRows = 3;
        cases.push_back({"external links, max_rows 3", [five] { return five; }, three, section(3, 2)});
        TemplateBlock unlimited = three;
        // Zero does not lift the limit here; it falls back to ten lines, so 12 links print 10 and
        // more(2).
        unlimited.MaxRows = 0;
        cases.push_back(
            {"external links, max_rows 0 shows 10", [report] { return report; }, unlimited, section(10, 2)});
        cases.push_back({"no external links", [] { return cleanReport(); }, unlimited, ""});
    }
    {
        AuditReport report = cleanReport();
        report.Rows.push_back(fixtureRow(urlOf(1), 200, "", "Shared"));
        // The padding spaces are ignored when descriptions are grouped, so this page pairs with
        // the one above and the count is 2.
        report.Rows.push_back(fixtureRow(urlOf(2), 200, "", " Shared "));
        // Thirty empty descriptions do not form a duplicate group. While a real group exists, the
        // block also leaves out its list of pages without a description.
        for (int i = 3; i <= 32; ++i) {
            report.Rows.push_back(fixtureRow(urlOf(i), 200, "", ""));
        }
        cases.push_back({"a description pair and 30 pages without", [report] { return report; },
                         block("duplicate_descriptions", "issue_block"),
                         std::string(texts::kDupeDescHeading) + "\n" + fillPattern(texts::kDupeDescFormat, {"2"}) +
                             "\n\n" + lines({urlOf(1), urlOf(2)}) + "\n" + dupeDescTail()});
        // These pages have empty titles too, but the expected list has no work on titles: empty
        // titles are not duplicates of each other.
        TemplateBlock works = block("priority_work", "summary");
        cases.push_back({"works still ask for descriptions", [report] { return report; }, works,
                         std::string(texts::kWorksHeading) + std::string(texts::kWorkWebmaster) +
                             std::string(texts::kWorkDescriptions)});
    }
    {
        AuditReport report = cleanReport();
        std::vector<std::string> bare;
        for (int i = 1; i <= 12; ++i) {
            report.Rows.push_back(fixtureRow(urlOf(i), 200, "", ""));
            bare.push_back(urlOf(i));
        }
        report.Rows.push_back(fixtureRow(urlOf(13), 404, "", "")); // not a 200 page: not listed
        // With no shared description the block switches to listing 200 pages that have none. Of 13
        // pages 12 count, ten are printed and more(2) follows; the closing advice is the same as
        // for duplicates.
        cases.push_back({"pages without description, no duplicates", [report] { return report; },
                         block("duplicate_descriptions", "issue_block"),
                         std::string(texts::kNoDescHeading) + fillPattern(texts::kNoDescCount, {"12"}) +
                             lines({bare.begin(), bare.begin() + 10}) + more(2) + "\n" + dupeDescTail()});
        cases.push_back({"no descriptions missing or shared", [] { return cleanReport(); },
                         block("duplicate_descriptions", "issue_block"), ""});
    }
    {
        AuditReport report = cleanReport();
        report.SiteInfo.PSMobilePerformance = 56;
        report.SiteInfo.PSMobileAccessibility = 88;
        report.SiteInfo.PSMobileBestPractices = 79;
        report.SiteInfo.PSMobileSEO = 92;
        // Expected nowhere in the output: once one device has scores, the error is not printed.
        // The desktop performance score is unset, so that section is skipped as well.
        report.SiteInfo.PSError = "desktop run failed";
        cases.push_back(
            {"mobile 56, desktop 0 and an error", [report] { return report; }, block("p", "pagespeed"),
             std::string(texts::kSpeedHeading) + std::string(texts::kSpeedMobile) + speedMarker("56|88|79|92")});
        // Adds desktop scores to the mobile ones. Each device then gets its own section with the
        // heading repeated, mobile first, and the error stays hidden.
        AuditReport both = report;
        both.SiteInfo.PSPerformance = 69;
        both.SiteInfo.PSAccessibility = 91;
        both.SiteInfo.PSBestPractices = 96;
        both.SiteInfo.PSSEO = 100;
        cases.push_back({"both scores low", [both] { return both; }, block("p", "pagespeed"),
                         std::string(texts::kSpeedHeading) + std::string(texts::kSpeedMobile) +
                             speedMarker("56|88|79|92") + std::string(texts::kSpeedHeading) +
                             std::string(texts::kSpeedDesktop) + speedMarker("69|91|96|100")});
        // No scores at all, so the error text is printed, trimmed of its surrounding whitespace.
        AuditReport errorOnly = cleanReport();
        errorOnly.SiteInfo.PSError = "  quota exceeded \n";
        cases.push_back({"the error alone", [errorOnly] { return errorOnly; }, block("p", "pagespeed"),
                         std::string(texts::kSpeedHeading) + std::string(texts::kSpeedError) + "quota exceeded\n\n"});
        // A mobile score of exactly 90 already counts as fast. The other scores are left unset, so
        // performance alone decides whether a section appears.
        AuditReport fast = cleanReport();
        fast.SiteInfo.PSMobilePerformance = 90;
        fast.SiteInfo.PSPerformance = 99;
        cases.push_back({"fast enough", [fast] { return fast; }, block("p", "pagespeed"), ""});
    }
    {
        AuditReport report = cleanReport();
        std::vector<std::string> urls;
        for (int i = 1; i <= 11; ++i) {
            urls.push_back(urlOf(i));
        }
        report.Issues = {fixtureIssue("mixed_content", "high", "Mixed Content", urls, "Serve over HTTPS.")};
        TemplateBlock issue = block("mixed", "issue_block");
        issue.IssueCode = "mixed_content";
        issue.Title = "Mixed content";
        // Has no effect on an issue block: the expected list still runs to ten URLs, and 11 - 10
        // gives more(1).
        issue.MaxRows = 2;
        cases.push_back({"issue with 11 URLs", [report] { return report; }, issue,
                         "Mixed content\n" +
                             fillPattern(texts::kIssueLine, {"Mixed Content", "11", "Serve over HTTPS."}) + "\n\n" +
                             lines({urls.begin(), urls.begin() + 10}) + more(1) + "\n"});
        AuditReport withText = report;
        // Works on a separate vector and assigns it back, so report keeps its 11 URLs for the case
        // with an absent code below.
        std::vector<IssueRecord> shortened = withText.Issues.copy();
        // A report text replaces the whole line built from title, count and advice. It is trimmed
        // first, and with no block title it opens the output.
        shortened[0].ReportText = "  Fix mixed content.  ";
        shortened[0].URLs.resize(2);
        withText.Issues = std::move(shortened);
        TemplateBlock untitled = issue;
        untitled.Title.clear();
        cases.push_back({"issue report text, no title", [withText] { return withText; }, untitled,
                         "Fix mixed content.\n\n" + lines({urlOf(1), urlOf(2)}) + "\n"});
        TemplateBlock absent = issue;
        absent.IssueCode = "no_such_code";
        cases.push_back({"absent issue prints nothing, title included", [report] { return report; }, absent, ""});
    }
    {
        // RobotsOK stays true, and that is what drops the closing advice. The faulty case below
        // has the opposite flags: the file exists, the wording changes and the advice is printed.
        AuditReport missingButOK = cleanReport();
        missingButOK.RobotsExists = false;
        cases.push_back({"robots missing but OK: first sentence only", [missingButOK] { return missingButOK; },
                         block("robots", "issue_block"),
                         std::string(texts::kRobotsHeading) + std::string(texts::kOnSite) +
                             "https://a.example/robots.txt" + std::string(texts::kRobotsMissing)});
        AuditReport faulty = cleanReport();
        faulty.RobotsOK = false;
        // The id is x, so the type word robots selects the renderer here, while the case above
        // reaches it through the id.
        cases.push_back({"robots present but faulty", [faulty] { return faulty; }, block("x", "robots"),
                         std::string(texts::kRobotsHeading) + std::string(texts::kOnSite) +
                             "https://a.example/robots.txt" + std::string(texts::kRobotsInvalid) +
                             std::string(texts::kRobotsAbout)});
        cases.push_back({"robots in order", [] { return cleanReport(); }, block("robots", "issue_block"), ""});
        AuditReport noSitemap = cleanReport();
        noSitemap.SitemapOK = false;
        cases.push_back({"sitemap missing", [noSitemap] { return noSitemap; }, block("sitemap", "issue_block"),
                         std::string(texts::kSitemapHeading) + std::string(texts::kOnSite) +
                             "https://a.example/sitemap.xml" + std::string(texts::kSitemapMissing) +
                             std::string(texts::kSitemapName) + std::string(texts::kSitemapAbout)});
        // A sitemap the crawl did not read is not missing: the block says why it
        // was not checked and advises nothing.
        AuditReport turnedOff = noSitemap;
        turnedOff.Sitemaps = SitemapReading::TurnedOff;
        // This sentence is spelled out instead of taken from report_texts, so rewording it means
        // editing the test too.
        cases.push_back({"sitemap reading off", [turnedOff] { return turnedOff; }, block("sitemap", "issue_block"),
                         std::string(texts::kSitemapHeading) +
                             "Sitemap.xml: не проверялся (чтение sitemap выключено в настройках аудита)\n\n"});
        AuditReport urlList = noSitemap;
        urlList.Sitemaps = SitemapReading::URLList;
        cases.push_back({"a URL list", [urlList] { return urlList; }, block("x", "sitemap"),
                         std::string(texts::kSitemapHeading) + "Sitemap.xml: не проверялся (аудит по списку URL)\n\n"});
        // SitemapOK is false in this report, so the works list cannot go by that flag alone; it
        // also has to look at how the sitemap was read.
        cases.push_back({"no work on a sitemap not read", [turnedOff] { return turnedOff; },
                         block("priority_work", "summary"),
                         std::string(texts::kWorksHeading) + std::string(texts::kWorkWebmaster)});
    }
    {
        // Type words are matched with their case: "summary" would print issue counts, while
        // "Summary" falls through to static text. The site_url placeholder is replaced in the body
        // but not in the title, and its value gains a trailing slash.
        TemplateBlock capital = block("s", "Summary");
        capital.Title = "Title {{site_url}}";
        capital.Body = "Body {{site_url}}";
        cases.push_back({"Summary with a capital is static text", [] { return cleanReport(); }, capital,
                         "Title {{site_url}}\nBody https://a.example/\n\n"});
        TemplateBlock intro = block("intro", "custom_markdown");
        intro.Title = "Intro";
        // Markdown marks pass through unchanged. Unlike the static text above, a blank line
        // separates title and body.
        intro.Body = "**text**";
        cases.push_back({"intro block gets a blank line after its title", [] { return cleanReport(); }, intro,
                         "Intro\n\n**text**\n\n"});
        TemplateBlock titleOnly = block("t", "static_text");
        // A single space is not an empty title, so it prints with its newline, followed by the
        // empty body and its two newlines. Only when both are empty is nothing printed.
        titleOnly.Title = " ";
        cases.push_back({"title of a space, empty body", [] { return cleanReport(); }, titleOnly, " \n\n\n"});
        cases.push_back({"empty title and body", [] { return cleanReport(); }, block("t", "static_text"), ""});
        TemplateBlock marker = block("t", "static_text");
        marker.Title = "Hidden";
        // The marker is recognised despite the whitespace around it, and it suppresses the title
        // as well as the body.
        marker.Body = " [[SEO_SPLIT]]\n";
        cases.push_back({"a marker body prints nothing", [] { return cleanReport(); }, marker, ""});
    }
    {
        TemplateBlock split = block("seo_split", "page_break");
        // Even under the page_break type, this marker produces no page break.
        split.Body = "[[SEO_SPLIT]]";
        cases.push_back({"seo split prints nothing", [] { return cleanReport(); }, split, ""});
        TemplateBlock pageBreak = block("b", "page_break");
        // The marker is printed trimmed and with one newline, without the blank line that follows
        // static text.
        pageBreak.Body = " [[PAGE_BREAK]] ";
        cases.push_back({"page-break body", [] { return cleanReport(); }, pageBreak, "[[PAGE_BREAK]]\n"});
        TemplateBlock flagged = block("b", "page_break");
        // The flag alone gives the same output as a marker in the body.
        flagged.PageBreakAfter = true;
        cases.push_back({"page-break flag", [] { return cleanReport(); }, flagged, "[[PAGE_BREAK]]\n"});
    }
    {
        TemplateBlock byID = block("priority_work", "summary");
        TemplateBlock bySource = block("other", "summary");
        // Two ways to reach the list of works: by id or by table source. Without either, the
        // summary type prints the issue counts tested further down.
        bySource.TableSource = "priority_work";
        // The order of the works is fixed. The webmaster item is printed even for a clean site, as
        // the last case of this group shows; each of the others needs its own finding in the
        // report.
        const std::string everything =
            std::string(texts::kWorksHeading) + std::string(texts::kWorkWebmaster) +
            std::string(texts::kWorkUniqueness) + std::string(texts::kWorkRobots) + std::string(texts::kWorkSitemap) +
            std::string(texts::kWorkExternal) + std::string(texts::kWork404) + std::string(texts::kWorkRedirects) +
            std::string(texts::kWorkTitles) + std::string(texts::kWorkDescriptions) + std::string(texts::kWorkSpeed);
        cases.push_back({"works by id", [] { return test::standardFixtureReport(); }, byID, everything});
        cases.push_back({"works by table source", [] { return test::standardFixtureReport(); }, bySource, everything});
        cases.push_back({"works for a clean site", [] { return cleanReport(); }, byID,
                         std::string(texts::kWorksHeading) + std::string(texts::kWorkWebmaster)});
    }
    {
        AuditReport report = cleanReport();
        std::vector<IssueRecord> issues;
        for (int i = 1; i <= 10; ++i) {
            issues.push_back(fixtureIssue("c" + std::to_string(i), i <= 9 ? "critical" : "low",
                                          "Issue " + std::to_string(i), {urlOf(i)}, "Fix it."));
        }
        issues[1].ReportText = " Own text. ";
        // An issue without URLs still counts. The figures start with nine critical and one high,
        // and the single low issue is the fourth.
        issues.push_back(fixtureIssue("h", "high", "High", {}, "x"));
        report.Issues = std::move(issues);
        std::string expected = std::string(texts::kSummaryHeading) +
                               fillPattern(texts::kSummaryCounts, {"9", "1", "0", "1", "0"}) +
                               std::string(texts::kSummaryPriorityHeading);
        // Eight fixes at most are printed, in the order of the issue list. Issue 9 and the high
        // one are dropped without a line saying so. Issue 2 prints its own trimmed text in place
        // of the pattern.
        for (int i = 1; i <= 8; ++i) {
            expected += i == 2 ? std::string("Own text.")
                               : fillPattern(texts::kIssueLine, {"Issue " + std::to_string(i), "1", "Fix it."});
            expected += "\n";
        }
        expected += "\n";
        cases.push_back({"audit summary with eight priority fixes", [report] { return report; },
                         block("summary", "summary"), expected});
        AuditReport lowOnly = cleanReport();
        // A low issue is counted but is no priority fix, so the heading for those is left out too.
        lowOnly.Issues = {fixtureIssue("l", "low", "Low", {}, "x")};
        cases.push_back({"audit summary without priority fixes", [lowOnly] { return lowOnly; },
                         block("summary", "summary"),
                         std::string(texts::kSummaryHeading) +
                             fillPattern(texts::kSummaryCounts, {"0", "0", "0", "1", "0"}) + "\n"});
        cases.push_back({"audit summary of no issues", [] { return cleanReport(); }, block("summary", "summary"), ""});
    }
    {
        AuditReport report = cleanReport();
        for (int i = 1; i <= 4; ++i) {
            PageResult page = fixturePage(urlOf(i), i == 4 ? 404 : 200, "", "");
            // Gives 1, 0, 3 and 4 images without alt text. Page 2 must be skipped, while page 4 is
            // listed although it is a 404. The count has to be set before the page is wrapped, as
            // rows point to const pages.
            page.ImgNoAlt = i == 2 ? 0 : i;
            report.Rows.push_back(std::make_shared<const PageResult>(page));
        }
        TemplateBlock images = block("img", "images");
        images.MaxRows = 2;
        // more(1) counts the pages left out, not the four images on that page.
        cases.push_back({"images without alt, capped", [report] { return report; }, images,
                         std::string(texts::kImagesHeading) + "\n" + std::string(texts::kImagesIntro) +
                             fillPattern(texts::kImagesLine, {urlOf(1), "1"}) +
                             fillPattern(texts::kImagesLine, {urlOf(3), "3"}) + more(1) + "\n"});
        TemplateBlock titled = images;
        // A block title replaces the standard heading, and it is trimmed, unlike the title of a
        // static text.
        titled.Title = "  Pictures  ";
        titled.MaxRows = 0;
        cases.push_back({"images with a title", [report] { return report; }, titled,
                         "Pictures\n" + std::string(texts::kImagesIntro) +
                             fillPattern(texts::kImagesLine, {urlOf(1), "1"}) +
                             fillPattern(texts::kImagesLine, {urlOf(3), "3"}) +
                             fillPattern(texts::kImagesLine, {urlOf(4), "4"}) + "\n"});
    }
    {
        AuditReport report = cleanReport();
        report.SiteInfo.UniqueChecked = true;
        // The raw figure is compared with 90 before it is rounded: 89.96 is below the limit, so
        // the section appears, although it prints as 90.0.
        report.SiteInfo.UniquePercent = 89.96;
        cases.push_back({"uniqueness below 90", [report] { return report; }, block("u", "uniqueness"),
                         std::string(texts::kUniquenessHeading) + fillPattern(texts::kUniquenessFigure, {"90.0"}) +
                             std::string(texts::kUniquenessScreenshot) + std::string(texts::kUniquenessAbout) +
                             std::string(texts::kUniquenessWhy) + std::string(texts::kUniquenessAdvice)});
        AuditReport unchecked = cleanReport();
        // Low enough to be reported, but UniqueChecked is not set, so the figure is ignored.
        unchecked.SiteInfo.UniquePercent = 10;
        cases.push_back({"uniqueness never checked", [unchecked] { return unchecked; }, block("u", "uniqueness"), ""});
    }
    {
        AuditReport report = cleanReport();
        report.Rows = {fixtureRow(urlOf(1), 200, "T", "D"), fixtureRow(urlOf(2), 200, "T", "D")};
        // This type joins both duplicate sections, titles first, each with its own closing advice.
        cases.push_back({"duplicates: titles then descriptions", [report] { return report; }, block("d", "duplicates"),
                         std::string(texts::kDupeTitleHeading) + "\n" + fillPattern(texts::kDupeTitleFormat, {"2"}) +
                             "\n\n" + lines({urlOf(1), urlOf(2)}) + "\n" + dupeTitleTail() +
                             std::string(texts::kDupeDescHeading) + "\n" + fillPattern(texts::kDupeDescFormat, {"2"}) +
                             "\n\n" + lines({urlOf(1), urlOf(2)}) + "\n" + dupeDescTail()});
        TemplateBlock unknownSource = block("t", "issue_table");
        // A word that works as a block type is not thereby a table source. An unknown source
        // prints nothing instead of failing.
        unknownSource.TableSource = "images";
        cases.push_back({"table of an unknown source", [report] { return report; }, unknownSource, ""});
    }
    return cases;
}

TEST(BlockRenderersTest, ExactTextOfEachCase)
{
    for (const RenderCase& c : renderCases()) {
        // Names the case in a failure message. EXPECT_EQ lets the loop go on, so one run reports
        // every broken case.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(render(c.report(), c.block), c.expected);
    }
}

TEST(BlockRenderersTest, DupeSectionReturnsTheTotal)
{
    std::string out = "before\n";
    // One URL is no duplicate: the total is 0 and the text is left untouched, heading included.
    EXPECT_EQ(appendDupeSection(out, "H", "%d pages:", {{"a", {"1"}}}), 0);
    EXPECT_EQ(out, "before\n");
    // Group b has a single URL, so it is missing from both the list and the total of 3. The
    // section is appended after the existing text and ends with a blank line; the closing advice
    // is not part of it.
    EXPECT_EQ(appendDupeSection(out, "H", "%d pages:", {{"a", {"1", "2", "3"}}, {"b", {"4"}}}), 3);
    EXPECT_EQ(out, "before\nH\n3 pages:\n\n1\n2\n3\n\n");
}

} // namespace
} // namespace orv
