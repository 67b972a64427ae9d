/*
 * Works out what changed between two crawls and gathers it as one flat list of rows plus a list
 * for each kind of change. Each file's pages are indexed by comparison key and also kept in file
 * order: the index answers whether the other file has a page, the order drives the loops.
 * ReportBuilder files the page and PageSpeed rows by kind, while issue texts are compared as sets.
 * compareLatestCrawls supplies the two newest files and hands the finished report to the store.
 */
#include "analysis/compare.h"

#include "analysis/archive_paths.h"
#include "core/text.h"
#include "core/time_format.h"
#include "core/version.h"
#include "crawler/url_rules.h"

#include <cstdint>
#include <utility>
#include <vector>

namespace orv {

namespace {

// Meant for statuses that differ. 200 to 404 is critical, and so is 0 to 404, because the newer
// error is tested first. 200 to 0, 0 to 200 and 404 to 0 are high; 301 to 200, 404 to 200 and 500
// to 404 are medium.
std::string statusSeverity(std::int64_t older, std::int64_t newer)
{
    if (older < 400) {
        if (newer >= 400) {
            return "critical";
        }
        return (older == 0 || newer == 0) ? "high" : "medium";
    }
    return newer == 0 ? "high" : "medium";
}

std::string httpStatus(std::int64_t status)
{
    return "HTTP " + std::to_string(status);
}

class ReportBuilder {
public:
    explicit ReportBuilder(CompareReport& report) : report_(report) {}

