/*
 * Writes an audit record as plain Russian report text, using the headings and whole-line markers
 * that reports/docx.cpp turns into Word formatting. buildFullReportText moves the record into a
 * template context, writes the summary and then runs the section writers in a fixed order, all
 * appending to one string. Most writers return before their heading when they have nothing to
 * show; the robots and sitemap sections always appear. Values are filled in by appendPattern, and
 * codes are turned into Russian by lookup tables that fall back on the code's own text.
 */
#include "reports/full_report.h"

#include "core/text.h"
#include "core/time_format.h"
#include "reports/block_renderers.h"
#include "reports/renderer.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <initializer_list>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace orv {

namespace {

// One value for a text pattern: an integer for "%d", a text for "%s", a
// number for "%.1f".
class PatternArg {
public:
    // Takes integers of any width and signedness, so counts from size() need no cast at the call.
    // As an exact match it also wins over the conversion to double, which would make the value
    // fail under "%d".
    template <class T>
    requires std::is_integral_v<T> PatternArg(T value)
        : kind_(Kind::Integer), integer_(static_cast<std::int64_t>(value))
    {
    }
    PatternArg(double value) : kind_(Kind::Real), real_(value) {}
    // Keeps a view and not a copy. Temporaries such as a returned std::string are fine inside an
    // appendPattern call, as they live until the end of that statement; a stored PatternArg could
    // outlive its text.
    PatternArg(std::string_view value) : kind_(Kind::Text), text_(value) {}
    // This overload and the next are needed because implicit initialisation allows just one
    // user-defined conversion, and going through string_view first would take two.
    PatternArg(const std::string& value) : kind_(Kind::Text), text_(value) {}
    PatternArg(const char* value) : kind_(Kind::Text), text_(value) {}

    std::int64_t integer() const
    {
        expect(Kind::Integer);
        return integer_;
    }
    double real() const
    {
        expect(Kind::Real);
        return real_;
    }
    std::string_view text() const
    {
        expect(Kind::Text);
        return text_;
    }

private:
    enum class Kind { Integer, Real, Text };
    // A mismatch between pattern and argument is a programming error and throws, where printf
    // would have undefined behaviour. There is no conversion: an integer under "%.1f" throws as
    // well.
    void expect(Kind kind) const
    {
        if (kind != kind_) {
            throw std::logic_error("report pattern: argument of the wrong kind");
        }
    }
    Kind kind_;
    std::int64_t integer_ = 0;
    double real_ = 0;
    std::string_view text_;
};

// Appends a pattern of the report's texts: "%d", "%s" and "%.1f" take the
// next argument in turn, "%%" is a percent sign. Texts go in whole, without a
// C string's limits.
void appendPattern(std::string& out, std::string_view pattern, std::initializer_list<PatternArg> args = {})
{
    auto next = args.begin();
    // Hands out the arguments strictly from left to right. Too few throw; surplus ones are
    // ignored.
    const auto take = [&]() -> const PatternArg& {
        if (next == args.end()) {
            throw std::logic_error("report pattern: too few arguments");
        }
        return *next++;
    };
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const std::string_view rest = pattern.substr(i);
        // Tested first, so "%%d" gives a literal "%d" and uses no argument. The increment here
        // plus the loop's own skip the two characters.
        if (rest.starts_with("%%")) {
            out += '%';
            ++i;
        }
        else if (rest.starts_with("%d")) {
            out += std::to_string(take().integer());
            ++i;
        }
        else if (rest.starts_with("%s")) {
            // The inserted text isn't scanned again, so a percent sign in a URL or title stays as
            // it is.
            out += take().text();
            ++i;
        }
        else if (rest.starts_with("%.1f")) {
            out += printfText("%.1f", take().real());
            // Three here and one from the loop skip the four characters of "%.1f".
            i += 3;
        }
        else {
            // Everything else is copied byte by byte, including a percent sign that starts none of
            // the known forms. UTF-8 text passes through unchanged.
            out += pattern[i];
        }
    }
}

