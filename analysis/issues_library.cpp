#include "analysis/issues_library.h"

#include "analysis/issue_catalogue.h"
#include "core/parallel_chunks.h"
#include "core/text.h"
#include "store/page_kind.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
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

// The distinct URLs in byte order, each the pool's text: a page listed under
// several codes is one text in all of them.
std::vector<SharedText> sortedUnique(std::vector<std::string_view> urls, ConcurrentTextPool& texts)
{
    std::sort(urls.begin(), urls.end());
    urls.erase(std::unique(urls.begin(), urls.end()), urls.end());
    std::vector<SharedText> unique;
    unique.reserve(urls.size());
    for (const std::string_view url : urls) {
        unique.push_back(texts.intern(url));
    }
    return unique;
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

// The codes a row gives of its own, in the order it is judged on them.
enum RowCode : std::uint8_t {
    kNoResponse,
    kHttpError,
    kRedirects,
    kMissingTitle,
    kMissingDescription,
    kThinContent,
    kLowWordCount,
    kTitleH1Mismatch,
    kBoilerplateHeavy,
    kMissingAlt,
    kHttpURL,
    kMissingHSTS,
    kMissingCSP,
    kMixedContent,
    kInsecureForms,
    kRowCodeCount
};
constexpr std::array<std::string_view, kRowCodeCount> kRowCodes{
    "no_response",  "http_4xx_5xx",   "redirects",         "missing_title",     "missing_description",
    "thin_content", "low_word_count", "title_h1_mismatch", "boilerplate_heavy", "missing_alt",
    "http_url",     "missing_hsts",   "missing_csp",       "mixed_content",     "insecure_forms"};

// The four keys a page is grouped by for its duplicates: two or more rows of
// one key are duplicates. Rows are grouped by the keys' hashes, and each
// group of equal hashes is then checked on the keys themselves, made again
// for its rows only, so no key of a distinct page is held while the rows are
// read (a fingerprint is some eighty words).
enum Grouping : std::uint8_t { kByTitle, kByDescription, kByTextHash, kByFingerprint, kGroupingCount };
constexpr std::array<std::string_view, kGroupingCount> kDuplicateCodes{"duplicate_title", "duplicate_description",
                                                                       "duplicate_body_text", "near_duplicate_content"};

// A key made for a row, reused from row to row.
class KeyMaker {
public:
    // Row's key of `grouping`; empty when it has none. Valid until the next call.
    std::string_view keyOf(const PageResult& row, Grouping grouping)
    {
        switch (grouping) {
        case kByTitle:
            key_ = groupKey(row.Title);
            return key_;
        case kByDescription:
            key_ = groupKey(row.Desc);
            return key_;
        case kByTextHash:
            return row.TextHash;
        case kByFingerprint:
            fingerprintInto(key_, row.TextSnippet.str(), kNearDuplicateWords);
            return key_.size() > kNearDuplicateWords ? std::string_view(key_) : std::string_view();
        case kGroupingCount:
            break;
        }
        return {};
    }

private:
    std::string key_;
};

// A row's place in one grouping: its key's hash, for the rows that have a key.
struct KeyedRow {
    std::size_t hash = 0;
    std::uint32_t row = 0;

    friend bool operator<(const KeyedRow& a, const KeyedRow& b)
    {
        return a.hash != b.hash ? a.hash < b.hash : a.row < b.row;
    }
};

// What the per-row step gives, chunk by chunk: each row's own codes (the
// row's URL under each) and the keyed rows of every grouping, both in row order.
struct RowPart {
    std::array<std::vector<std::string_view>, kRowCodeCount> urls;
    std::array<std::vector<KeyedRow>, kGroupingCount> keyed;
};

// The codes and keys of one row.
void judgeRow(const PageResult& row, std::uint32_t at, RowPart& part, KeyMaker& keys)
{
    const std::int64_t status = row.Status;
    const std::int64_t words = row.WordCount;
    const bool ok = status == 200;
    // Titles, descriptions, words and duplicates are judged on pages only:
    // an error body, a redirect or a download is not the site's content.
    const bool page = isPage(row);
    const std::string_view url = trimSpace(row.URL);
    const auto add = [&](RowCode code) {
        if (!url.empty()) {
            part.urls[code].push_back(url);
        }
    };

    if (status == 0) {
        add(kNoResponse);
    }
    if (status >= 400) {
        add(kHttpError);
    }
    if (status >= 300 && status <= 399) {
        add(kRedirects);
    }
    if (page && isBlank(row.Title)) {
        add(kMissingTitle);
    }
    if (page && isBlank(row.Desc)) {
        add(kMissingDescription);
    }
    if (page && words >= 1 && words <= 119) {
        add(kThinContent);
    }
    if (page && words >= 120 && words <= 249) {
        add(kLowWordCount);
    }
    if (page && keysMismatch(groupKey(row.Title), groupKey(row.H1))) {
        add(kTitleH1Mismatch);
    }
    if (page && words >= 1 && words <= 179 && row.Size > kBoilerplatePageBytes) {
        add(kBoilerplateHeavy);
    }
    if (row.ImgNoAlt > 0) {
        add(kMissingAlt);
    }
    if (!row.IsHTTPS) {
        add(kHttpURL);
    }
    if (row.IsHTTPS && ok && isBlank(row.HSTS)) {
        add(kMissingHSTS);
    }
    if (row.IsHTTPS && ok && isBlank(row.CSP)) {
        add(kMissingCSP);
    }
    if (row.MixedContent > 0) {
        add(kMixedContent);
    }
    if (row.InsecureForms > 0) {
        add(kInsecureForms);
    }

    if (!page) {
        return;
    }
    for (std::uint8_t g = 0; g < kGroupingCount; ++g) {
        const std::string_view key = keys.keyOf(row, static_cast<Grouping>(g));
        if (!key.empty()) {
            part.keyed[g].push_back(KeyedRow{std::hash<std::string_view>{}(key), at});
        }
    }
}

std::vector<const PageResult*> pointersTo(const PageRows& rows)
{
    std::vector<const PageResult*> read;
    read.reserve(rows.size());
    for (const PageRow& row : rows) {
        if (row) {
            read.push_back(row.get());
        }
    }
    return read;
}

class LibraryBuilder {
public:
    LibraryBuilder(const SiteInfo& site, SitemapReading sitemaps) : site_(site), sitemaps_(sitemaps) {}

    // The rows must outlive finish(): the codes view their URLs. Each row is
    // judged on its own, so a large list is judged in parallel chunks, whose
    // parts are then taken in chunk order: the library is the one the rows
    // give one after the other.
    void addRows(std::vector<const PageResult*> rows)
    {
        rows_ = std::move(rows);
        if (rows_.size() >= std::numeric_limits<std::uint32_t>::max()) {
            throw std::length_error("too many rows for the issues library");
        }
        const unsigned chunks = threadsFor(rows_.size());
        std::vector<RowPart> parts(chunks);
        forChunks(rows_.size(), chunks, [&](std::size_t begin, std::size_t end, unsigned chunk) {
            KeyMaker keys;
            for (std::size_t i = begin; i < end; ++i) {
                judgeRow(*rows_[i], static_cast<std::uint32_t>(i), parts[chunk], keys);
            }
        });
        for (RowPart& part : parts) {
            for (std::uint8_t code = 0; code < kRowCodeCount; ++code) {
                std::vector<std::string_view>& urls = part.urls[code];
                if (!urls.empty()) {
                    std::vector<std::string_view>& into = codeURLs(kRowCodes[code]);
                    into.insert(into.end(), urls.begin(), urls.end());
                }
                urls = {};
            }
            for (std::uint8_t g = 0; g < kGroupingCount; ++g) {
                keyed_[g].insert(keyed_[g].end(), part.keyed[g].begin(), part.keyed[g].end());
                part.keyed[g] = {};
            }
        }
    }

    // The tables must outlive the call: the codes view their URLs.
    std::vector<IssueRecord> finish(const std::vector<RedirectIssue>& redirect,
                                    const std::vector<CanonicalIssue>& canonical,
                                    const std::vector<HreflangIssue>& hreflang,
                                    const std::vector<SitemapIssue>& sitemap)
    {
        addSiteLevel();
        for (std::uint8_t g = 0; g < kGroupingCount; ++g) {
            addDuplicates(static_cast<Grouping>(g));
        }
        addTable(redirect, "redirect_");
        addTable(canonical, "canonical_");
        addTable(hreflang, "hreflang_");
        if (sitemaps_ == SitemapReading::Read) {
            addTable(sitemap, "sitemap_");
        }
        addPageSpeedAndUniqueness();
        return records();
    }
    std::vector<IssueRecord> finish(const IssueTables& tables)
    {
        return finish(tables.redirect, tables.canonical, tables.hreflang, tables.sitemap);
    }

private:
    std::vector<std::string_view>& codeURLs(std::string_view code)
    {
        auto it = issues_.find(code);
        if (it == issues_.end()) {
            it = issues_.emplace(std::string(code), std::vector<std::string_view>()).first;
        }
        return it->second;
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

    // The URLs of every group of two or more rows with one key. The rows are
    // in order of their keys' hashes; each run of one hash is checked on the
    // keys themselves, in parallel chunks of runs when there are many rows in
    // them (a site of one text makes every fingerprint again).
    void addDuplicates(Grouping grouping)
    {
        std::vector<KeyedRow>& keyed = keyed_[grouping];
        std::sort(keyed.begin(), keyed.end());
        std::vector<std::pair<std::size_t, std::size_t>> runs; // [begin, end) of keyed, two rows or more
        std::size_t candidates = 0;
        for (std::size_t begin = 0; begin < keyed.size();) {
            std::size_t end = begin + 1;
            while (end < keyed.size() && keyed[end].hash == keyed[begin].hash) {
                ++end;
            }
            if (end - begin >= 2) {
                runs.emplace_back(begin, end);
                candidates += end - begin;
            }
            begin = end;
        }
        const unsigned chunks = std::min<std::size_t>(threadsFor(candidates), std::max<std::size_t>(1, runs.size()));
        std::vector<std::vector<std::string_view>> found(chunks);
        forChunks(runs.size(), chunks, [&](std::size_t begin, std::size_t end, unsigned chunk) {
            KeyMaker keys;
            for (std::size_t r = begin; r < end; ++r) {
                duplicatesOf(keyed, runs[r].first, runs[r].second, grouping, keys, found[chunk]);
            }
        });
        keyed = {};
        std::vector<std::string_view>& into = codeURLs(kDuplicateCodes[grouping]);
        for (const std::vector<std::string_view>& urls : found) {
            into.insert(into.end(), urls.begin(), urls.end());
        }
    }

    // The URLs of the rows keyed[begin, end), of one hash, whose key another
    // of them shares.
    void duplicatesOf(const std::vector<KeyedRow>& keyed, std::size_t begin, std::size_t end, Grouping grouping,
                      KeyMaker& keys, std::vector<std::string_view>& urls) const
    {
        const auto urlOf = [&](std::size_t k) { return trimSpace(rows_[keyed[k].row]->URL); };
        const auto push = [&](std::string_view url) {
            if (!url.empty()) {
                urls.push_back(url);
            }
        };
        // Nearly always one key: the first row's, which every other row's
        // is compared with as it is made.
        const std::string first(keys.keyOf(*rows_[keyed[begin].row], grouping));
        bool oneKey = true;
        for (std::size_t k = begin + 1; k < end && oneKey; ++k) {
            oneKey = keys.keyOf(*rows_[keyed[k].row], grouping) == first;
        }
        if (oneKey) {
            for (std::size_t k = begin; k < end; ++k) {
                push(urlOf(k));
            }
            return;
        }
        // Two keys of one hash: the rows grouped by the keys themselves.
        std::unordered_map<std::string, std::vector<std::size_t>> byKey;
        for (std::size_t k = begin; k < end; ++k) {
            byKey[std::string(keys.keyOf(*rows_[keyed[k].row], grouping))].push_back(k);
        }
        for (const auto& [key, members] : byKey) {
            if (members.size() >= 2) {
                for (const std::size_t k : members) {
                    push(urlOf(k));
                }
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

    // One record per code with a URL. Each code's URLs are sorted apart, the
    // largest lists first, on as many threads as the URLs call for.
    std::vector<IssueRecord> records()
    {
        std::vector<std::pair<const std::string*, std::vector<std::string_view>*>> codes;
        std::size_t urls = 0;
        for (auto& [code, collected] : issues_) {
            codes.emplace_back(&code, &collected);
            urls += collected.size();
        }
        std::sort(codes.begin(), codes.end(),
                  [](const auto& a, const auto& b) { return a.second->size() > b.second->size(); });
        std::vector<std::optional<IssueRecord>> made(codes.size());
        // One text per URL for all the codes that list it; the codes' threads
        // intern into it at once, under its shards' locks.
        ConcurrentTextPool urlTexts;
        std::atomic<std::size_t> next{0};
        const unsigned chunks = std::min<std::size_t>(threadsFor(urls), std::max<std::size_t>(1, codes.size()));
        forChunks(chunks, chunks, [&](std::size_t, std::size_t, unsigned) {
            for (std::size_t k = next++; k < codes.size(); k = next++) {
                made[k] = recordOf(*codes[k].first, std::move(*codes[k].second), urlTexts);
            }
        });
        issues_.clear();
        std::vector<IssueRecord> library;
        library.reserve(made.size());
        for (std::optional<IssueRecord>& record : made) {
            if (record) {
                library.push_back(std::move(*record));
            }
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

    // None for a code without a URL.
    static std::optional<IssueRecord> recordOf(const std::string& code, std::vector<std::string_view> collected,
                                               ConcurrentTextPool& urlTexts)
    {
        std::vector<SharedText> urls = sortedUnique(std::move(collected), urlTexts);
        if (urls.empty()) {
            return std::nullopt;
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
        return record;
    }

    const SiteInfo& site_;
    const SitemapReading sitemaps_;
    std::vector<const PageResult*> rows_;
    Accumulator issues_;
    std::array<std::vector<KeyedRow>, kGroupingCount> keyed_;
};

} // namespace

std::vector<IssueRecord> buildIssuesLibrary(const std::vector<PageResult>& rows, const SiteInfo& site,
                                            const IssueTables& tables, SitemapReading sitemaps)
{
    std::vector<const PageResult*> read;
    read.reserve(rows.size());
    for (const PageResult& row : rows) {
        read.push_back(&row);
    }
    LibraryBuilder builder(site, sitemaps);
    builder.addRows(std::move(read));
    return builder.finish(tables);
}

std::vector<IssueRecord> buildIssuesLibrary(const PageRows& rows, const SiteInfo& site, const IssueTables& tables,
                                            SitemapReading sitemaps)
{
    LibraryBuilder builder(site, sitemaps);
    builder.addRows(pointersTo(rows));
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
// record and tables belong together. The rows and the tables are shared
// immutable values: the build reads them after the lock, and copies neither.
std::vector<IssueRecord> buildFromState(const AppState& state)
{
    PageRows rows;
    SiteInfo site;
    SharedList<RedirectIssue> redirect;
    SharedList<CanonicalIssue> canonical;
    SharedList<HreflangIssue> hreflang;
    SharedList<SitemapIssue> sitemap;
    SitemapReading sitemaps = SitemapReading::Read;
    state.read([&](const AuditData& d) {
        rows = d.internal;
        site = d.siteInfo;
        redirect = d.redirectIssues;
        canonical = d.canonicalIssues;
        hreflang = d.hreflangIssues;
        sitemap = d.sitemapIssues;
        sitemaps = sitemapReading(d.params);
    });
    LibraryBuilder builder(site, sitemaps);
    builder.addRows(pointersTo(rows));
    return builder.finish(redirect, canonical, hreflang, sitemap);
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