    // Every row reaches Rows, whatever its kind. The issue kinds match no branch here, so
    // compareCrawlFiles fills ErrorsAppeared and ErrorsDisappeared itself; a new kind that needs
    // its own list must get a branch.
    void add(CompareRow row)
    {
        const std::string& change = row.Change;
        if (change == "new_url") {
            report_.NewURLs.push_back(row.URL);
        }
        else if (change == "removed_url") {
            report_.RemovedURLs.push_back(row.URL);
        }
        else if (change == "status_changed") {
            report_.ChangedStatus.push_back(row);
        }
        else if (change == "field_changed") {
            report_.ChangedMeta.push_back(row);
        }
        else if (change == "pagespeed_changed") {
            report_.PageSpeed.push_back(row);
        }
        else if (change == "link_count_changed") {
            report_.LinkCounts.push_back(row);
        }
        // The move comes last because `change` refers into `row`, and the branches above still
        // read it.
        report_.Rows.push_back(std::move(row));
    }

private:
    // Not owned: the report must outlive the builder.
    CompareReport& report_;
};

// Keys in file order, each once, taking the row that wins for it.
std::vector<std::pair<std::string, PageRow>> winnersInOrder(const PageRows& rows,
                                                            const std::unordered_map<std::string, PageRow>& map)
{
    std::vector<std::pair<std::string, PageRow>> ordered;
    std::unordered_set<std::string> seen;
    for (const auto& row : rows) {
        std::string key = normalizeURLForCompare(row->URL);
        if (key.empty() || !seen.insert(key).second) {
            continue;
        }
        // `map` must come from pageMapByNorm over the same rows, or at() throws. A key takes the
        // place of its first row but the content of its last: rows A1, B, A2, with A1 and A2
        // sharing a key, give A2, B.
        ordered.emplace_back(key, map.at(key));
    }
    return ordered;
}

// Issue texts in library order, each once.
std::vector<std::string> issueTextsInOrder(const CrawlFile& file)
{
    std::vector<std::string> texts;
    std::unordered_set<std::string> seen;
    for (const auto& issue : file.Issues) {
        for (const auto& url : issue.URLs) {
            std::string key = normalizeURLForCompare(url);
            if (key.empty()) {
                continue;
            }
            std::string text = issue.Code + "|" + key;
            if (seen.insert(text).second) {
                texts.push_back(std::move(text));
            }
        }
    }
    return texts;
}

std::pair<std::string, std::string> splitIssueText(const std::string& text)
{
    // Cuts at the first bar, so a bar inside the URL stays there: "h1|u|v" gives "h1" and "u|v".
    // This relies on issue codes holding no bar.
    std::size_t bar = text.find('|');
    if (bar == std::string::npos) {
        return {text, std::string()};
    }
    return {text.substr(0, bar), text.substr(bar + 1)};
}

// Expects two rows with the same comparison key and labels its rows with the newer one's URL. One
// page can give up to seven rows: its status, four texts and two link counts.
void compareFields(ReportBuilder& out, const PageResult& before, const PageResult& after)
{
    if (before.Status != after.Status) {
        out.add(CompareRow{after.URL, "status_changed", "status", std::to_string(before.Status),
                           std::to_string(after.Status), statusSeverity(before.Status, after.Status)});
    }
    struct TextField {
        const char* name;
        std::string PageResult::*member;
        const char* severity;
    };
    static constexpr TextField kTextFields[] = {
        {"title", &PageResult::Title, "medium"},
        {"description", &PageResult::Desc, "medium"},
        {"h1", &PageResult::H1, "low"},
        {"canonical", &PageResult::Canonical, "high"},
    };
    for (const auto& field : kTextFields) {
        const std::string& a = before.*field.member;
        const std::string& b = after.*field.member;
        // Outer spaces do not count as a change, yet the row carries both texts untrimmed.
        if (trimSpace(a) != trimSpace(b)) {
            out.add(CompareRow{after.URL, "field_changed", field.name, a, b, field.severity});
        }
    }
    if (before.Inlinks != after.Inlinks) {
        out.add(CompareRow{after.URL, "link_count_changed", "inlinks", std::to_string(before.Inlinks),
                           std::to_string(after.Inlinks), "medium"});
    }
    if (before.Links != after.Links) {
        out.add(CompareRow{after.URL, "link_count_changed", "outlinks", std::to_string(before.Links),
                           std::to_string(after.Links), "medium"});
    }
}

// Earlier candidates take priority. The result refers to one of the caller's strings, so those
// must outlive it.
const std::string& firstNonBlank(std::initializer_list<const std::string*> candidates)
{
    // Static, so the reference returned when all candidates are blank stays valid.
    static const std::string kEmpty;
    for (const std::string* text : candidates) {
        if (!trimSpace(*text).empty()) {
            return *text;
        }
    }
    return kEmpty;
}

} // namespace

std::unordered_map<std::string, PageRow> pageMapByNorm(const PageRows& rows)
{
    std::unordered_map<std::string, PageRow> map;
    map.reserve(rows.size());
    for (const auto& row : rows) {
        std::string key = normalizeURLForCompare(row->URL);
        if (!key.empty()) {
            // insert_or_assign lets a later row replace an earlier one; emplace would keep the
            // first.
            map.insert_or_assign(std::move(key), row);
        }
    }
    return map;
}

// Drops the order of the texts. compareCrawlFiles needs that order as well as the lookup, so it
// builds its own sets.
std::unordered_set<std::string> pageIssueSet(const CrawlFile& file)
{
    std::vector<std::string> texts = issueTextsInOrder(file);
    return {std::make_move_iterator(texts.begin()), std::make_move_iterator(texts.end())};
}

CompareReport compareCrawlFiles(std::string olderPath, std::string newerPath, const CrawlFile& older,
                                const CrawlFile& newer, std::chrono::system_clock::time_point now)
{
    CompareReport report;
    report.Version = std::string(appVersion);
    report.CreatedAt = rfc3339Local(now);
    report.LeftFile = std::move(olderPath);
    report.RightFile = std::move(newerPath);
    report.LeftBaseURL = older.BaseURL;
    report.RightBaseURL = newer.BaseURL;
    ReportBuilder out(report);

    // Iterating a hash map gives no dependable order, so the maps serve only lookups and the
    // vectors beside them drive the loops.
    auto olderMap = pageMapByNorm(older.Internal);
    auto newerMap = pageMapByNorm(newer.Internal);
    auto olderPages = winnersInOrder(older.Internal, olderMap);
    auto newerPages = winnersInOrder(newer.Internal, newerMap);

    for (const auto& [key, row] : newerPages) {
        if (!olderMap.contains(key)) {
            // The older value stays empty here and the newer one is empty for a removed page; the
            // filled side reads "HTTP 200", whereas status_changed rows carry the bare number.
            out.add(CompareRow{row->URL, "new_url", "", "", httpStatus(row->Status), "medium"});
        }
    }
    for (const auto& [key, row] : olderPages) {
        if (!newerMap.contains(key)) {
            out.add(CompareRow{row->URL, "removed_url", "", httpStatus(row->Status), "", "medium"});
        }
    }
    for (const auto& [key, row] : olderPages) {
        // Pages found in only one file were reported above, so a page gets either a presence row
        // or change rows, not both.
        if (auto it = newerMap.find(key); it != newerMap.end()) {
            compareFields(out, *row, *it->second);
        }
    }

    // Issues are compared independently of pages: a page missing from the newer file also gives an
    // issue_disappeared row for each issue the newer library no longer lists for it.
    std::vector<std::string> olderIssues = issueTextsInOrder(older);
    std::vector<std::string> newerIssues = issueTextsInOrder(newer);
    std::unordered_set<std::string> olderSet(olderIssues.begin(), olderIssues.end());
    std::unordered_set<std::string> newerSet(newerIssues.begin(), newerIssues.end());
    for (const auto& text : newerIssues) {
        if (!olderSet.contains(text)) {
            // The URL recovered here is the comparison key, not the address as the file spells it,
            // and it goes into the row in that form.
            auto [code, url] = splitIssueText(text);
            report.ErrorsAppeared.push_back(code + " " + url);
            out.add(CompareRow{url, "issue_appeared", code, "", "", "high"});
        }
    }
    for (const auto& text : olderIssues) {
        if (!newerSet.contains(text)) {
            auto [code, url] = splitIssueText(text);
            report.ErrorsDisappeared.push_back(code + " " + url);
            out.add(CompareRow{url, "issue_disappeared", code, "", "", "info"});
        }
    }

    const SiteInfo& a = older.SiteInfo;
    const SiteInfo& b = newer.SiteInfo;
    // The newer file's addresses are preferred, and site information comes before the file's own
    // base URL. The reference points into the two files, which outlive its use here.
    const std::string& siteURL = firstNonBlank({&b.BaseURL, &newer.BaseURL, &a.BaseURL, &older.BaseURL});
    struct Score {
        const char* name;
        std::int64_t SiteInfo::*member;
    };
    static constexpr Score kScores[] = {
        {"mobile_performance", &SiteInfo::PSMobilePerformance},
        {"desktop_performance", &SiteInfo::PSPerformance},
        {"seo", &SiteInfo::PSSEO},
    };
    for (const auto& score : kScores) {
        // Any difference counts, even a single point; there is no threshold.
        if (a.*score.member != b.*score.member) {
            out.add(CompareRow{siteURL, "pagespeed_changed", score.name, std::to_string(a.*score.member),
                               std::to_string(b.*score.member), "medium"});
        }
    }
    if (trimSpace(a.PSError) != trimSpace(b.PSError)) {
        out.add(CompareRow{siteURL, "pagespeed_changed", "error", a.PSError, b.PSError, "medium"});
    }
    return report;
}

Result<CompareReport> compareLatestCrawls(AppState& state, const CrawlFileCompletion& completion)
{
    // Newest first by modification time, so files[0] is the newer side even if its recorded
    // creation time says otherwise.
    std::vector<std::string> files = latestCrawlFiles(2);
    if (files.size() < 2) {
        return makeError(std::string(kNeedTwoCrawlFiles));
    }
    // The newer file is down to what comparing keeps before the older is read.
    Result<OpenedCrawlFile> newer = readCrawlFileForCompare(files[0], completion);
    if (!newer) {
        return newer.error();
    }
    Result<OpenedCrawlFile> older = readCrawlFileForCompare(files[1], completion);
    if (!older) {
        return older.error();
    }
    // The older file was read second but goes first: the argument order decides which side is left
    // and which right.
    CompareReport report = compareCrawlFiles(older->path, newer->path, older->file, newer->file);
    state.replaceCompare(report);
    return report;
}

} // namespace orv
