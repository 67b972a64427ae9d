/*
 * Turns an audit report and a block template into the report text. One pass over the pages and
 * issues builds a reportTemplateContext holding the grouped URLs, counters, flags and text
 * variables; the const queries on that context then decide whether a block shows and fill in its
 * placeholders. Building runs in a fixed order: page groups first, counters from those groups,
 * then variables from the counters. Rendering sorts the template's blocks, drops the disabled or
 * unmet ones and joins what the block renderer returns for the rest. The preview entry point feeds
 * the same path, putting default blocks or a sample report in place of unusable input.
 */
#include "reports/renderer.h"

#include "core/text.h"
#include "core/time_format.h"
#include "reports/block_renderers.h"
#include "reports/detail/report_texts.h"
#include "reports/template_store.h"
#include "store/dupe_table.h"
#include "store/page_kind.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <utility>

#include <locale.h>

namespace orv {

namespace {

// The marker brings its own newline, so whatever follows it starts on a fresh line.
constexpr std::string_view kPageBreakLine = "[[PAGE_BREAK]]\n";

// Compares characters directly, so the answer does not depend on the locale and is defined for
// negative char values, which std::isdigit does not accept.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// A decimal integer with an optional sign; anything else reads as 0, and a
// number out of range as the nearest 64-bit limit.
std::int64_t parseIntegerOrZero(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), isDigit)) {
        return 0;
    }
    constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // A negative number may reach one further than a positive one: 9223372036854775808 against
    // 9223372036854775807.
    const std::uint64_t limit = negative ? kMax + 1 : kMax;
    std::uint64_t magnitude = 0;
    for (char c : text) {
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so the product cannot wrap. With magnitude 922337203685477580
        // and digit 8, the positive limit gives (limit - 8) / 10 = 922337203685477579 and the
        // value clamps; the negative limit gives 922337203685477580 and the digit is still taken.
        if (magnitude > (limit - digit) / 10) {
            magnitude = limit;
            break;
        }
        magnitude = magnitude * 10 + digit;
    }
    if (negative) {
        // The magnitude of the minimum has no positive 64-bit counterpart, so it is returned
        // directly instead of being cast and negated.
        return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    return static_cast<std::int64_t>(magnitude);
}

// A decimal floating-point number with an optional sign, read the same in every
// locale; anything else reads as 0, a number too large as an infinity.
double parseRealOrZero(std::string_view text)
{
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    // One sign is already gone, and from_chars would take a "-" itself; without this check "+-5"
    // would read as -5.
    if (text.empty() || text.front() == '+' || text.front() == '-') {
        return 0;
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Stopping before the end means trailing text, as in "50%", or no number at all; both read as
    // 0.
    if (end != text.data() + text.size()) {
        return 0;
    }
    if (error == std::errc::result_out_of_range) {
        // The syntax is known to be good; the C library tells an overflow
        // (infinity) from an underflow (zero or a subnormal) in the C locale.
        static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", locale_t{});
        // strtod_l needs a terminated string, which a view does not promise.
        const std::string copy(text);
        value = ::strtod_l(copy.c_str(), nullptr, cLocale);
    }
    else if (error != std::errc{}) {
        return 0;
    }
    return negative ? -value : value;
}

// The text after `prefix` split at every ":" into exactly two parts.
bool splitTwo(std::string_view rest, std::string_view& first, std::string_view& second)
{
    // Exactly one colon is required: "high_count:3" splits, while "high_count" and "a:b:c" are
    // refused with both outputs left untouched.
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos || rest.find(':', colon + 1) != std::string_view::npos) {
        return false;
    }
    first = rest.substr(0, colon);
    second = rest.substr(colon + 1);
    return true;
}

// substr shortens to the available text, so a text shorter than the prefix compares unequal
// instead of reading past its end.
bool startsWith(std::string_view text, std::string_view prefix)
{
    return text.substr(0, prefix.size()) == prefix;
}

// The lookups return references, so a miss needs an empty list that outlives the call; a local one
// would dangle.
const std::vector<std::string>& emptyList()
{
    static const std::vector<std::string> empty;
    return empty;
}

