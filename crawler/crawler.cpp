#include "crawler/crawler.h"

#include "core/blocking_queue.h"
#include "core/text.h"
#include "crawler/crawl_settings.h"
#include "crawler/detail/crawl_run.h"
#include "crawler/detail/frontier.h"
#include "crawler/detail/frontier_offers.h"
#include "crawler/detail/stop_wait.h"
#include "crawler/scrape.h"
#include "crawler/sitemap_robots.h"
#include "crawler/url_rules.h"
#include "net/http_client.h"
#include "net/url.h"
#include "store/text_table.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <stdexcept>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace orv {
namespace {

using Clock = std::chrono::steady_clock;
using detail::Frontier;
using detail::ParentLinks;
using detail::RunState;
using detail::WorkResult;

// A prefix test alone would take "https://ex.com.evil.net/" or
// "https://ex.com@evil.net/" for pages of "https://ex.com".
bool sameHostAsBase(std::string_view url, std::string_view base)
{
    Result<ParsedURL> parsed = parseURL(url);
    Result<ParsedURL> parsedBase = parseURL(base);
    return parsed && parsedBase && !parsed->hasUserinfo && equalsIgnoreAsciiCase(parsed->host, parsedBase->host);
}

// The settings as the store keeps them: as they arrived, less the user names
// and passwords of the start address and the list, which the crawl holds only
// as its per-origin logins, and less the list's refused entries, which may be
// half a password.
CrawlParams storedParams(const CrawlParams& params)
{
    CrawlParams stored = params;
    stored.URL = withoutCredentials(stored.URL);
    stored.URLList = listWithoutCredentials(stored.URLList);
    return stored;
}

class Driver {
public:
    Driver(CrawlContext& context, CrawlParams params, RunClaim& claim)
        : context_(context), state_(context.state), params_(std::move(params)), claim_(claim), stop_(claim.stopToken())
    {
    }

    void run();

private:
    bool validBase(const CrawlSettings& settings) const;
    void refuse(const CrawlSettings& settings);
    void abandon();

    // The steps of a crawl, in the order crawl() takes them.
    void crawl(CrawlSettings settings);
    void announce(const CrawlSettings& settings);
    void setUp(CrawlSettings settings);
    void seed();
    void resultLoop();
    void endThreads();
    void handOverWorkers();
    void finish();

    // The result loop's handling of one page.
    void handleResult(WorkResult result);
    void keepHomePageExtras(PageExtras& extras);
    void reportProgress();
    void flushRows();
    json::Object progressPayload(std::string_view message, double pct) const;
    void sendStatus(std::string_view message);

    CrawlContext& context_;
    AppState& state_;
    const CrawlParams params_;
    RunClaim& claim_;
    const std::stop_token stop_;
    std::shared_ptr<RunState> rs_;

