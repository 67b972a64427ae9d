#include "analysis/issues_library.h"

#include "analysis/issue_catalogue.h"
#include "core/text.h"
#include "store/page_kind.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

namespace orv {

namespace {

constexpr std::string_view kBlankSiteURL = "site";
constexpr std::size_t kSampleURLs = 10;
constexpr std::int64_t kBoilerplatePageBytes = 81920;

std::string groupKey(std::string_view text)
{
    return toLowerText(trimSpace(text));
}

struct CodeHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view code) const noexcept { return std::hash<std::string_view>{}(code); }
};

// One issue code's URLs, trimmed, before they are sorted; repeats are allowed
// here and removed when the record is made. They view the rows, the site record
// and the tables the library is built from, which outlive the build.
using Accumulator = std::unordered_map<std::string, std::vector<std::string_view>, CodeHash, std::equal_to<>>;

void addIssue(Accumulator& issues, std::string_view code, std::string_view url)
{
    const std::string_view trimmedCode = trimSpace(code);
    if (trimmedCode.empty()) {
        return;
    }
    auto it = issues.find(trimmedCode);
    if (it == issues.end()) {
        it = issues.emplace(std::string(trimmedCode), std::vector<std::string_view>()).first;
    }
    if (const std::string_view trimmedURL = trimSpace(url); !trimmedURL.empty()) {
        it->second.push_back(trimmedURL);
    }
}

// The distinct URLs in byte order.
std::vector<std::string> sortedUnique(std::vector<std::string_view> urls)
{
    std::sort(urls.begin(), urls.end());
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    return std::vector<std::string>(urls.begin(), urls.end());
}

// textFingerprint into `out`, whose storage is reused. Case mapping never turns
// a letter into white space or back, so the words are cut from the text as it
// is and lower-cased one by one as they are appended.
void fingerprintInto(std::string& out, std::string_view text, std::size_t words)
{
    out.clear();
    if (words == 0) {
        return;
    }
    std::size_t taken = 0;
    forEachWord(text, [&](std::string_view word) {
        if (taken > 0) {
            out += ' ';
        }
        appendLowerText(out, word);
        return ++taken < words;
    });
}

// Both keys as groupKey gives them.
bool keysMismatch(std::string_view title, std::string_view h1)
{
    if (title.empty() || h1.empty()) {
        return true;
    }
    return title.find(h1) == std::string_view::npos && h1.find(title) == std::string_view::npos;
}

// A key's rows, one entry per row: a group of two or more entries is a duplicate.
using Grouping = std::unordered_map<std::string, std::vector<std::string_view>>;

class LibraryBuilder {
public:
    LibraryBuilder(const SiteInfo& site, SitemapReading sitemaps) : site_(site), sitemaps_(sitemaps) {}

    // `row` must outlive finish(): the groupings view its URL.
    void addRow(const PageResult& row)
    {
        const std::int64_t status = row.Status;
        const std::int64_t words = row.WordCount;
        const bool ok = status == 200;
        // Titles, descriptions, words and duplicates are judged on pages only:
        // an error body, a redirect or a download is not the site's content.
        const bool page = isPage(row);
        const auto add = [&](std::string_view code) { addIssue(issues_, code, row.URL); };

        if (status == 0) {
            add("no_response");
        }
        if (status >= 400) {
            add("http_4xx_5xx");
        }
        if (status >= 300 && status <= 399) {
            add("redirects");
        }
        if (page && isBlank(row.Title)) {
            add("missing_title");
        }
        if (page && isBlank(row.Desc)) {
            add("missing_description");
        }
        if (page && words >= 1 && words <= 119) {
            add("thin_content");
        }
        if (page && words >= 120 && words <= 249) {
            add("low_word_count");
        }
        std::string titleKey = groupKey(row.Title);
        if (page && keysMismatch(titleKey, groupKey(row.H1))) {
            add("title_h1_mismatch");
        }
        if (page && words >= 1 && words <= 179 && row.Size > kBoilerplatePageBytes) {
            add("boilerplate_heavy");
        }
        if (row.ImgNoAlt > 0) {
            add("missing_alt");
        }
        if (!row.IsHTTPS) {
            add("http_url");
        }
        if (row.IsHTTPS && ok && isBlank(row.HSTS)) {
            add("missing_hsts");
        }
        if (row.IsHTTPS && ok && isBlank(row.CSP)) {
            add("missing_csp");
        }
        if (row.MixedContent > 0) {
            add("mixed_content");
        }
        if (row.InsecureForms > 0) {
            add("insecure_forms");
        }

        if (!page) {
            return;
        }
        group(byTitle_, std::move(titleKey), row.URL);
        group(byDescription_, groupKey(row.Desc), row.URL);
        groupCopy(byTextHash_, row.TextHash, row.URL);
        fingerprintInto(fingerprint_, row.TextSnippet.str(), kNearDuplicateWords);
        if (fingerprint_.size() > kNearDuplicateWords) {
            groupCopy(byFingerprint_, fingerprint_, row.URL);
        }
    }

