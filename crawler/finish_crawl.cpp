#include "core/text.h"
#include "core/time_format.h"
#include "crawler/audit_paths.h"
#include "crawler/crawler.h"
#include "crawler/detail/frontier_offers.h"
#include "crawler/detail/stop_wait.h"
#include "crawler/http_client.h"
#include "crawler/sitemap_robots.h"
#include "crawler/url_rules.h"
#include "store/dupe_table.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv {
namespace {

constexpr std::size_t kManualRefetchLimit = 300;
constexpr int kRefetchPasses = 3;

bool unanswered(const PageResult& row)
{
    return row.Status == 0 && !trimSpace(row.URL).empty();
}

// A refetched row keeps where the crawl found it.
void keepPlacement(PageResult& fetched, const PageResult& old)
{
    fetched.Depth = old.Depth;
    fetched.CrawlPath = old.CrawlPath;
    fetched.ParentURL = old.ParentURL;
    fetched.DiscoveredFrom = old.DiscoveredFrom;
    fetched.InSitemap = old.InSitemap;
}

// A refetch that fails is one more unanswered attempt, as it is in the crawl:
// status 0 and the failure's text. While the crawl's pool and learners are
// there, a refetched page shares its texts and dictionaries with the crawl's.
ScrapedPage refetch(CrawlContext& context, const std::string& url, const std::string& baseURL, const HTTPClient& client,
                    const CrawlOptions& options, std::stop_token stop)
{
    try {
        return scrapePage(url, baseURL, client, options, context.timings.retry, context.crawlTexts, stop,
                          context.crawlSnippets);
    }
    catch (const std::exception& e) {
        ScrapedPage failed;
        failed.row.URL = url;
        failed.row.ErrorText = SharedText(cleanNetError(e.what()));
        return failed;
    }
}

std::int64_t countUnanswered(const std::vector<PageResult>& rows)
{
    return std::count_if(rows.begin(), rows.end(), unanswered);
}

std::vector<std::string> sitemapURLs(const AppState& state)
{
    return state.read([](const AuditData& d) { return d.report.SitemapURLs; });
}

// Enrichment and issue tables into the store; without an enrichment hook the
// rows and links stay as crawled. Gives the rows as the store now holds them
// (shared, not copied): the running flag keeps every other writer away, so
// they are this run's.
PageRows enrichAndStore(CrawlContext& context, std::vector<PageResult> rows)
{
    AppState& state = context.state;
    if (context.hooks.enrich) {
        context.hooks.enrich(state, std::move(rows));
    }
    else {
        state.replaceInternalRows(std::move(rows));
        state.replaceIssueTables({}, {}, {}, {});
    }
    return state.read([](const AuditData& d) { return d.internal; });
}

void takeHomeFields(SiteInfo& site, const PageResult& row)
{
    site.Title = row.Title;
    site.Desc = row.Desc;
    site.H1 = row.H1;
    site.Lang = row.Lang;
    site.Charset = row.Charset;
    site.Viewport = row.Viewport;
    site.HasFavicon = row.HasFavicon;
    site.HasSchema = row.HasSchema;
    site.SchemaTypes = row.SchemaTypes;
    site.OGTitle = row.OGTitle;
    site.OGDesc = row.OGDesc;
    site.OGImage = row.OGImage;
    site.OGType = row.OGType;
    site.Canonical = row.Canonical;
    site.LoadTime = row.LoadTime;
    site.Size = row.Size;
    site.Status = row.Status;
    site.Indexed = row.Indexed;
}

void checkUniqueness(CrawlContext& context, const std::string& baseURL, const CrawlParams& params)
{
    AppState& state = context.state;
    bool haveResult = false;
    if (trimSpace(params.ContentWatchKey).empty()) {
        state.addLog("Content Watch: пропущен — API ключ не указан");
    }
    else {
        state.addLog("Content Watch: запуск проверки уникальности");
        state.broadcast("status", json::Object{{"msg", "Проверка уникальности Content Watch..."}, {"crawling", true}});
        Result<double> percent = context.hooks.checkContentWatch
                                     ? context.hooks.checkContentWatch(baseURL, params.ContentWatchKey)
                                     : Result<double>(makeError("проверка уникальности недоступна"));
        if (percent) {
            state.write([&](AuditData& d) {
                d.siteInfo.UniqueChecked = true;
                d.siteInfo.UniquePercent = *percent;
                d.siteInfo.UniqueProvider = "Content Watch";
            });
            state.addLog(printfText("Content Watch uniqueness: %.1f%%", *percent));
            haveResult = true;
        }
        else {
            std::string message = percent.error().message;
            state.write([&](AuditData& d) { d.siteInfo.UniqueError = message; });
            state.addLog("Content Watch: " + message);
        }
    }
    if (!haveResult && params.UniqueChecked) {
        double manual = std::clamp(params.UniquePercent, 0.0, 100.0);
        state.write([&](AuditData& d) {
            d.siteInfo.UniqueChecked = true;
            d.siteInfo.UniquePercent = manual;
            d.siteInfo.UniqueProvider = "manual";
        });
        state.addLog(printfText("Уникальность: ручной процент %.1f%%", manual));
    }
}

} // namespace