// The headings are matched byte for byte against kHeadings in reports/docx.cpp. A wording changed
// only here would come out as body text in the Word document, and would no longer end a bullet
// list.
constexpr std::string_view kRobotsHeading = "Индексация сайта - robots.txt";
constexpr std::string_view kSitemapHeading = "Индексация сайта - sitemap.xml";
constexpr std::string_view kPageSpeedHeading = "Оптимизация сайта по скорости загрузки";
constexpr std::string_view kUniquenessHeading = "Контент сайта";
constexpr std::string_view kDuplicateTitlesHeading = "Все дублированные title";
constexpr std::string_view kDuplicateDescriptionsHeading = "Все дублированные description";
constexpr std::string_view kMissingDescriptionHeading = "Страницы без description";
constexpr std::string_view kImageAltHeading = "Изображения без alt";
constexpr std::string_view kExternalURLsHeading = "Исходящие ссылки с домена";
constexpr std::string_view kRedirectIssuesHeading = "Проблемы редиректов";
constexpr std::string_view kCanonicalIssuesHeading = "Проблемы canonical";
constexpr std::string_view kHreflangIssuesHeading = "Проблемы hreflang";
constexpr std::string_view kIssuesLibraryHeading = "Полная библиотека проблем";

// A heading with the test that picks its pages. Plain function pointers are enough, since the
// tests capture nothing, and they let the table be constexpr.
struct StatusGroup {
    std::string_view heading;
    bool (*test)(std::int64_t status);
};

// The tests don't overlap, so a page appears under at most one heading. The 5xx test has no upper
// bound, and the last group leaves out 301 and 302, which have their own. Statuses such as 200 or
// 403 fall into no group.
constexpr std::array<StatusGroup, 6> kStatusGroups{{
    {"Страницы без ответа HTTP 0", [](std::int64_t status) { return status == 0; }},
    {"Страницы с 404 ошибкой", [](std::int64_t status) { return status == 404; }},
    {"Страницы с 5xx ошибкой", [](std::int64_t status) { return status >= 500; }},
    {"Страницы с 301 редиректом", [](std::int64_t status) { return status == 301; }},
    {"Страницы с 302 редиректом", [](std::int64_t status) { return status == 302; }},
    {"Другие 3xx редиректы",
     [](std::int64_t status) { return status >= 300 && status <= 399 && status != 301 && status != 302; }},
}};

using Label = std::pair<std::string_view, std::string_view>;

// Keys are lower case because severityRU lowers its input before the lookup; a key with a capital
// letter would never match. The same holds for the source labels below.
constexpr std::array<Label, 5> kSeverityLabels{{
    {"critical", "Критично"},
    {"high", "Высокая"},
    {"medium", "Средняя"},
    {"low", "Низкая"},
    {"info", "Инфо"},
}};

constexpr std::array<Label, 7> kSourceLabels{{
    {"crawl", "Краул"},
    {"content", "Контент"},
    {"sitemap", "Sitemap"},
    {"redirect", "Редиректы"},
    {"security", "Безопасность"},
    {"canonical", "Canonical"},
    {"pagespeed", "PageSpeed"},
}};

// Keys are compared exactly as given, without trimming or a change of case.
constexpr std::array<Label, 8> kSitemapIssueLabels{{
    {"sitemap_url_non_200", "URL из sitemap возвращает не 200"},
    {"duplicate_sitemap_url", "URL дублируется в sitemap"},
    {"sitemap_url_redirects", "URL из sitemap редиректит"},
    {"sitemap_url_no_response", "URL из sitemap не вернул корректный HTTP-ответ"},
    {"sitemap_url_not_crawled", "URL есть в sitemap, но не был просканирован"},
    {"sitemap_url_non_indexable", "URL из sitemap не индексируемый"},
    {"crawled_url_not_in_sitemap", "просканированный URL отсутствует в sitemap"},
    {"sitemap_url_canonicalizes_elsewhere", "URL из sitemap canonical ведёт на другой адрес"},
}};