    // Driver-thread state.
    std::optional<Frontier> frontier_; // made with the run state
    std::vector<PageRow> rowsBatch_;   // only while a stream client listens
    std::int64_t processed_ = 0;
    Clock::time_point lastStatus_;
    Clock::time_point nextTick_;
    std::vector<std::jthread> workers_;
    std::vector<std::jthread> checkers_;
    CrawlStart start_;
};

bool Driver::validBase(const CrawlSettings& settings) const
{
    Result<ParsedURL> base = parseURL(settings.BaseURL);
    return base && (base->scheme == "http" || base->scheme == "https") && !base->hostNoPort().empty();
}

// A base URL that does not parse must never reach robots.txt, the sitemaps or
// the file names of the end of the crawl; the page still needs its "done".
void Driver::refuse(const CrawlSettings& settings)
{
    state_.write([&](AuditData& d) {
        d.baseURL.clear();
        d.params = storedParams(params_);
    });
    // As the user gave it (the derived address always carries a scheme), less
    // a user name and password: the log is shown and saved with the crawl file.
    const std::string_view typed = trimSpace(params_.URL);
    const std::string shown = typed.empty() ? std::string("(пусто)") : repairUtf8(withoutCredentials(typed));
    for (const RefusedEntry& refused : settings.RefusedEntries) {
        state_.addLog(refusedEntryLogLine(refused));
    }
    state_.addLog("Аудит не запущен: некорректный адрес сайта " + shown);
    state_.broadcastRefusedDone(
        json::Object{{"total", 0}, {"errors", 0}, {"titleDupes", 0}, {"descDupes", 0}, {"external", 0}});
}

json::Object Driver::progressPayload(std::string_view message, double pct) const
{
    RowCounts counts = state_.counts();
    return json::Object{{"msg", message},      {"crawling", true},        {"pct", pct},
                        {"total", processed_}, {"errors", counts.errors}, {"ext", counts.external}};
}

void Driver::sendStatus(std::string_view message)
{
    state_.broadcast("status", json::Object{{"msg", message}, {"crawling", true}});
}

void Driver::run()
{
    CrawlSettings settings = deriveCrawlSettings(params_);
    state_.reset();
    if (!validBase(settings)) {
        refuse(settings);
        return;
    }
    try {
        crawl(std::move(settings));
    }
    catch (...) {
        abandon();
        throw;
    }
}

// A failure of the driver itself ends the crawl as a stop would: the crawl's own
// signal and closed queues let every worker and checker leave (a worker still
// inside a fetch ends after it), so none is left waiting on a queue and the
// threads can be joined or handed over.
void Driver::abandon()
{
    claim_.requestStop();
    if (rs_) {
        rs_->jobs.close();
        rs_->results.close();
        rs_->externalQueue.close();
    }
    checkers_.clear();
    handOverWorkers();
}

void Driver::crawl(CrawlSettings settings)
{
    announce(settings);
    setUp(std::move(settings));
    if (params_.CollectExt) {
        detail::startCheckers(rs_, checkers_);
    }
    seed();
    // Nothing admitted: no job can come, and the workers leave at once.
    if (rs_->admitted.load() == 0) {
        frontier_->closeJobQueue();
    }
    detail::startWorkers(rs_, workers_);
    resultLoop();
    endThreads();
    finish();
}

// The crawl's record in the store as it begins, its first status, and a log
// line for each choice the derived settings made.
void Driver::announce(const CrawlSettings& settings)
{
    CrawlParams stored = storedParams(params_);
    state_.write([&](AuditData& d) {
        d.baseURL = settings.BaseURL;
        d.params = std::move(stored);
        d.logins = settings.Options.Logins;
        d.report.SitemapURLs.clear();
        d.report.SitemapOK = false;
        d.report.Sitemaps = sitemapReading(d.params);
        SiteInfo& site = d.siteInfo;
        site.H2s.clear();
        site.H3s.clear();
        site.AllMeta.clear();
        site.ExtScripts = site.IntScripts = site.ExtStyles = site.IntStyles = site.NofollowLinks = 0;
    });
    sendStatus(kStartMessage);
    for (const RejectedHeader& header : settings.RejectedHeaders) {
        state_.addLog("Заголовок пропущен: " + repairUtf8(header.Name));
    }
    if (!settings.Options.Headers.empty()) {
        state_.addLog(customHeaderOriginsLogLine(settings.Options.HeaderOrigins));
    }
    for (const RefusedEntry& refused : settings.RefusedEntries) {
        state_.addLog(refusedEntryLogLine(refused));
    }
    for (const std::string& origin : settings.LoginConflicts) {
        state_.addLog("List mode: для " + repairUtf8(origin) + " указано несколько логинов, используется первый");
    }
}

// The run state the crawl's threads share, the frontier, and robots.txt's
// rules, all complete before the first worker or checker starts.
void Driver::setUp(CrawlSettings settings)
{
    rs_ = std::make_shared<RunState>(state_, std::move(settings), stop_, context_.timings.retry);
    const CrawlSettings& s = rs_->settings;
    frontier_.emplace(*rs_, stop_);
    rs_->respectRobots = params_.RespectRobots;
    if (params_.RespectRobots) {
        RobotsFile robots = checkRobots(s.BaseURL, clientFor(ClientUse::RobotsAtStart));
        if (robots.found) {
            rs_->disallow = robotsDisallowPrefixes(robots.content);
            state_.addLog(
                printfText("robots.txt: respect enabled, %d Disallow rules", static_cast<int>(rs_->disallow.size())));
        }
        else {
            state_.addLog("robots.txt: respect enabled, файл не найден");
        }
    }
}

void Driver::seed()
{
    const CrawlSettings& s = rs_->settings;
    const std::string& base = s.BaseURL;
    if (sitemapReading(params_) == SitemapReading::Read) {
        sendStatus(kSitemapLoadingMessage);
        HTTPClient client = clientFor(ClientUse::Sitemaps);
        std::vector<std::string> urls = fetchSitemap(base + "/sitemap.xml", client, 0);
        if (urls.empty()) {
            urls = fetchSitemap(base + "/sitemap_index.xml", client, 0);
        }
        for (const std::string& url : urls) {
            rs_->sitemapSet.insert(url);
            state_.addLinks(
                {detail::plainLink(rs_->texts, base + "/sitemap.xml", url, "sitemap", isInternalAbs(url, base))});
            if (url.starts_with(base) && sameHostAsBase(url, base)) {
                frontier_->enqueueCrawlURL(url, 0, ParentLinks::kNone);
            }
        }
        state_.write([&](AuditData& d) {
            d.report.SitemapURLs = urls;
            d.report.SitemapOK = !urls.empty();
        });
        sendStatus(printfText("Sitemap: %d URL", static_cast<int>(urls.size())));
    }
    // Click depths count from these, not from the sitemap's URLs.
    const auto start = [&](const std::string& url) {
        std::string key = normalizeCrawlURL(url, s.Options);
        start_.keys.push_back(key);
        frontier_->enqueueCrawlKey(std::move(key), 0, ParentLinks::kNone);
    };
    start_.pageLinks = !params_.ListMode;
    if (params_.ListMode && !s.URLList.empty()) {
        state_.addLog(printfText("List mode: загружено %d URL", static_cast<int>(s.URLList.size())));
        for (const std::string& url : s.URLList) {
            start(url);
        }
    }
    else {
        start(s.RootSeed);
    }
}

void Driver::flushRows()
{
    if (rowsBatch_.empty()) {
        return;
    }
    std::vector<PageResult> batch = copyRows(rowsBatch_);
    rowsBatch_.clear();
    state_.broadcast("rows", batch);
}

void Driver::handleResult(WorkResult result)
{
    if (context_.hooks.beforeResult) {
        context_.hooks.beforeResult(result.pr);
    }
    const CrawlSettings& s = rs_->settings;
    const std::string& base = s.BaseURL;
    PageResult& row = result.pr;
    InlinkRegistry& registry = state_.inlinks();

    // The row's outlinks are the page's internal targets, as the crawl's handles.
    registry.Add(SharedText(row.URL), row.Outlinks);
    row.Inlinks = registry.Count(row.URL);

    if (std::string redirect = detail::offeredRedirect(row, base); !redirect.empty()) {
        registry.Add(row.URL, redirect);
        frontier_->enqueueCrawlURL(redirect, row.Depth + 1, result.node);
    }

    if (result.extras && (row.URL == base || row.URL == base + "/")) {
        keepHomePageExtras(*result.extras);
    }
    if (params_.CollectExt) {
        frontier_->queueExternal(result.external);
    }
    if (!params_.ListMode) {
        for (std::size_t i = 0; i < result.internalKeys.size(); ++i) {
            frontier_->admitKey(result.internalKeys[i], result.keyHashes[i], row.Depth + 1, result.node);
        }
    }
    ++processed_;

    std::string line =
        printfText("%lld  HTTP %lld  ", static_cast<long long>(processed_), static_cast<long long>(row.Status)) +
        withoutCredentials(row.URL);
    if (row.Status == 0 && !trimSpace(row.ErrorText).empty()) {
        line += " — ";
        line += row.ErrorText;
    }
    PageRow shared = std::make_shared<const PageResult>(std::move(result.pr));
    state_.addCrawledPage(shared, std::move(result.links), line);

    reportProgress();
    if (state_.hasListeners()) {
        rowsBatch_.push_back(std::move(shared));
    }

    if (rs_->open.fetch_sub(1) - 1 <= 0 || processed_ >= s.MaxPages) {
        frontier_->closeJobQueue();
    }
}

// What the home page alone tells the site record.
void Driver::keepHomePageExtras(PageExtras& extras)
{
    state_.write([&](AuditData& d) {
        SiteInfo& site = d.siteInfo;
        site.H2s = std::move(extras.H2s);
        site.H3s = std::move(extras.H3s);
        site.AllMeta = std::move(extras.AllMeta);
        site.ExtScripts = extras.ExtScripts;
        site.IntScripts = extras.IntScripts;
        site.ExtStyles = extras.ExtStyles;
        site.IntStyles = extras.IntStyles;
        site.NofollowLinks = extras.NofollowLinks;
    });
}

// A status event at most every status interval, besides the one for every
// hundredth page and the one when the pages handled catch up with the
// admitted.
void Driver::reportProgress()
{
    std::int64_t admitted = rs_->admitted.load();
    double pct = admitted < 1 ? 0.0 : std::min(1.0, static_cast<double>(processed_) / static_cast<double>(admitted));
    Clock::time_point now = Clock::now();
    if (now - lastStatus_ >= context_.timings.statusInterval || processed_ == admitted || processed_ % 100 == 0) {
        state_.broadcast("status", progressPayload(kPageProgressMessage, pct));
        lastStatus_ = now;
    }
}

void Driver::resultLoop()
{
    lastStatus_ = Clock::now() - std::chrono::seconds(1);
    const auto tick = context_.timings.rowsTick;
    nextTick_ = Clock::now() + tick;
    // Taken a batch at a time: twenty workers finishing pages at once would
    // otherwise each wait for this thread to lock the queue and wake them.
    std::vector<WorkResult> batch;
    while (true) {
        if (stop_.stop_requested()) {
            break;
        }
        batch.clear();
        const bool received = rs_->results.popAllUntil(stop_, nextTick_, batch);
        if (stop_.stop_requested()) {
            break; // results received at this moment are dropped
        }
        if (received) {
            for (WorkResult& result : batch) {
                if (stop_.stop_requested()) {
                    break;
                }
                handleResult(std::move(result));
                frontier_->feedWorkers();
            }
        }
        else if (rs_->results.closed() && rs_->results.size() == 0) {
            flushRows();
            if (params_.CollectExt) {
                state_.broadcast("status", progressPayload(kExternalCheckMessage, 1.0));
            }
            return;
        }
        if (Clock::now() >= nextTick_) {
            flushRows();
            nextTick_ = Clock::now() + tick;
        }
        frontier_->feedWorkers();
        frontier_->feedExternal();
    }
    flushRows();
    state_.addLog(kStopLogLine);
}

// After the result loop: the checkers finish what waits for them (nothing
// after a stop) and are joined, and the workers are handed over.
void Driver::endThreads()
{
    frontier_->closeExternal();
    checkers_.clear(); // joins: each ends after its current check
    handOverWorkers();
}

// A worker may still be inside a fetch after a stop: it goes to the program's
// registry, not waited for here.
void Driver::handOverWorkers()
{
    for (std::jthread& worker : workers_) {
        if (context_.hooks.adoptThread) {
            context_.hooks.adoptThread(std::move(worker));
        }
    }
    workers_.clear(); // joins any worker no one adopted
}

void Driver::finish()
{
    // Lent for the end of the crawl only: the context outlives the run state
    // they belong to.
    struct LentPools {
        CrawlContext& context;
        ~LentPools()
        {
            context.crawlTexts = nullptr;
            context.crawlSnippets = nullptr;
        }
    } lent{context_};
    context_.crawlTexts = &rs_->texts;
    context_.crawlSnippets = &rs_->snippets;
    // What only admission read goes before the end step, whose peak it would
    // add to. The workers read the sitemap's set, so it goes only once none is
    // left: a worker still inside a fetch after a stop may come back to it.
    frontier_.reset();
    if (rs_->liveWorkers.load() == 0) {
        std::unordered_set<std::string>().swap(rs_->sitemapSet);
    }
    const CrawlSettings& s = rs_->settings;
    finishCrawl(context_, stop_, s.BaseURL, s.Options, params_, start_);
}

} // namespace

