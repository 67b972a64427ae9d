/*
 * Turns one template block and the audit's findings into a piece of Russian report text.
 * renderTemplateBlock picks a renderer by the block's type; table and issue blocks then make a
 * second choice by table source or id. A renderer reads its figures and lists from the context,
 * builds a local string from the report_texts constants and fills the patterns with fillPattern.
 * Nothing is kept between calls, so one block's text does not depend on another's. Neither Enabled
 * nor ShowWhen is read here, so leaving out disabled blocks and testing conditions must happen
 * before the call.
 */
#include "reports/block_renderers.h"

#include "core/text.h"
#include "reports/detail/fill_pattern.h"
#include "reports/detail/report_texts.h"

#include <algorithm>

namespace orv {

namespace texts = report_texts;
using detail::fillPattern;

namespace {

// Shared by the issue, status, duplicate and missing-description lists; a block's MaxRows does not
// change it.
constexpr std::size_t kListedURLs = 10;
constexpr std::size_t kPriorityFixes = 8;
// The two row defaults apply when a block's MaxRows is below 1, which includes the 0 of a template
// that leaves the key out.
constexpr std::int64_t kDefaultExternalRows = 10;
constexpr std::int64_t kDefaultImageRows = 20;
// Works both ways: it is recognised as a block body and written into the text by
// renderPageBreakBlock.
constexpr std::string_view kPageBreakMarker = "[[PAGE_BREAK]]";
// Only recognised, never written here: a static block holding just this marker prints nothing.
constexpr std::string_view kSeoSplitMarker = "[[SEO_SPLIT]]";

// Returns an owned string. Passed inside a fillPattern call it lives until that full expression
// ends, so the string_view taken from it stays valid while the pattern is filled.
std::string number(std::int64_t value)
{
    return std::to_string(value);
}

std::string number(std::size_t value)
{
    return std::to_string(value);
}

// Appends the first `limit` URLs, one a line, and the remainder line when there
// are more.
template <class Texts> void appendCappedURLs(std::string& out, const Texts& urls, std::size_t limit)
{
    // Clamping to the list size keeps the index in range for short and empty lists.
    const std::size_t shown = std::min(limit, urls.size());
    for (std::size_t i = 0; i < shown; ++i) {
        out += urls[i];
        out += '\n';
    }
    if (urls.size() > shown) {
        // The remainder counts what was not printed: 13 URLs with a limit of 10 give "...и ещё 3".
        out += fillPattern(texts::kMoreLine, {number(urls.size() - shown)});
    }
}

// An issue's one-line text: its own report text, or title, count and advice.
std::string issueLine(const IssueRecord& issue)
{
    // The trimmed view points into the issue, so it is copied into a new string before returning.
    // A report text of only spaces counts as empty and falls through to the pattern.
    const std::string_view reportText = trimSpace(issue.ReportText);
    if (!reportText.empty()) {
        return std::string(reportText);
    }
    // No line end is added on either path; the callers append their own.
    return fillPattern(texts::kIssueLine, {issue.Title, number(issue.Count), issue.HowToFix});
}

// Builds a single marker line such as [[PAGESPEED_SCORES:45|88|79|92]] followed by a blank line.
// The four parameters have the same type, so a swapped pair compiles and silently prints scores in
// the wrong places.
std::string speedScoresLine(std::int64_t performance, std::int64_t accessibility, std::int64_t bestPractices,
                            std::int64_t seo)
{
    std::string line(texts::kSpeedScoresOpen);
    line += fillPattern(texts::kSpeedScores,
                        {number(performance), number(accessibility), number(bestPractices), number(seo)});
    line += texts::kSpeedScoresClose;
    line += "\n\n";
    return line;
}

std::size_t rowLimit(std::int64_t maxRows, std::int64_t fallback)
{
    // The test comes before the cast because a negative value cast to size_t would become a huge
    // limit. For example, -1 with fallback 10 gives 10, and 25 gives 25.
    return static_cast<std::size_t>(maxRows < 1 ? fallback : maxRows);
}

} // namespace

// Returning before the first append lets callers use 0 as the sign that out is unchanged and
// choose another text or none.
std::int64_t appendDupeSection(std::string& out, std::string_view heading, std::string_view format,
                               const std::map<std::string, std::vector<std::string>>& values)
{
    const DuplicateGroups dupes = duplicateGroups(values);
    if (dupes.total == 0) {
        return 0;
    }
    out += heading;
    out += '\n';
    out += fillPattern(format, {number(dupes.total)});
    out += "\n\n";
    std::int64_t written = 0;
    for (const duplicateGroup& group : dupes.groups) {
        for (const std::string& url : group.urls) {
            if (written == static_cast<std::int64_t>(kListedURLs)) {
                // Leaves the inner loop only. The later groups are still visited, but each stops
                // at its first URL because written stays at the cap.
                break;
            }
            out += url;
            out += '\n';
            ++written;
        }
    }
    if (written < dupes.total) {
        // With 14 duplicated URLs and 10 written, the line reads "...и ещё 4".
        out += fillPattern(texts::kMoreLine, {number(dupes.total - written)});
    }
    out += '\n';
    return dupes.total;
}

// Variables are replaced first, so the marker test and the emptiness test both see the final text
// rather than the stored body.
std::string renderStaticBlock(const reportTemplateContext& ctx, const TemplateBlock& block)
{
    const std::string text = ctx.replaceVars(block.Body);
    const std::string_view trimmed = trimSpace(text);
    // Tested before the title, so a body that is just a marker suppresses the whole block, title
    // included.
    if (trimmed == kSeoSplitMarker || trimmed == kPageBreakMarker) {
        return {};
    }
    if (!block.Title.empty()) {
        // The id "intro" gets a blank line under its title, other titled blocks a single line
        // break. A titled block prints its title even when the text is empty.
        return block.Title + (block.ID == "intro" ? "\n\n" : "\n") + text + "\n\n";
    }
    if (!text.empty()) {
        return text + "\n";
    }
    return {};
}

std::string renderPageBreakBlock(const TemplateBlock& block)
{
    // Either flag or the marker body is enough, and one marker is written even when several of
    // them hold. A body of [[SEO_SPLIT]] does not match, so without a flag such a block prints
    // nothing.
    if (block.PageBreakBefore || block.PageBreakAfter || trimSpace(block.Body) == kPageBreakMarker) {
        return std::string(kPageBreakMarker) + "\n";
    }
    return {};
}

// Counts all five severities, then lists the critical and high issues in the order the report
// holds them; a high issue standing before a critical one stays before it.
std::string renderSummaryBlock(const reportTemplateContext& ctx)
{
    const auto& issues = ctx.report.Issues;
    if (issues.empty()) {
        return {};
    }
    std::string out(texts::kSummaryHeading);
    out += fillPattern(texts::kSummaryCounts, {number(ctx.count("critical_count")), number(ctx.count("high_count")),
                                               number(ctx.count("medium_count")), number(ctx.count("low_count")),
                                               number(ctx.count("info_count"))});
    std::size_t listed = 0;
    for (const IssueRecord& issue : issues) {
        // Severity words are compared exactly, so another spelling or case keeps an issue out of
        // the priority list.
        if (issue.Severity != "critical" && issue.Severity != "high") {
            continue;
        }
        // The list stops at the ninth matching issue without a remainder line; the counts above
        // still cover the rest.
        if (listed == kPriorityFixes) {
            break;
        }
        // The heading waits for the first match, so a report with only medium, low or info issues
        // shows no empty list.
        if (listed == 0) {
            out += texts::kSummaryPriorityHeading;
        }
        out += issueLine(issue);
        out += '\n';
        ++listed;
    }
    out += '\n';
    return out;
}

std::string renderUniquenessBlock(const reportTemplateContext& ctx)
{
    if (!ctx.uniquenessNeedsFix) {
        return {};
    }
    std::string out(texts::kUniquenessHeading);
    // fillPattern inserts text without formatting numbers, so the rounding to one decimal has to
    // be done here, before the call.
    out += fillPattern(texts::kUniquenessFigure, {fixedDecimal(ctx.report.SiteInfo.UniquePercent, 1)});
    out += texts::kUniquenessScreenshot;
    out += texts::kUniquenessAbout;
    out += texts::kUniquenessWhy;
    out += texts::kUniquenessAdvice;
    return out;
}

// The four ids are tested before the issue code, and their renderers take neither the block's
// title nor its code. Changing one of these ids therefore sends the block to the generic issue
// text below.
std::string renderIssueBlock(const reportTemplateContext& ctx, const TemplateBlock& block)
{
    if (block.ID == "robots") {
        return renderRobotsBlock(ctx);
    }
    if (block.ID == "sitemap") {
        return renderSitemapBlock(ctx);
    }
    if (block.ID == "duplicate_titles") {
        return renderDuplicateTitleBlock(ctx);
    }
    if (block.ID == "duplicate_descriptions") {
        return renderDuplicateDescriptionBlock(ctx);
    }
    const IssueRecord* issue = ctx.issueByCode(block.IssueCode);
    // A code with no matching issue in the audit prints nothing, not even the title.
    if (issue == nullptr) {
        return {};
    }
    std::string out;
    if (!block.Title.empty()) {
        out += block.Title;
        out += '\n';
    }
    out += issueLine(*issue);
    out += "\n\n";
    // The remainder line is worked out from the stored URLs, while the sentence above may show the
    // issue's own Count.
    appendCappedURLs(out, issue->URLs, kListedURLs);
    out += '\n';
    return out;
}

std::string renderRobotsBlock(const reportTemplateContext& ctx)
{
    const AuditReport& report = ctx.report;
    std::string out;
    // A robots.txt that exists and is valid prints nothing. One that exists but is invalid gets
    // the "incorrect" sentence, a missing one the "absent" sentence; the general explanation
    // depends on RobotsOK alone.
    if (!report.RobotsExists || !report.RobotsOK) {
        out += texts::kRobotsHeading;
        out += texts::kOnSite;
        out += ctx.var("robots_url");
        out += report.RobotsExists ? texts::kRobotsInvalid : texts::kRobotsMissing;
    }
    if (!report.RobotsOK) {
        out += texts::kRobotsAbout;
    }
    return out;
}

std::string renderSitemapBlock(const reportTemplateContext& ctx)
{
    if (ctx.report.SitemapOK) {
        return {};
    }
    std::string out(texts::kSitemapHeading);
    // A sitemap the crawl did not read was not found missing: the block says
    // it was not checked, and why, and advises nothing.
    if (const std::string_view unread = sitemapNotCheckedText(ctx.report.Sitemaps); !unread.empty()) {
        out += "Sitemap.xml: ";
        out += unread;
        out += "\n\n";
        return out;
    }
    out += texts::kOnSite;
    out += ctx.var("sitemap_url");
    out += texts::kSitemapMissing;
    out += texts::kSitemapName;
    out += texts::kSitemapAbout;
    return out;
}

std::string renderTableBlock(const reportTemplateContext& ctx, const TemplateBlock& block)
{
    // MaxRows is passed on for outgoing links only; the status lists use the fixed cap of 10.
    if (block.TableSource == "http_errors") {
        return renderHTTPStatusBlock(ctx);
    }
    if (block.TableSource == "external_urls") {
        return renderExternalLinksBlock(ctx, block.MaxRows);
    }
    return {};
}

std::string renderHTTPStatusBlock(const reportTemplateContext& ctx)
{
    std::string out;
    // The list fixes both which statuses are reported and their order: 404 first, then the
    // redirects. A status without URLs is skipped with its sentence.
    for (const std::int64_t status : {404, 301, 302}) {
        const std::vector<std::string>& urls = ctx.statusURLs(status);
        if (urls.empty()) {
            continue;
        }
        if (status == 404) {
            out += fillPattern(texts::kStatus404, {number(urls.size())});
        }
        else {
            out += fillPattern(texts::kStatusRedirect, {number(status), number(urls.size())});
        }
        appendCappedURLs(out, urls, kListedURLs);
        out += '\n';
    }
    return out;
}

std::string renderDuplicateTitleBlock(const reportTemplateContext& ctx)
{
    std::string out;
    // The section is appended as a side effect of the test; on 0 out is still empty, and the
    // explanation is dropped with it.
    if (appendDupeSection(out, texts::kDupeTitleHeading, texts::kDupeTitleFormat, ctx.titleMap) == 0) {
        return {};
    }
    out += texts::kDupeTitleAbout1;
    out += texts::kDupeTitleAbout2;
    out += texts::kDupeTitleAbout3;
    return out;
}

std::string renderDuplicateDescriptionBlock(const reportTemplateContext& ctx)
{
    std::string out;
    if (appendDupeSection(out, texts::kDupeDescHeading, texts::kDupeDescFormat, ctx.descMap) == 0) {
        // Pages without a description are listed only when no description is duplicated.
        if (ctx.noDesc == 0) {
            return {};
        }
        // This heading carries its own line break because it is appended directly, unlike the one
        // given to appendDupeSection. The explanation that follows serves both cases.
        out += texts::kNoDescHeading;
        out += fillPattern(texts::kNoDescCount, {number(ctx.noDesc)});
        appendCappedURLs(out, ctx.noDescURLs, kListedURLs);
        out += '\n';
    }
    out += texts::kDupeDescAbout1;
    out += texts::kDupeDescAbout2;
    out += texts::kDupeDescAbout3;
    out += texts::kDupeDescAbout4;
    return out;
}

std::string renderExternalLinksBlock(const reportTemplateContext& ctx, std::int64_t maxRows)
{
    const std::vector<std::string>& urls = ctx.list("external_urls");
    if (urls.empty()) {
        return {};
    }
    std::string out(texts::kExternalHeading);
    out += texts::kExternalIntro;
    // With 25 links and maxRows 0, 10 are printed and the remainder line says 15.
    appendCappedURLs(out, urls, rowLimit(maxRows, kDefaultExternalRows));
    out += '\n';
    out += texts::kExternalAbout;
    return out;
}

std::string renderImagesBlock(const reportTemplateContext& ctx, const TemplateBlock& block)
{
    // Collects borrowed pointers to the report's pages, valid only while the report lives.
    // Collecting first gives the full count needed for the remainder and keeps the report's page
    // order.
    std::vector<const PageResult*> pages;
    for (const PageRow& page : ctx.report.Rows) {
        if (page->ImgNoAlt > 0) {
            pages.push_back(page.get());
        }
    }
    if (pages.empty()) {
        return {};
    }
    const std::string_view title = trimSpace(block.Title);
    // A title of only spaces falls back to the standard heading; neither text ends its line, so
    // the break is added next.
    std::string out(title.empty() ? texts::kImagesHeading : title);
    out += '\n';
    out += texts::kImagesIntro;
    const std::size_t shown = std::min(rowLimit(block.MaxRows, kDefaultImageRows), pages.size());
    for (std::size_t i = 0; i < shown; ++i) {
        out += fillPattern(texts::kImagesLine, {pages[i]->URL, number(pages[i]->ImgNoAlt)});
    }
    if (pages.size() > shown) {
        out += fillPattern(texts::kMoreLine, {number(pages.size() - shown)});
    }
    out += '\n';
    return out;
}

std::string renderPageSpeedBlock(const reportTemplateContext& ctx)
{
    if (!ctx.speedNeedsFix) {
        return {};
    }
    const SiteInfo& site = ctx.report.SiteInfo;
    std::string out;
    if (ctx.mobileSpeedNeedsFix) {
        out += texts::kSpeedHeading;
        out += texts::kSpeedMobile;
        out += speedScoresLine(site.PSMobilePerformance, site.PSMobileAccessibility, site.PSMobileBestPractices,
                               site.PSMobileSEO);
    }
    if (ctx.desktopSpeedNeedsFix) {
        out += texts::kSpeedHeading;
        out += texts::kSpeedDesktop;
        out += speedScoresLine(site.PSPerformance, site.PSAccessibility, site.PSBestPractices, site.PSSEO);
    }
    // The general flag can be set while neither device flag is. Then the block prints the
    // PageSpeed error text instead of scores.
    if (!ctx.mobileSpeedNeedsFix && !ctx.desktopSpeedNeedsFix) {
        out += texts::kSpeedHeading;
        out += texts::kSpeedError;
        out += trimSpace(site.PSError);
        out += "\n\n";
    }
    return out;
}

// The webmaster line is unconditional, so this list is never empty even when nothing else needs
// work. The other lines follow the order of the table.
std::string renderPriorityWorkBlock(const reportTemplateContext& ctx)
{
    const AuditReport& report = ctx.report;
    std::string out(texts::kWorksHeading);
    out += texts::kWorkWebmaster;
    const struct {
        bool needed;
        std::string_view line;
    } works[] = {
        {ctx.uniquenessNeedsFix, texts::kWorkUniqueness},
        {!report.RobotsOK, texts::kWorkRobots},
        {!report.SitemapOK && report.Sitemaps == SitemapReading::Read, texts::kWorkSitemap},
        {!ctx.list("external_urls").empty(), texts::kWorkExternal},
        {!ctx.statusURLs(404).empty(), texts::kWork404},
        {!ctx.statusURLs(301).empty() || !ctx.statusURLs(302).empty(), texts::kWorkRedirects},
        {ctx.titleDupes > 0, texts::kWorkTitles},
        {ctx.descDupes > 0 || ctx.noDesc > 0, texts::kWorkDescriptions},
        {ctx.speedNeedsFix, texts::kWorkSpeed},
    };
    // Conditions were evaluated when the table was built; a new kind of work needs just one more
    // row, placed where its line should appear.
    for (const auto& work : works) {
        if (work.needed) {
            out += work.line;
        }
    }
    return out;
}

std::string renderTemplateBlock(const reportTemplateContext& ctx, const TemplateBlock& block)
{
    const std::string& type = block.Type;
    // All five words lead to the same text, covering 404, 301 and 302 together.
    if (type == "301" || type == "302" || type == "404" || type == "status" || type == "redirects") {
        return renderHTTPStatusBlock(ctx);
    }
    if (type == "table" || type == "url_table" || type == "issue_table") {
        return renderTableBlock(ctx, block);
    }
    if (type == "images") {
        return renderImagesBlock(ctx, block);
    }
    if (type == "robots") {
        return renderRobotsBlock(ctx);
    }
    if (type == "sitemap") {
        return renderSitemapBlock(ctx);
    }
    if (type == "summary") {
        // Either the id or the table source is enough to turn a summary block into the list of
        // works.
        if (block.ID == "priority_work" || block.TableSource == "priority_work") {
            return renderPriorityWorkBlock(ctx);
        }
        return renderSummaryBlock(ctx);
    }
    if (type == "pagespeed") {
        return renderPageSpeedBlock(ctx);
    }
    if (type == "duplicates") {
        // Each half may be empty on its own; the title section comes first.
        return renderDuplicateTitleBlock(ctx) + renderDuplicateDescriptionBlock(ctx);
    }
    if (type == "page_break") {
        return renderPageBreakBlock(block);
    }
    if (type == "uniqueness") {
        return renderUniquenessBlock(ctx);
    }
    if (type == "issue_block") {
        return renderIssueBlock(ctx, block);
    }
    return renderStaticBlock(ctx, block);
}

} // namespace orv