// Unlike severities and sources, titles are matched with their capitals: "Missing H1" is
// translated, "missing h1" is not.
constexpr std::array<Label, 11> kIssueTitleLabels{{
    {"HTTP 4xx", "Ошибки 4xx"},
    {"HTTP 5xx", "Ошибки 5xx"},
    {"No Response", "Нет ответа HTTP"},
    {"Missing Title", "Отсутствует Title"},
    {"Missing H1", "Отсутствует H1"},
    {"Missing Description", "Отсутствует Description"},
    {"Duplicate Title", "Дубли Title"},
    {"Duplicate Description", "Дубли Description"},
    {"Duplicate Body Text", "Дубли основного текста"},
    {"Low Mobile PageSpeed", "Низкая скорость Mobile"},
    {"Low Desktop PageSpeed", "Низкая скорость Desktop"},
}};

// Returns a pointer into the table, or null when the key is absent. The result stays valid after
// the key is gone, so callers may pass a temporary string as the key.
template <std::size_t N> const std::string_view* findLabel(const std::array<Label, N>& labels, std::string_view key)
{
    for (const auto& [from, to] : labels) {
        if (from == key) {
            return &to;
        }
    }
    return nullptr;
}

std::string underscoresAsSpaces(std::string_view text)
{
    std::string out(text);
    std::replace(out.begin(), out.end(), '_', ' ');
    return out;
}

void appendHeading(std::string& out, std::string_view heading)
{
    out += heading;
    out += '\n';
}

// Writes a whole line such as "[[PAGESPEED_SCORES:45|90|88|100]]". The argument order fixes which
// caption each number gets in the Word table.
void appendScoreMarker(std::string& out, std::int64_t performance, std::int64_t accessibility,
                       std::int64_t bestPractices, std::int64_t seo)
{
    out += "[[PAGESPEED_SCORES:";
    appendPattern(out, "%d|%d|%d|%d", {performance, accessibility, bestPractices, seo});
    out += "]]\n";
}

// " (HTTP %d -> %d)" when either status is known.
void appendStatusPair(std::string& out, std::int64_t from, std::int64_t to)
{
    // One known status is enough, and the unknown one is then shown as 0: from 301 to 0 gives "
    // (HTTP 301 -> 0)".
    if (from != 0 || to != 0) {
        appendPattern(out, " (HTTP %d -> %d)", {from, to});
    }
}

} // namespace

// The stored date is used as written, only trimmed. Without one the current day is taken, so the
// same record can give a different text on another day.
std::string fullAuditDate(const SiteInfo& site)
{
    const std::string_view date = trimSpace(site.AnalysisDate);
    if (!date.empty()) {
        return std::string(date);
    }
    return dayMonthYear(std::chrono::system_clock::now());
}

// The list of URLs wins whenever it has entries; the stored count serves records whose list is
// empty.
std::int64_t sitemapURLCount(const AuditReport& report)
{
    if (!report.SitemapURLs.empty()) {
        return static_cast<std::int64_t>(report.SitemapURLs.size());
    }
    return report.SiteInfo.SitemapCount;
}

void appendFullRobotsSection(std::string& out, const AuditReport& report)
{
    appendHeading(out, kRobotsHeading);
    // Both flags are needed for the short answer. It returns before the issue list, so issues in a
    // record marked as fine aren't printed.
    if (report.RobotsExists && report.RobotsOK) {
        out += "robots.txt найден, критичных проблем не обнаружено.\n\n";
        return;
    }
    out += report.RobotsExists ? "Файл robots.txt найден, но требует проверки.\n" : "Файл robots.txt не найден.\n";
    for (const auto& issue : report.RobotsIssues) {
        if (!isBlank(issue)) {
            out += issue;
            out += '\n';
        }
    }
    out += '\n';
}