// Adds up the Count stored in each matching issue, not the number of issues: two "canonical_"
// issues with counts 3 and 4 give 7.
std::int64_t sumCountsByPrefix(const std::vector<IssueRecord>& issues, std::string_view prefix)
{
    std::int64_t sum = 0;
    for (const auto& issue : issues) {
        if (startsWith(issue.Code, prefix)) {
            sum += issue.Count;
        }
    }
    return sum;
}

// Reads errGroups, descDupes and noDesc, so those must be final before the call. Names set here
// overwrite equal names left by the severity tally.
void fillCounters(reportTemplateContext& ctx)
{
    const auto& issues = ctx.report.Issues;
    auto& counts = ctx.counts;
    counts["issue_count"] = static_cast<std::int64_t>(issues.size());
    std::int64_t broken = 0;
    for (const auto& [status, urls] : ctx.errGroups) {
        // The groups start at status 300; redirects are left out of the broken links.
        if (status >= 400) {
            broken += static_cast<std::int64_t>(urls.size());
        }
    }
    counts["broken_links_count"] = broken;
    // Takes just these three statuses: a page answering 500 raises the broken count but not this
    // one.
    counts["http_status_issue_count"] =
        static_cast<std::int64_t>(ctx.statusURLs(404).size() + ctx.statusURLs(301).size() + ctx.statusURLs(302).size());
    std::int64_t chains = 0;
    for (const auto& issue : issues) {
        if (issue.Code == "redirect_redirect_chain") {
            chains = issue.Count;
            // The first issue with this code supplies the number; later ones are not added.
            break;
        }
    }
    counts["redirect_chains_count"] = chains;
    counts["canonical_issues_count"] = sumCountsByPrefix(issues, "canonical_");
    counts["hreflang_issues_count"] = sumCountsByPrefix(issues, "hreflang_");
    counts["sitemap_issues_count"] = sumCountsByPrefix(issues, "sitemap_");
    counts["description_problem_count"] = ctx.descDupes + ctx.noDesc;
}

// Expects `base` without its final slash, since each URL is made by appending to it. Must run
// after fillCounters, because the numeric variables are copies of the counters at that moment.
void fillVariables(reportTemplateContext& ctx, const std::string& base)
{
    const SiteInfo& site = ctx.report.SiteInfo;
    auto& vars = ctx.vars;
    vars["site_url"] = base + "/";
    const std::string_view analysisDate = trimSpace(site.AnalysisDate);
    vars["audit_date"] =
        analysisDate.empty() ? dayMonthYear(std::chrono::system_clock::now()) : std::string(analysisDate);
    vars["site_title"] = site.Title;
    for (const char* name :
         {"issue_count", "critical_count", "high_count", "broken_links_count", "redirect_chains_count",
          "canonical_issues_count", "hreflang_issues_count", "sitemap_issues_count"}) {
        // Goes through count(), so a severity no issue has prints as "0" instead of leaving its
        // placeholder unresolved.
        vars[name] = std::to_string(ctx.count(name));
    }
    vars["pagespeed_mobile"] = std::to_string(site.PSMobilePerformance);
    vars["pagespeed_desktop"] = std::to_string(site.PSPerformance);
    vars["unique_percent"] = fixedDecimal(site.UniquePercent, 1);
    vars["robots_url"] = base + "/robots.txt";
    vars["sitemap_url"] = base + "/sitemap.xml";
}

// A score of 0 does not ask for a fix, and neither does 90 or more; 1 and 89 are the outermost
// scores that do.
bool needsSpeedFix(std::int64_t score)
{
    return score >= 1 && score <= 89;
}

} // namespace