std::vector<PageResult> autoRecrawlZeroRows(CrawlContext& context, const std::string& baseURL,
                                            std::vector<PageResult> rows, std::stop_token stop,
                                            const CrawlOptions& options)
{
    AppState& state = context.state;
    std::int64_t count = countUnanswered(rows);
    if (count == 0 || stop.stop_requested()) {
        return rows;
    }
    HTTPClient client = clientFor(ClientUse::AutomaticRefetch);
    state.addLog(printfText("No Response 0: автоматическая перепроверка %lld URL", static_cast<long long>(count)));
    for (int pass = 1; pass <= kRefetchPasses; ++pass) {
        if (stop.stop_requested()) {
            return rows;
        }
        std::int64_t tried = 0;
        std::int64_t answered = 0;
        for (PageResult& row : rows) {
            if (!unanswered(row)) {
                continue;
            }
            if (stop.stop_requested()) {
                return rows;
            }
            ScrapedPage page = refetch(context, row.URL, baseURL, client, options, stop);
            if (page.row.URL.empty()) {
                page.row.URL = row.URL;
            }
            if (page.row.Status != 0) {
                keepPlacement(page.row, row);
                row = std::move(page.row);
                state.addLog(
                    printfText("No Response 0: %s -> HTTP %lld", row.URL.c_str(), static_cast<long long>(row.Status)));
                ++answered;
            }
            else if (!trimSpace(page.row.ErrorText).empty()) {
                row.ErrorText = page.row.ErrorText;
                row.LoadTime = page.row.LoadTime;
            }
            ++tried;
            if (tried % 25 == 0) {
                state.broadcast("status",
                                json::Object{{"msg", printfText("Перепроверяю No Response 0: круг %d, %lld URL", pass,
                                                                static_cast<long long>(tried))},
                                             {"crawling", true}});
            }
        }
        std::int64_t left = countUnanswered(rows);
        state.addLog(printfText("No Response 0: круг %d завершён, восстановлено %lld, осталось %lld", pass,
                                static_cast<long long>(answered), static_cast<long long>(left)));
        if (left == 0) {
            break;
        }
        if (!detail::pauseUnlessStopped(stop, context.timings.refetchPauses[static_cast<std::size_t>(pass - 1)])) {
            return rows;
        }
    }
    state.replaceInternalRows(rows);
    return rows;
}