void appendFullSitemapSection(std::string& out, const AuditReport& report)
{
    appendHeading(out, kSitemapHeading);
    // A sitemap that was not checked gets its reason and nothing more, so that no count or verdict
    // is given about it.
    if (const std::string_view unread = sitemapNotCheckedText(report.Sitemaps); !unread.empty()) {
        out += "Sitemap.xml: ";
        out += unread;
        out += "\n\n";
        return;
    }
    if (const std::int64_t count = sitemapURLCount(report); count > 0) {
        appendPattern(out, "В sitemap найдено URL: %d.\n", {count});
    }
    // Three outcomes: not OK gives the warning and then any issues; OK without issues ends here;
    // OK with issues goes straight to the list.
    if (!report.SitemapOK) {
        out += "Файл sitemap.xml не найден, пустой, устарел или не был корректно обработан.\n";
    }
    else if (report.SitemapIssues.empty()) {
        out += "Проблем sitemap не обнаружено.\n\n";
        return;
    }
    if (!report.SitemapIssues.empty()) {
        appendPattern(out, "Проблемы sitemap: %d.\n\n", {report.SitemapIssues.size()});
        for (const auto& issue : report.SitemapIssues) {
            // Built apart so that the status vanishes whole when it is 0. A line reads "URL HTTP
            // 404 — label" with a status and "URL — label" without.
            std::string status;
            if (issue.Status != 0) {
                appendPattern(status, " HTTP %d", {issue.Status});
            }
            appendPattern(out, "%s%s — %s", {issue.URL, status, sitemapIssueLabel(issue.Issue)});
            if (!isBlank(issue.Detail)) {
                out += ". ";
                out += issue.Detail;
            }
            out += '\n';
        }
    }
    out += '\n';
}

// Lines come in a fixed order: status, error, mobile scores, desktop scores, metrics, screenshots.
// The scores and screenshots are markers that reports/docx.cpp turns into tables and pictures.
void appendFullPageSpeedSection(std::string& out, const AuditReport& report)
{
    const SiteInfo& site = report.SiteInfo;
    const std::string_view status = trimSpace(site.PSStatus);
    const std::string_view error = trimSpace(site.PSError);
    // Only a performance score, a status or an error opens the section; the other scores, the
    // metrics and the screenshots don't open it by themselves.
    if (site.PSMobilePerformance <= 0 && site.PSPerformance <= 0 && status.empty() && error.empty()) {
        return;
    }
    appendHeading(out, kPageSpeedHeading);
    if (!status.empty()) {
        out += "Статус PageSpeed: ";
        out += status;
        out += '\n';
    }
    if (!error.empty()) {
        out += "Ошибка PageSpeed: ";
        out += error;
        out += '\n';
    }
    // One positive score is enough to print all four, so a missing one shows as 0.
    if (site.PSMobilePerformance > 0 || site.PSMobileAccessibility > 0 || site.PSMobileBestPractices > 0 ||
        site.PSMobileSEO > 0) {
        out += "Mobile:\n";
        appendScoreMarker(out, site.PSMobilePerformance, site.PSMobileAccessibility, site.PSMobileBestPractices,
                          site.PSMobileSEO);
    }
    if (site.PSPerformance > 0 || site.PSAccessibility > 0 || site.PSBestPractices > 0 || site.PSSEO > 0) {
        out += "Desktop:";
        out += '\n';
        appendScoreMarker(out, site.PSPerformance, site.PSAccessibility, site.PSBestPractices, site.PSSEO);
    }
    // Pointers keep the strings from being copied. They point into the caller's report, which
    // outlives this local table.
    const std::array<std::pair<std::string_view, const std::string*>, 6> metrics{{
        {"LCP", &site.PSLCP},
        {"FCP", &site.PSFCP},
        {"CLS", &site.PSCLS},
        {"TBT", &site.PSTBT},
        {"TTFB", &site.PSTTFB},
        {"Speed Index", &site.PSSI},
    }};
    for (const auto& [name, value] : metrics) {
        if (!isBlank(*value)) {
            out += name;
            out += ": ";
            out += *value;
            out += '\n';
        }
    }
    // The mobile picture comes first, like the mobile scores. The marker has to fill its line,
    // hence the trimmed data and the newline right after the brackets.
    for (const std::string* screenshot : {&site.ScreenshotMobile, &site.Screenshot}) {
        const std::string_view data = trimSpace(*screenshot);
        if (!data.empty()) {
            out += "[[IMAGE_DATA:";
            out += data;
            out += "]]\n";
        }
    }
    out += '\n';
}