// Keeps values carried by at least two pages. The total counts pages, not groups: groups of 3 and
// 2 pages give 5.
DuplicateGroups duplicateGroups(const std::map<std::string, std::vector<std::string>>& values)
{
    DuplicateGroups out;
    for (const auto& [key, urls] : values) { // byte order of the keys
        if (urls.size() > 1) {
            out.groups.push_back({key, urls});
            out.total += static_cast<std::int64_t>(urls.size());
        }
    }
    // Largest groups come first; stability keeps equal sizes in the key order of the map, so the
    // output is repeatable.
    std::stable_sort(out.groups.begin(), out.groups.end(),
                     [](const duplicateGroup& a, const duplicateGroup& b) { return a.urls.size() > b.urls.size(); });
    return out;
}

// Collects URLs in issue order and passes them through uniqueStrings, as one page can appear under
// several issues of a family.
std::vector<std::string> issueURLsByPrefix(const std::vector<IssueRecord>& issues, std::string_view prefix)
{
    std::vector<std::string> urls;
    for (const auto& issue : issues) {
        if (startsWith(issue.Code, prefix)) {
            urls.insert(urls.end(), issue.URLs.begin(), issue.URLs.end());
        }
    }
    return uniqueStrings(urls);
}

std::int64_t reportTemplateContext::count(std::string_view name) const
{
    const auto it = counts.find(name);
    return it == counts.end() ? 0 : it->second;
}

const std::vector<std::string>& reportTemplateContext::list(std::string_view name) const
{
    const auto it = lists.find(name);
    return it == lists.end() ? emptyList() : it->second;
}

std::string reportTemplateContext::var(std::string_view name) const
{
    const auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
}

// The pointer leads into this context's own report and is null for an unknown code. It must not be
// used after the context is gone or its issue list changes.
const IssueRecord* reportTemplateContext::issueByCode(std::string_view code) const
{
    const auto it = issuesByCode.find(code);
    return it == issuesByCode.end() ? nullptr : &report.Issues[it->second];
}

const std::vector<std::string>& reportTemplateContext::statusURLs(std::int64_t status) const
{
    const auto it = errGroups.find(status);
    return it == errGroups.end() ? emptyList() : it->second;
}

// Answers the three special names from report facts first, then tries the name as a full code, and
// last as a family: "canonical" matches any code starting with "canonical_".
bool reportTemplateContext::issueExists(std::string_view name) const
{
    name = trimSpace(name);
    if (name == "robots") {
        return !report.RobotsOK;
    }
    if (name == "sitemap") {
        // Also for a sitemap the crawl did not read: the sitemap block then says
        // it was not checked, which is the audit's word on it.
        return !report.SitemapOK;
    }
    if (name == "pagespeed") {
        return speedNeedsFix || std::any_of(report.Issues.begin(), report.Issues.end(), [](const IssueRecord& issue) {
                   return startsWith(issue.Code, "pagespeed_");
               });
    }
    if (issuesByCode.find(name) != issuesByCode.end()) {
        return true;
    }
    // The underscore ends the family name, so "site" does not match a code that starts with
    // "sitemap_".
    const std::string family = std::string(name) + "_";
    return std::any_of(report.Issues.begin(), report.Issues.end(),
                       [&](const IssueRecord& issue) { return startsWith(issue.Code, family); });
}

// An empty condition shows the block, whereas an unknown or malformed one hides it.
bool reportTemplateContext::showBlock(std::string_view condition) const
{
    condition = trimSpace(condition);
    if (condition.empty() || condition == "always") {
        return true;
    }
    constexpr std::string_view kIssueExists = "issue_exists:";
    constexpr std::string_view kCountGreater = "count_gt:";
    constexpr std::string_view kScoreLess = "score_lt:";
    constexpr std::string_view kListNotEmpty = "list_not_empty:";
    if (startsWith(condition, kIssueExists)) {
        return issueExists(condition.substr(kIssueExists.size()));
    }
    std::string_view name;
    std::string_view number;
    if (startsWith(condition, kCountGreater)) {
        // The comparison is strict: "count_gt:broken_links_count:0" shows the block from the first
        // broken link on. An unknown counter counts as 0.
        return splitTwo(condition.substr(kCountGreater.size()), name, number) &&
               count(name) > parseIntegerOrZero(number);
    }
    if (startsWith(condition, kScoreLess)) {
        if (!splitTwo(condition.substr(kScoreLess.size()), name, number)) {
            return false;
        }
        const double value = parseRealOrZero(var(name));
        // A variable that is missing, not numeric or 0 hides the block, so an absent score is not
        // taken for a low one. With pagespeed_mobile at 56, a bound of 90 shows the block and a
        // bound of 50 hides it.
        return value > 0 && value < parseRealOrZero(number);
    }
    if (startsWith(condition, kListNotEmpty)) {
        return !list(condition.substr(kListNotEmpty.size())).empty();
    }
    return false;
}