std::string detail::offeredRedirect(const PageResult& row, const std::string& baseURL)
{
    if (row.RedirectTo.empty()) {
        return {};
    }
    Result<ParsedURL> site = parseURL(baseURL);
    Result<ParsedURL> target = parseURL(row.RedirectTo);
    if (!site || !target || target->scheme.empty() || !target->hasAuthority) {
        return {};
    }
    LinkTarget resolved = resolveLink(*site, row.RedirectTo, baseURL);
    return resolved.External ? std::string() : std::move(resolved.URL);
}

void runCrawl(CrawlContext& context, CrawlParams params, RunClaim claim)
{
    AppState& state = context.state;
    auto failed = [&state](std::string_view what) {
        state.addLog(std::string("Ошибка краулера: ") + std::string(what));
        const RowCounts counts = state.counts();
        const auto [titleDupes, descDupes] = state.read([](const AuditData& d) {
            return std::pair(static_cast<std::int64_t>(d.titleDupes.size()),
                             static_cast<std::int64_t>(d.descDupes.size()));
        });
        state.broadcast("done", json::Object{{"total", counts.internal},
                                             {"errors", counts.errors},
                                             {"titleDupes", titleDupes},
                                             {"descDupes", descDupes},
                                             {"external", counts.external}});
    };
    try {
        Driver driver(context, std::move(params), claim);
        driver.run();
    }
    catch (const std::exception& e) {
        failed(e.what());
    }
    catch (...) {
        failed("unknown error");
    }
    // `claim` releases the running flag here, after the "done" event.
}

} // namespace orv