void appendFullUniquenessSection(std::string& out, const AuditReport& report)
{
    const SiteInfo& site = report.SiteInfo;
    const std::string_view error = trimSpace(site.UniqueError);
    // An error alone is enough for a section. After a check that also left an error, both the
    // percentage and the error are printed.
    if (!site.UniqueChecked && error.empty()) {
        return;
    }
    appendHeading(out, kUniquenessHeading);
    if (site.UniqueChecked) {
        // The doubled percent sign prints one: 87.5 gives "87.5%". The value must be floating
        // point, as an integer would throw here.
        appendPattern(out, "Уникальность текста: %.1f%%", {site.UniquePercent});
        if (const std::string_view provider = trimSpace(site.UniqueProvider); !provider.empty()) {
            out += " (";
            out += provider;
            out += ")";
        }
        out += ".\n";
    }
    if (!error.empty()) {
        out += "Ошибка проверки уникальности: ";
        out += error;
        out += '\n';
    }
    out += '\n';
}

// Makes two passes, one for the total above the list and one for the lines, so the test must give
// the same answer for a page both times.
void appendFullStatusSection(std::string& out, std::string_view heading, const PageRows& pages,
                             const std::function<bool(const PageResult&)>& test)
{
    const auto count = std::count_if(pages.begin(), pages.end(), [&](const PageRow& page) { return test(*page); });
    if (count == 0) {
        return;
    }
    appendHeading(out, heading);
    appendPattern(out, "Всего URL: %d.\n\n", {count});
    for (const auto& page : pages) {
        if (test(*page)) {
            out += fullPageLine(*page);
            out += '\n';
        }
    }
    out += '\n';
}

// The total counts URLs and the second number counts groups, so values shared by 3 and 2 pages are
// reported as 5 URLs in 2 groups if duplicateGroups counts them that way.
void appendFullDuplicateSection(std::string& out, std::string_view heading, const ValueURLs& values)
{
    const DuplicateGroups duplicates = duplicateGroups(values);
    if (duplicates.total == 0) {
        return;
    }
    appendHeading(out, heading);
    appendPattern(out, "Всего URL в дублях: %d. Групп дублей: %d.\n\n", {duplicates.total, duplicates.groups.size()});
    for (const auto& group : duplicates.groups) {
        out += "Значение: ";
        out += trimSpace(group.key);
        out += '\n';
        for (const auto& url : group.urls) {
            out += url;
            out += '\n';
        }
        // Each group brings its own blank line, so none is added after the loop.
        out += '\n';
    }
}

void appendFullMissingDescriptionSection(std::string& out, const std::vector<std::string>& urls)
{
    if (urls.empty()) {
        return;
    }
    appendHeading(out, kMissingDescriptionHeading);
    appendPattern(out, "Всего URL: %d.\n\n", {urls.size()});
    for (const auto& url : urls) {
        out += url;
        out += '\n';
    }
    out += '\n';
}