// Works in one pass: inserted values are not searched for placeholders again. Unknown names stay
// in the text as written, and so does everything after a "{{" that has no "}}".
std::string reportTemplateContext::replaceVars(std::string_view text) const
{
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t open = text.find("{{", i);
        if (open == std::string_view::npos) {
            break;
        }
        const std::size_t close = text.find("}}", open + 2);
        if (close == std::string_view::npos) {
            break;
        }
        out.append(text, i, open - i);
        const auto it = vars.find(text.substr(open + 2, close - open - 2));
        if (it != vars.end()) {
            out += it->second;
            i = close + 2;
        }
        else {
            // In "{{{site_url}}" the first try looks up "{site_url" and fails; one brace is copied
            // and the next try finds "{{site_url}}".
            out += text[open]; // the next "{{" may begin at the second brace
            i = open + 1;
        }
    }
    out.append(text, i, std::string_view::npos);
    return out;
}

// Takes the report over, so the context owns everything its lookups refer to. The groups are
// filled before the totals, and both before fillCounters and fillVariables.
reportTemplateContext newReportTemplateContext(AuditReport report)
{
    reportTemplateContext ctx;
    ctx.report = std::move(report);
    // The parameter has been moved from; everything below must read the report through this
    // reference.
    const AuditReport& r = ctx.report;

    std::string base(withoutTrailing(trimSpace(r.SiteURL), '/'));
    if (base.empty()) {
        base = kPlaceholderSiteURL;
    }

    for (std::size_t i = 0; i < r.Issues.size(); ++i) {
        // Stores a position rather than a pointer, which stays right when the context is copied or
        // moved. For a repeated code the last issue wins.
        ctx.issuesByCode.insert_or_assign(r.Issues[i].Code, i);
        ++ctx.counts[r.Issues[i].Severity + "_count"];
    }

    for (const PageRow& row : r.Rows) {
        const PageResult& page = *row;
        const std::string_view title = trimSpace(page.Title);
        const std::string_view desc = trimSpace(page.Desc);
        const bool contentPage = isPage(page);
        if (contentPage && desc.empty()) {
            ctx.noDescURLs.push_back(page.URL);
        }
        // Stands before the content check so that error and redirect pages are grouped even when
        // they are not content pages.
        if (page.Status >= 300) {
            ctx.errGroups[page.Status].push_back(page.URL);
        }
        if (!contentPage) {
            continue; // an error body or a download has no title of the site's own
        }
        if (!title.empty()) {
            ctx.titleMap[std::string(title)].push_back(page.URL);
        }
        if (!desc.empty()) {
            ctx.descMap[std::string(desc)].push_back(page.URL);
        }
    }

    auto& external = ctx.lists["external_urls"];
    external.reserve(r.External.size());
    for (const PageRow& page : r.External) {
        external.push_back(page->URL);
    }

    ctx.noDesc = static_cast<std::int64_t>(ctx.noDescURLs.size());
    ctx.titleDupes = duplicateGroups(ctx.titleMap).total;
    ctx.descDupes = duplicateGroups(ctx.descMap).total;
    const SiteInfo& site = r.SiteInfo;
    // An unchecked percentage is ignored, whatever its value; a checked one of exactly 90 passes.
    ctx.uniquenessNeedsFix = site.UniqueChecked && site.UniquePercent < 90;
    ctx.mobileSpeedNeedsFix = needsSpeedFix(site.PSMobilePerformance);
    ctx.desktopSpeedNeedsFix = needsSpeedFix(site.PSPerformance);
    ctx.speedHasError = !trimSpace(site.PSError).empty();
    // A recorded measurement error alone is enough to make the speed block show, even with good
    // scores.
    ctx.speedNeedsFix = ctx.mobileSpeedNeedsFix || ctx.desktopSpeedNeedsFix || ctx.speedHasError;

    auto& codes = ctx.lists["issues"];
    codes.reserve(r.Issues.size());
    for (const auto& issue : r.Issues) {
        codes.push_back(issue.Code);
    }
    ctx.lists["hreflang_issues"] = issueURLsByPrefix(r.Issues, "hreflang_");

    fillCounters(ctx);
    fillVariables(ctx, base);
    return ctx;
}