    std::vector<IssueRecord> finish(const IssueTables& tables)
    {
        addSiteLevel();
        addDuplicates(byTitle_, "duplicate_title");
        addDuplicates(byDescription_, "duplicate_description");
        addDuplicates(byTextHash_, "duplicate_body_text");
        addDuplicates(byFingerprint_, "near_duplicate_content");
        addTable(tables.redirect, "redirect_");
        addTable(tables.canonical, "canonical_");
        addTable(tables.hreflang, "hreflang_");
        if (sitemaps_ == SitemapReading::Read) {
            addTable(tables.sitemap, "sitemap_");
        }
        addPageSpeedAndUniqueness();
        return records();
    }

private:
    static void group(Grouping& grouping, std::string key, std::string_view url)
    {
        if (!key.empty()) {
            grouping[std::move(key)].push_back(url);
        }
    }
    // A key only a new group copies: the grouping's keys are as long as the
    // text, never as long as the buffer they were built in.
    static void groupCopy(Grouping& grouping, const std::string& key, std::string_view url)
    {
        if (key.empty()) {
            return;
        }
        auto it = grouping.find(key);
        if (it == grouping.end()) {
            it = grouping.emplace(std::string(key.data(), key.size()), std::vector<std::string_view>()).first;
        }
        it->second.push_back(url);
    }

    void addSiteLevel()
    {
        const std::string_view trimmed = trimSpace(site_.BaseURL);
        const std::string_view siteURL = trimmed.empty() ? kBlankSiteURL : trimmed;
        if (!site_.RobotsExists || !site_.RobotsIssues.empty()) {
            addIssue(issues_, "robots", siteURL);
        }
        // A sitemap the crawl never read is not missing: it was not checked.
        if (sitemaps_ == SitemapReading::Read && (!site_.SitemapExists || site_.SitemapCount == 0)) {
            addIssue(issues_, "sitemap", siteURL);
        }
    }

    void addDuplicates(const Grouping& grouping, std::string_view code)
    {
        for (const auto& [key, urls] : grouping) {
            if (urls.size() < 2) {
                continue;
            }
            for (std::string_view url : urls) {
                addIssue(issues_, code, url);
            }
        }
    }

    template <class Row> void addTable(const std::vector<Row>& table, std::string_view prefix)
    {
        std::string code;
        for (const Row& row : table) {
            code.assign(prefix);
            code += row.Issue;
            addIssue(issues_, code, row.URL);
        }
    }

    // These use the base URL as stored, without the "site" stand-in: with a blank
    // base URL they collect no URL and so give no record.
    void addPageSpeedAndUniqueness()
    {
        const std::string& url = site_.BaseURL;
        if (!isBlank(site_.PSError)) {
            addIssue(issues_, "pagespeed_error", url);
        }
        if (site_.PSMobilePerformance >= 1 && site_.PSMobilePerformance <= 89) {
            addIssue(issues_, "pagespeed_low_mobile", url);
        }
        if (site_.PSPerformance >= 1 && site_.PSPerformance <= 89) {
            addIssue(issues_, "pagespeed_low_desktop", url);
        }
        if (site_.UniqueChecked && site_.UniquePercent < 90.0) {
            addIssue(issues_, "uniqueness_low", url);
        }
    }