void appendFullImageAltSection(std::string& out, const PageRows& pages)
{
    // Counts pages, not pictures: two pages with 5 and 1 such pictures give a total of 2, and the
    // lines carry the 5 and the 1.
    const auto count =
        std::count_if(pages.begin(), pages.end(), [](const PageRow& page) { return page->ImgNoAlt > 0; });
    if (count == 0) {
        return;
    }
    appendHeading(out, kImageAltHeading);
    appendPattern(out, "Страниц с изображениями без alt: %d.\n\n", {count});
    for (const auto& page : pages) {
        if (page->ImgNoAlt > 0) {
            appendPattern(out, "%s — %d изображений без alt\n", {page->URL, page->ImgNoAlt});
        }
    }
    out += '\n';
}

// Lists the external URLs with their fetched status in the same line format as the status
// sections.
void appendFullExternalURLsSection(std::string& out, const PageRows& pages)
{
    if (pages.empty()) {
        return;
    }
    appendHeading(out, kExternalURLsHeading);
    appendPattern(out, "Внешние URL: %d.\n\n", {pages.size()});
    for (const auto& page : pages) {
        out += fullPageLine(*page);
        out += '\n';
    }
    out += '\n';
}

void appendFullRedirectIssuesSection(std::string& out, const std::vector<RedirectIssue>& issues)
{
    if (issues.empty()) {
        return;
    }
    appendHeading(out, kRedirectIssuesHeading);
    appendPattern(out, "Всего проблем: %d.\n\n", {issues.size()});
    for (const auto& issue : issues) {
        // Optional pieces follow in a fixed order: final URL, status pair, chain, detail. The
        // separator belongs to the piece it introduces, so leaving one out leaves no stray
        // punctuation.
        appendPattern(out, "%s — %s", {issue.URL, issue.Issue.str()});
        if (!issue.FinalURL.empty()) {
            out += " -> ";
            out += issue.FinalURL;
        }
        appendStatusPair(out, issue.Status, issue.FinalStatus);
        if (!issue.Chain.empty()) {
            out += " Цепочка: ";
            // A chain of A, B and C is written as "A -> B -> C"; the arrow goes before every step
            // but the first.
            for (std::size_t i = 0; i < issue.Chain.size(); ++i) {
                if (i > 0) {
                    out += " -> ";
                }
                out += issue.Chain[i];
            }
        }
        if (!issue.Detail.empty()) {
            out += ". ";
            out += issue.Detail;
        }
        out += '\n';
    }
    out += '\n';
}

void appendFullCanonicalIssuesSection(std::string& out, const std::vector<CanonicalIssue>& issues)
{
    if (issues.empty()) {
        return;
    }
    appendHeading(out, kCanonicalIssuesHeading);
    appendPattern(out, "Всего проблем: %d.\n\n", {issues.size()});
    for (const auto& issue : issues) {
        appendPattern(out, "%s — %s", {issue.URL, issue.Issue.str()});
        if (!issue.CanonicalURL.empty()) {
            out += " -> ";
            out += issue.CanonicalURL;
        }
        // The first status is the page's own, the second that of its canonical URL. Nothing is
        // written when both are 0.
        appendStatusPair(out, issue.Status, issue.CanonicalStatus);
        if (!issue.Detail.empty()) {
            out += ". ";
            out += issue.Detail;
        }
        out += '\n';
    }
    out += '\n';
}

void appendFullHreflangIssuesSection(std::string& out, const std::vector<HreflangIssue>& issues)
{
    if (issues.empty()) {
        return;
    }
    appendHeading(out, kHreflangIssuesHeading);
    appendPattern(out, "Всего проблем: %d.\n\n", {issues.size()});
    for (const auto& issue : issues) {
        appendPattern(out, "%s — %s", {issue.URL, issue.Issue.str()});
        if (!issue.HreflangURL.empty()) {
            out += " -> ";
            out += issue.HreflangURL;
        }
        // The language code goes in brackets between the target and the statuses, so it stays
        // apart from the URL.
        if (!issue.Lang.empty()) {
            out += " [";
            out += issue.Lang;
            out += "]";
        }
        appendStatusPair(out, issue.Status, issue.TargetStatus);
        if (!issue.Detail.empty()) {
            out += ". ";
            out += issue.Detail;
        }
        out += '\n';
    }
    out += '\n';
}