// A template without an ID is treated as none at all, and the default blocks are used. Sorting
// works on a copy, so the caller's template keeps its order.
std::string renderAuditTemplate(const AuditTemplate& tpl, AuditReport report)
{
    std::vector<TemplateBlock> blocks = tpl.ID.empty() ? defaultTechnicalAuditTemplate().Blocks : tpl.Blocks;
    const reportTemplateContext ctx = newReportTemplateContext(std::move(report));
    std::stable_sort(blocks.begin(), blocks.end(), [](const TemplateBlock& a, const TemplateBlock& b) {
        if (a.SortOrder != b.SortOrder) {
            return a.SortOrder < b.SortOrder;
        }
        // The ID settles equal sort orders, so the result does not depend on how the blocks were
        // stored.
        return a.ID < b.ID;
    });
    std::string text;
    for (const TemplateBlock& block : blocks) {
        // Skipped before the page breaks are written, so a hidden block leaves no stray break
        // behind.
        if (!block.Enabled || !ctx.showBlock(block.ShowWhen)) {
            continue;
        }
        if (block.PageBreakBefore) {
            text += kPageBreakLine;
        }
        text += renderTemplateBlock(ctx, block);
        if (block.PageBreakAfter) {
            text += kPageBreakLine;
        }
    }
    return text;
}

std::string buildReportText(AuditReport report)
{
    return renderAuditTemplate(activeAuditTemplate(), std::move(report));
}

// Its figures lie inside the ranges that need fixing: 75 percent is under 90, and the scores 69
// and 56 are under 90, so conditional speed blocks appear in a preview.
AuditReport samplePreviewReport()
{
    AuditReport report;
    report.SiteURL = kPlaceholderSiteURL;
    report.SiteInfo.BaseURL = kPlaceholderSiteURL;
    report.SiteInfo.UniqueChecked = true;
    report.SiteInfo.UniquePercent = 75.0;
    report.SiteInfo.PSPerformance = 69;
    report.SiteInfo.PSMobilePerformance = 56;
    PageResult home;
    home.URL = std::string(kPlaceholderSiteURL) + "/";
    home.Status = 200;
    home.Title = report_texts::kSampleTitle;
    home.Desc = report_texts::kSampleDescription;
    home.H1 = report_texts::kSampleTitle;
    report.Rows.push_back(std::make_shared<const PageResult>(std::move(home)));
    return report;
}

// A template that carries an ID takes precedence over `id`; the store is asked only when it has
// none, and a failed lookup is returned as the error. An invalid template does not fail but gives
// way to the default.
Result<std::string> renderTemplatePreview(AuditTemplate tpl, std::string_view id, AuditReport report)
{
    if (tpl.ID.empty() && !id.empty()) {
        Result<StoredTemplate> stored = getAuditTemplate(id);
        if (!stored) {
            return stored.error();
        }
        tpl = std::move(stored->tpl);
    }
    if (!validAuditTemplate(tpl)) {
        tpl = defaultTechnicalAuditTemplate();
    }
    // Rows alone decide: a report with no pages is replaced whole, along with any site facts or
    // issues it held.
    if (report.Rows.empty()) {
        report = samplePreviewReport();
    }
    return renderAuditTemplate(tpl, std::move(report));
}

} // namespace orv