void settleClickDepths(AppState& state, std::vector<PageResult>& rows, const CrawlStart& start,
                       const std::string& baseURL, const CrawlOptions& options)
{
    constexpr std::uint32_t kNone = UINT32_MAX;
    if (rows.size() >= kNone) {
        throw std::length_error("too many rows to count clicks over");
    }
    // The rows' URLs are their crawl keys, each admitted once.
    std::unordered_map<std::string_view, std::uint32_t> rowOf;
    rowOf.reserve(rows.size());
    for (std::uint32_t i = 0; i < rows.size(); ++i) {
        rowOf.emplace(rows[i].URL, i);
    }
    const auto rowOfAddress = [&](std::string_view address) {
        const std::string key = normalizeCrawlURL(address, options);
        const auto found = rowOf.find(key);
        return found == rowOf.end() ? kNone : found->second;
    };
    // Each outlink text asked once: a site's pages repeat the same menu and
    // footer links, and the crawl's pool gives equal texts one block, so the
    // block's address stands for the text. The rows hold every block while
    // this runs, so no address is given to another text meanwhile.
    std::unordered_map<const char*, std::uint32_t> rowOfOutlink;
    rowOfOutlink.reserve(2 * rows.size());

    std::vector<std::uint32_t> parent(rows.size(), kNone);
    std::vector<std::int64_t> depth(rows.size(), -1);
    std::vector<std::uint32_t> order; // breadth first: every parent before its children
    order.reserve(rows.size());
    for (const std::string& key : start.keys) {
        const auto found = rowOf.find(key);
        if (found != rowOf.end() && depth[found->second] < 0) {
            depth[found->second] = 0;
            order.push_back(found->second);
        }
    }
    for (std::size_t next = 0; next < order.size(); ++next) {
        const std::uint32_t from = order[next];
        const auto reach = [&](std::uint32_t to) {
            if (to != kNone && depth[to] < 0) {
                depth[to] = depth[from] + 1;
                parent[to] = from;
                order.push_back(to);
            }
        };
        const PageResult& row = rows[from];
        if (const std::string redirect = detail::offeredRedirect(row, baseURL); !redirect.empty()) {
            reach(rowOfAddress(redirect));
        }
        if (!start.pageLinks) {
            continue;
        }
        for (const SharedText& outlink : row.Outlinks) {
            auto [at, added] = rowOfOutlink.try_emplace(outlink.data(), kNone);
            if (added) {
                at->second = rowOfAddress(outlink);
            }
            reach(at->second);
        }
    }

    // In walk order a parent's path is settled before its children's: each
    // path is its parent's and the row, the earliest entries dropped beyond
    // the cap, as crawlPathFor gives it.
    for (const std::uint32_t i : order) {
        PageResult& row = rows[i];
        row.Depth = depth[i];
        std::vector<std::string> path;
        if (parent[i] == kNone) {
            row.ParentURL.clear();
        }
        else {
            const PageResult& from = rows[parent[i]];
            row.ParentURL = from.URL;
            const std::size_t kept = std::min(from.CrawlPath.size(), kMaxCrawlPath - 1);
            path.reserve(kept + 1);
            path.assign(from.CrawlPath.end() - static_cast<std::ptrdiff_t>(kept), from.CrawlPath.end());
        }
        path.push_back(row.URL);
        row.CrawlPath = std::move(path);
    }

    state.setLinkSourceDepths([&](const SharedText& source) -> std::optional<std::int64_t> {
        const auto found = rowOf.find(source);
        if (found == rowOf.end()) {
            return std::nullopt;
        }
        return rows[found->second].Depth;
    });
}