void appendFullIssuesLibrarySection(std::string& out, const std::vector<IssueRecord>& issues)
{
    if (issues.empty()) {
        return;
    }
    appendHeading(out, kIssuesLibraryHeading);
    appendPattern(out, "Всего групп проблем: %d.\n\n", {issues.size()});
    for (const auto& issue : issues) {
        std::string title = issueTitleRU(issue.Title);
        // The code stands in when the record has no title, and goes through the same translation.
        if (title.empty()) {
            title = issueTitleRU(issue.Code);
        }
        appendPattern(out, "%s — %s — %d URL — %s\n",
                      {severityRU(issue.Severity), title, issue.Count, sourceRU(issue.Source)});
        if (const std::string_view description = trimSpace(issue.Description); !description.empty()) {
            out += "Описание: ";
            out += description;
            out += '\n';
        }
        if (const std::string_view fix = trimSpace(issue.HowToFix); !fix.empty()) {
            out += "Что исправить: ";
            out += fix;
            out += '\n';
        }
        // The stored count can exceed the URLs kept with the record. With a count of 120 and 50
        // URLs, the line says that 50 of 120 are listed. The cast keeps the comparison signed.
        if (static_cast<std::int64_t>(issue.URLs.size()) < issue.Count) {
            appendPattern(out, "URL в группе: %d, в отчёте перечислено: %d.\n", {issue.Count, issue.URLs.size()});
        }
        for (const auto& url : issue.URLs) {
            out += url;
            out += '\n';
        }
        out += '\n';
    }
}

// Builds a context for this one block. Callers that already hold a context should use the overload
// below and save that work.
void appendFullPriorityWorkSection(std::string& out, const AuditReport& report)
{
    appendFullPriorityWorkSection(out, newReportTemplateContext(report));
}

void appendFullPriorityWorkSection(std::string& out, const reportTemplateContext& ctx)
{
    const std::string text = renderPriorityWorkBlock(ctx);
    // The block brings its own text, so a blank result is dropped whole and leaves no empty lines
    // behind.
    if (isBlank(text)) {
        return;
    }
    out += text;
    out += '\n';
}

// Status and URL are always present; other fields join with " | " only when set. A redirected page
// in the sitemap reads "HTTP 301 | URL | -> target | в sitemap | load 120ms".
std::string fullPageLine(const PageResult& page)
{
    std::string line;
    appendPattern(line, "HTTP %d", {page.Status});
    line += " | ";
    line += page.URL;
    if (!page.RedirectTo.empty()) {
        line += " | ";
        line += "-> ";
        line += page.RedirectTo;
    }
    if (!page.Title.empty()) {
        line += " | ";
        line += "Title: ";
        line += page.Title;
    }
    if (!page.Canonical.empty()) {
        line += " | ";
        line += "Canonical: ";
        line += page.Canonical;
    }
    if (page.InSitemap) {
        line += " | ";
        line += "в sitemap";
    }
    if (page.LoadTime > 0) {
        line += " | ";
        appendPattern(line, "load %dms", {page.LoadTime});
    }
    return line;
}

// A blank severity counts as info. " HIGH " is trimmed and lowered for the lookup and gives
// "Высокая", while an unknown value is returned as it came, with its spaces and capitals.
std::string severityRU(std::string_view severity)
{
    if (isBlank(severity)) {
        return std::string("Инфо");
    }
    if (const auto* label = findLabel(kSeverityLabels, toLowerText(trimSpace(severity)))) {
        return std::string(*label);
    }
    return std::string(severity);
}

std::string sourceRU(std::string_view source)
{
    if (isBlank(source)) {
        return std::string("Разное");
    }
    if (const auto* label = findLabel(kSourceLabels, toLowerText(trimSpace(source)))) {
        return std::string(*label);
    }
    return std::string(source);
}