    std::vector<IssueRecord> records() const
    {
        std::vector<IssueRecord> library;
        library.reserve(issues_.size());
        for (const auto& [code, collected] : issues_) {
            std::vector<std::string> urls = sortedUnique(collected);
            if (urls.empty()) {
                continue;
            }
            IssueMeta meta = issueMeta(code);
            IssueRecord record;
            record.Code = code;
            record.Severity = std::move(meta.severity);
            record.Title = std::move(meta.title);
            record.Description = std::move(meta.description);
            record.HowToFix = std::move(meta.howToFix);
            record.Source = std::move(meta.source);
            record.Count = static_cast<std::int64_t>(urls.size());
            const auto sampleEnd = urls.begin() + static_cast<std::ptrdiff_t>(std::min(urls.size(), kSampleURLs));
            record.Evidence["sample_urls"] = json::Value(std::vector<std::string>(urls.begin(), sampleEnd));
            record.ReportText = record.Title + " — " + std::to_string(record.Count) + " URL. " + record.HowToFix;
            record.URLs = std::move(urls);
            library.push_back(std::move(record));
        }
        // Codes are unique, so this order is total and the hash map's order never shows.
        std::sort(library.begin(), library.end(), [](const IssueRecord& a, const IssueRecord& b) {
            const int rankA = severityRank(a.Severity);
            const int rankB = severityRank(b.Severity);
            if (rankA != rankB) {
                return rankA < rankB;
            }
            if (a.Count != b.Count) {
                return a.Count > b.Count;
            }
            return a.Code < b.Code;
        });
        return library;
    }

    const SiteInfo& site_;
    const SitemapReading sitemaps_;
    Accumulator issues_;
    Grouping byTitle_;
    Grouping byDescription_;
    Grouping byTextHash_;
    Grouping byFingerprint_;
    std::string fingerprint_; // one row's at a time
};

} // namespace

std::vector<IssueRecord> buildIssuesLibrary(const std::vector<PageResult>& rows, const SiteInfo& site,
                                            const IssueTables& tables, SitemapReading sitemaps)
{
    LibraryBuilder builder(site, sitemaps);
    for (const PageResult& row : rows) {
        builder.addRow(row);
    }
    return builder.finish(tables);
}

std::vector<IssueRecord> buildIssuesLibrary(const PageRows& rows, const SiteInfo& site, const IssueTables& tables,
                                            SitemapReading sitemaps)
{
    LibraryBuilder builder(site, sitemaps);
    for (const PageRow& row : rows) {
        if (row) {
            builder.addRow(*row);
        }
    }
    return builder.finish(tables);
}

namespace {

// One store per process, so one mutex serves every rebuild of it.
std::mutex& rebuildMutex()
{
    static std::mutex mutex;
    return mutex;
}

// The library of the store's current data. One read-locked step, so rows, site
// record and tables belong together. The rows are shared immutable values: the
// build reads them after the lock.
std::vector<IssueRecord> buildFromState(const AppState& state)
{
    PageRows rows;
    SiteInfo site;
    IssueTables tables;
    SitemapReading sitemaps = SitemapReading::Read;
    state.read([&](const AuditData& d) {
        rows = d.internal;
        site = d.siteInfo;
        tables = IssueTables{d.redirectIssues, d.canonicalIssues, d.hreflangIssues, d.sitemapIssues};
        sitemaps = sitemapReading(d.params);
    });
    return buildIssuesLibrary(rows, site, tables, sitemaps);
}

} // namespace

std::vector<IssueRecord> rebuildIssuesFromState(AppState& state)
{
    std::lock_guard serial(rebuildMutex());
    std::vector<IssueRecord> library = buildFromState(state);
    state.replaceIssues(library);
    return library;
}

void refreshStoredIssues(AppState& state)
{
    std::lock_guard serial(rebuildMutex());
    state.replaceIssues(buildFromState(state));
}

std::string textFingerprint(std::string_view text, std::size_t words)
{
    std::string fingerprint;
    fingerprintInto(fingerprint, text, words);
    return fingerprint;
}

bool titleH1Mismatch(std::string_view title, std::string_view h1)
{
    return keysMismatch(groupKey(title), groupKey(h1));
}

} // namespace orv