namespace {

// What the end of the crawl read about robots.txt and the sitemaps; the site
// record and the report record both describe it.
struct SiteFiles {
    RobotsFile robots;
    std::vector<std::string> robotsMessages;
    std::vector<std::string> sitemap;
};

struct DupeCounts {
    std::int64_t title = 0;
    std::int64_t description = 0;
};

DupeCounts storedDupeCounts(const AppState& state)
{
    return state.read([](const AuditData& d) {
        return DupeCounts{static_cast<std::int64_t>(d.titleDupes.size()),
                          static_cast<std::int64_t>(d.descDupes.size())};
    });
}

SiteFiles readSiteFiles(const std::string& baseURL, std::vector<std::string> sitemap)
{
    SiteFiles files;
    files.robots = checkRobots(baseURL, clientFor(ClientUse::RobotsAtEnd));
    files.robotsMessages = validateRobots(files.robots.content);
    files.sitemap = std::move(sitemap);
    return files;
}

// A new site record from the enriched rows; the home page's head fields are the
// ones the driver recorded for this crawl.
void storeSiteRecord(AppState& state, const std::string& baseURL, const SiteFiles& files, const PageRows& rows)
{
    SiteInfo site;
    site.BaseURL = baseURL;
    site.IsHTTPS = baseURL.starts_with("https://");
    site.RobotsExists = files.robots.found;
    site.RobotsContent = files.robots.content;
    site.RobotsIssues = files.robotsMessages;
    site.SitemapExists = !files.sitemap.empty();
    site.SitemapCount = static_cast<std::int64_t>(files.sitemap.size());
    auto home = std::find_if(rows.begin(), rows.end(),
                             [&](const PageRow& row) { return row->URL == baseURL + "/" || row->URL == baseURL; });
    if (home != rows.end()) {
        takeHomeFields(site, **home);
    }
    if (site.Title.empty() && !rows.empty()) {
        takeHomeFields(site, *rows.front());
    }
    state.write([&](AuditData& d) {
        const SiteInfo& crawled = d.siteInfo;
        site.H2s = crawled.H2s;
        site.H3s = crawled.H3s;
        site.AllMeta = crawled.AllMeta;
        site.ExtScripts = crawled.ExtScripts;
        site.IntScripts = crawled.IntScripts;
        site.ExtStyles = crawled.ExtStyles;
        site.IntStyles = crawled.IntStyles;
        site.NofollowLinks = crawled.NofollowLinks;
        d.siteInfo = std::move(site);
    });
}

// The totals and the analysis date.
void storeTotals(AppState& state, const PageRows& rows, std::int64_t externalCount)
{
    std::int64_t words = 0, images = 0, noAlt = 0, h2 = 0, h3 = 0, h1 = 0;
    for (const PageRow& row : rows) {
        words += row->WordCount;
        images += row->ImgCount;
        noAlt += row->ImgNoAlt;
        h2 += row->H2Count;
        h3 += row->H3Count;
        h1 += row->H1.empty() ? 0 : 1;
    }
    std::string date = analysisDate(std::chrono::system_clock::now());
    state.write([&](AuditData& d) {
        SiteInfo& s = d.siteInfo;
        s.TotalWords = words;
        s.TotalImgs = images;
        s.TotalImgNoAlt = noAlt;
        s.TotalH2 = h2;
        s.TotalH3 = h3;
        s.TotalH1 = h1;
        s.TotalExtLinks = externalCount;
        s.TotalIntLinks = static_cast<std::int64_t>(rows.size());
        s.AnalysisDate = date;
    });
}

void runSiteLookups(CrawlContext& context, const std::string& baseURL, const CrawlParams& params)
{
    if (context.hooks.gatherTechInfo) {
        context.hooks.gatherTechInfo(context.state, baseURL);
    }
    checkUniqueness(context, baseURL, params);
}

void storeReport(AppState& state, const std::string& baseURL, SiteFiles files, const PageRows& rows,
                 const PageRows& external)
{
    AuditReport report;
    report.SiteURL = baseURL;
    report.RobotsExists = files.robots.found;
    report.RobotsOK = files.robots.found && files.robotsMessages.empty();
    report.RobotsIssues = std::move(files.robotsMessages);
    report.SitemapOK = !files.sitemap.empty();
    report.SitemapURLs = std::move(files.sitemap);
    report.Rows = rows;
    report.External = external;
    // The previous record may be the last holder of an earlier audit's rows:
    // they are freed after the lock, not under it.
    state.write([&](AuditData& d) {
        report.SiteInfo = d.siteInfo;
        report.Sitemaps = sitemapReading(d.params);
        std::swap(d.report, report);
    });
}

// The issues library, the PageSpeed run and the automatic workbook.
void runEndHooks(CrawlContext& context, const std::string& baseURL, const CrawlParams& params, const PageRows& rows)
{
    AppState& state = context.state;
    if (context.hooks.rebuildIssues) {
        context.hooks.rebuildIssues(state);
    }
    if (context.hooks.runPageSpeedAsync) {
        context.hooks.runPageSpeedAsync(state, baseURL, params.PageSpeedKey);
    }
    if (!rows.empty() && context.hooks.exportXLSX) {
        // A workbook that cannot be written changes nothing else; the log says why.
        try {
            context.hooks.exportXLSX(auditBaseName(baseURL) + "_full.xlsx", rows);
        }
        catch (const std::exception& e) {
            state.addLog(std::string("Автоматическая выгрузка XLSX не удалась: ") + e.what());
        }
    }
}

void announceDone(AppState& state, std::int64_t total, DupeCounts dupes, std::int64_t externalCount)
{
    std::int64_t errors = state.read([](const AuditData& d) { return static_cast<std::int64_t>(d.errors.size()); });
    state.broadcast("done", json::Object{{"total", total},
                                         {"errors", errors},
                                         {"titleDupes", dupes.title},
                                         {"descDupes", dupes.description},
                                         {"external", externalCount}});
}

} // namespace