std::string sitemapIssueLabel(std::string_view code)
{
    if (const auto* label = findLabel(kSitemapIssueLabels, code)) {
        return std::string(*label);
    }
    // A code without a label stays readable: "new_issue_code" becomes "new issue code".
    return underscoresAsSpaces(code);
}

std::string issueTitleRU(std::string_view title)
{
    // The exact table goes first, then the broad sitemap test, so a title listed in the table
    // keeps its own label even if it should mention a sitemap.
    if (const auto* label = findLabel(kIssueTitleLabels, trimSpace(title))) {
        return std::string(*label);
    }
    // Every remaining title that contains the word gets this one general label, whatever else it
    // says.
    if (toLowerText(title).find("sitemap") != std::string::npos) {
        return std::string("Проблема sitemap");
    }
    return underscoresAsSpaces(title);
}

std::string buildFullReportText(AuditReport record)
{
    // The context takes the record over, so the lists are not copied again; the
    // sections read the record from it.
    const reportTemplateContext ctx = newReportTemplateContext(std::move(record));
    // Refers to the record inside the context, which must outlive it. The parameter itself has
    // been moved from and must not be read below.
    const AuditReport& report = ctx.report;
    std::string out;
    // This is the first line of the text, so the Word writer takes it as the document's title.
    out += "ПОЛНЫЙ ТЕХНИЧЕСКИЙ АУДИТ ДЛЯ САЙТА\n\n";
    out += "Сводка аудита\n";
    appendPattern(out, "Сайт: %s\n", {trimSpace(report.SiteURL)});
    appendPattern(out, "Дата аудита: %s\n", {fullAuditDate(report.SiteInfo)});
    appendPattern(out, "Внутренние URL: %d\n", {report.Rows.size()});
    appendPattern(out, "Внешние URL: %d\n", {report.External.size()});
    appendPattern(out, "Ссылки: %d\n", {report.Links.size()});
    appendPattern(out, "Проблемы: %d\n", {report.Issues.size()});
    // Uses the same check as the sitemap section, so the summary and the section agree on whether
    // the sitemap was read.
    if (const std::string_view unread = sitemapNotCheckedText(report.Sitemaps); !unread.empty()) {
        appendPattern(out, "URL в sitemap: %s\n\n", {unread});
    }
    else {
        appendPattern(out, "URL в sitemap: %d\n\n", {sitemapURLCount(report)});
    }

    appendFullRobotsSection(out, report);
    appendFullSitemapSection(out, report);
    appendFullPageSpeedSection(out, report);
    appendFullUniquenessSection(out, report);
    for (const auto& group : kStatusGroups) {
        // The lambda adapts the test on a status to a test on a page. It captures the loop
        // variable by reference, which is fine because the section writer uses it only during the
        // call.
        appendFullStatusSection(out, group.heading, report.Rows,
                                [&](const PageResult& page) { return group.test(page.Status); });
    }
    // The value maps and the list of pages without a description come from the context, which
    // prepared them; the other lists come from the record.
    appendFullDuplicateSection(out, kDuplicateTitlesHeading, ctx.titleMap);
    appendFullDuplicateSection(out, kDuplicateDescriptionsHeading, ctx.descMap);
    appendFullMissingDescriptionSection(out, ctx.noDescURLs);
    appendFullImageAltSection(out, report.Rows);
    appendFullExternalURLsSection(out, report.External);
    appendFullRedirectIssuesSection(out, report.RedirectIssues);
    appendFullCanonicalIssuesSection(out, report.CanonicalIssues);
    appendFullHreflangIssuesSection(out, report.HreflangIssues);
    appendFullIssuesLibrarySection(out, report.Issues);
    // Passes the context built above, so it isn't computed a second time for the closing block.
    appendFullPriorityWorkSection(out, ctx);
    return out;
}

} // namespace orv