void finishCrawl(CrawlContext& context, std::stop_token stop, const std::string& baseURL, const CrawlOptions& options,
                 const CrawlParams& params, const CrawlStart& start)
{
    AppState& state = context.state;
    // The enrichment works on copies of its own: the store's shared rows answer
    // the routes, unchanged, until the enriched ones replace them.
    std::vector<PageResult> crawledRows = state.snapInternal();
    // Before the refetch, which keeps a row's place: with many workers the path
    // that found a page first is often not its shortest, and a page the sitemap
    // listed was admitted at depth 0 however deep it lies.
    settleClickDepths(state, crawledRows, start, baseURL, options);
    if (!stop.stop_requested()) {
        crawledRows = autoRecrawlZeroRows(context, baseURL, std::move(crawledRows), stop, options);
    }
    // Shared with the store, as the report record keeps them.
    const PageRows external = state.read([](const AuditData& d) { return d.external; });
    const auto externalCount = static_cast<std::int64_t>(external.size());
    std::vector<std::string> sitemap = sitemapURLs(state);

    // The store's rows from here on, read where they lie: the report record and
    // the workbook share them too. replaceInternalRows built both duplicate
    // tables from these very rows.
    const PageRows rows = enrichAndStore(context, std::move(crawledRows));
    const DupeCounts dupes = storedDupeCounts(state);

    SiteFiles files = readSiteFiles(baseURL, std::move(sitemap));
    storeSiteRecord(state, baseURL, files, rows);
    storeTotals(state, rows, externalCount);
    runSiteLookups(context, baseURL, params);
    storeReport(state, baseURL, std::move(files), rows, external);
    runEndHooks(context, baseURL, params, rows);
    announceDone(state, static_cast<std::int64_t>(rows.size()), dupes, externalCount);
}

RefetchOutcome recrawlZeroPages(CrawlContext& context, RunClaim claim, std::stop_token cancel)
{
    AppState& state = context.state;
    auto [baseURL, rows, logins] =
        state.read([](const AuditData& d) { return std::tuple(d.baseURL, copyRows(d.internal), d.logins); });
    if (baseURL.empty() || rows.empty()) {
        return RefetchOutcome{"no data", 0, 0};
    }
    std::vector<std::size_t> candidates;
    for (std::size_t i = 0; i < rows.size() && candidates.size() < kManualRefetchLimit; ++i) {
        if (unanswered(rows[i])) {
            candidates.push_back(i);
        }
    }
    if (candidates.empty()) {
        return RefetchOutcome{};
    }
    HTTPClient client = clientFor(ClientUse::ManualRefetch);
    const auto checked = static_cast<std::int64_t>(candidates.size());
    state.addLog(printfText("Recrawl 0: перепроверяю %lld URL", static_cast<long long>(checked)));
    CrawlOptions fixed;
    fixed.StoreImages = true;
    fixed.StoreCSS = true;
    fixed.StoreJS = true;
    fixed.Logins = std::move(logins); // while the crawl that listed them is the current audit
    std::int64_t updated = 0;
    for (std::size_t index : candidates) {
        if (cancel.stop_requested()) {
            return RefetchOutcome{"cancelled", 0, 0};
        }
        PageResult& row = rows[index];
        ScrapedPage page = refetch(context, row.URL, baseURL, client, fixed, cancel);
        if (page.row.URL.empty()) {
            page.row.URL = row.URL;
        }
        if (page.row.Status == 0 && page.row.Title.empty() && page.row.Desc.empty() && page.row.ContentType.empty()) {
            continue;
        }
        keepPlacement(page.row, row);
        row = std::move(page.row);
        ++updated;
    }
    if (cancel.stop_requested()) {
        return RefetchOutcome{"cancelled", 0, 0};
    }
    enrichAndStore(context, std::move(rows));
    if (context.hooks.rebuildIssues) {
        context.hooks.rebuildIssues(state);
    }
    state.addLog(printfText("Recrawl 0: обновлено %lld из %lld", static_cast<long long>(updated),
                            static_cast<long long>(checked)));
    (void)claim; // held until the reply is made
    return RefetchOutcome{"", checked, updated};
}

} // namespace orv
