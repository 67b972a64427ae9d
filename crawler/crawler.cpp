#include "crawler/crawler.h"

#include "core/blocking_queue.h"
#include "core/text.h"
#include "crawler/crawl_settings.h"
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
using detail::pauseUnlessStopped;

constexpr std::size_t kExternalQueueCapacity = 2048;
constexpr std::size_t kMaxJobQueue = 20'000;

// Where the crawl found each key it admitted: the n-th key admitted is node
// n, with the node of the page whose result offered it (none for a start).
// A page is admitted before the keys its result offers, so a node's parent
// has a lower number and following parents always ends. Each key's text is
// held once, in one run of characters: the driver appends while workers read
// their pages' paths, under the one lock.
class ParentLinks {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    // Driver thread. `parent` is kNone or a node added before.
    std::uint32_t add(std::string_view key, std::uint32_t parent)
    {
        std::unique_lock lock(mutex_);
        if (nodes_.size() >= kNone || chars_.size() > std::numeric_limits<std::uint32_t>::max() - key.size()) {
            throw std::length_error("too many crawl keys to keep their parents");
        }
        const auto at = static_cast<std::uint32_t>(chars_.size());
        chars_.insert(chars_.end(), key.begin(), key.end());
        nodes_.push_back(Node{at, static_cast<std::uint32_t>(key.size()), parent});
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }

    // The node's crawl path as crawlPathFor gives it: earliest ancestor first,
    // the node's key last, at most kMaxCrawlPath entries. Any thread.
    std::vector<std::string> pathTo(std::uint32_t node) const
    {
        std::array<std::uint32_t, kMaxCrawlPath> walk{};
        std::size_t steps = 0;
        std::shared_lock lock(mutex_);
        for (std::uint32_t at = node; at != kNone && steps < walk.size(); at = nodes_[at].parent) {
            walk[steps++] = at;
        }
        std::vector<std::string> path;
        path.reserve(steps);
        while (steps > 0) {
            const Node& entry = nodes_[walk[--steps]];
            path.emplace_back(chars_.data() + entry.at, entry.size);
        }
        return path;
    }

private:
    struct Node {
        std::uint32_t at;   // where its key begins in chars_
        std::uint32_t size; // the key's length
        std::uint32_t parent;
    };
    mutable std::shared_mutex mutex_;
    std::vector<char> chars_; // guarded by mutex_
    std::vector<Node> nodes_; // guarded by mutex_
};

struct CrawlJob {
    std::string URL;
    std::int64_t Depth = 0;
    std::uint32_t Node = ParentLinks::kNone; // the key's node in ParentLinks
};

struct WorkResult {
    std::uint32_t node = ParentLinks::kNone; // the job's, for the keys its page offers
    PageResult pr;
    std::vector<SharedText> internalKeys; // crawl keys of the internal targets the rules allow, in order
    std::vector<std::size_t> keyHashes;   // TextTable::hashOf of each key
    std::vector<std::string> external;
    LinkBatch links; // packed on the worker: the result loop only stores it
    std::optional<PageExtras> extras;
};

// What the workers and checkers share with the driver; each holds a reference
// so the state outlives the driver when a fetch is still under way after a stop.
struct RunState {
    RunState(AppState& s, CrawlSettings derived, std::stop_token token, RetryTiming timing)
        : state(s), settings(std::move(derived)), stop(token), retry(std::move(timing)),
          jobs(std::min<std::size_t>(64 * static_cast<std::size_t>(settings.Workers) + 1024, kMaxJobQueue)),
          results(4 * static_cast<std::size_t>(settings.Workers)),
          pageClient(clientFor(ClientUse::PageFetch, settings.Workers, settings.Timeout)),
          externalClient(clientFor(ClientUse::ExternalCheck, settings.Workers))
    {
    }

    AppState& state; // the program's store; outlives every crawl
    const CrawlSettings settings;
    const std::stop_token stop;
    const RetryTiming retry;

    // Added to by the driver while the workers read it.
    ParentLinks parents;

    // Whether robots.txt and the include and exclude patterns let `key` (a
    // crawl key) in: a fixed answer, so any thread may ask.
    bool allows(std::string_view key) const
    {
        return (!respectRobots || robotsAllowed(key, disallow)) && settings.admits(key);
    }

    // Logs, the first time a worker fetches a page of an origin the custom
    // headers do not go to, that it went without them. Any worker may call it.
    void noteHeadersWithheld(std::string_view url)
    {
        const CrawlOptions& options = settings.Options;
        if (options.Headers.empty()) {
            return;
        }
        std::string origin = requestOrigin(url);
        if (origin.empty() || options.HeaderOrigins.count(origin) != 0) {
            return;
        }
        {
            std::lock_guard lock(withheldMutex);
            if (!withheldOrigins.insert(origin).second) {
                return;
            }
        }
        state.addLog(headersWithheldLogLine(origin));
    }

    std::mutex withheldMutex;
    std::set<std::string> withheldOrigins; // guarded by withheldMutex
    // These three are complete before the first worker starts.
    std::unordered_set<std::string> sitemapSet;
    bool respectRobots = false;
    std::vector<std::string> disallow;

    // One handle per target, anchor, kind and rel across the crawl.
    ConcurrentTextPool texts;
    SnippetLearners snippets;

    BlockingQueue<CrawlJob> jobs;
    BlockingQueue<WorkResult> results;
    BlockingQueue<std::string> externalQueue{kExternalQueueCapacity};

    std::atomic<std::int64_t> admitted{0};
    std::atomic<std::int64_t> open{0};
    std::atomic<int> liveWorkers{0};

    HTTPClient pageClient;
    HTTPClient externalClient;
};

// A prefix test alone would take "https://ex.com.evil.net/" or
// "https://ex.com@evil.net/" for pages of "https://ex.com".
bool sameHostAsBase(std::string_view url, std::string_view base)
{
    Result<ParsedURL> parsed = parseURL(url);
    Result<ParsedURL> parsedBase = parseURL(base);
    return parsed && parsedBase && !parsed->hasUserinfo && equalsIgnoreAsciiCase(parsed->host, parsedBase->host);
}

// The link's texts are the crawl's handles: pages link to the same few thousand
// URLs, and each link would otherwise hold its own copy.
LinkRecord plainLink(ConcurrentTextPool& texts, std::string_view source, std::string_view target, std::string_view kind,
                     bool internal)
{
    LinkRecord link;
    link.Source = texts.intern(source);
    link.SourceURL = link.Source;
    link.Target = texts.intern(target);
    link.TargetURL = link.Target;
    link.Anchor = texts.intern(kind);
    link.Text = link.Anchor;
    link.Type = link.Anchor;
    link.LinkType = link.Anchor;
    link.IsInternal = internal;
    return link;
}

// The open count of one job a worker has taken, released on every way out that
// hands no result to the loop (a stop, a failure) by the loop's own rule: the
// last open job closes the job queue, so no worker waits for jobs that can no
// longer come. A result handed over keeps its count until the loop handled it.
class OpenJob {
public:
    explicit OpenJob(RunState& run) : run_(run) {}
    OpenJob(const OpenJob&) = delete;
    OpenJob& operator=(const OpenJob&) = delete;
    ~OpenJob()
    {
        if (held_ && run_.open.fetch_sub(1) <= 1) {
            run_.jobs.close();
        }
    }
    void handOver() { held_ = false; }

private:
    RunState& run_;
    bool held_ = true;
};

WorkResult fetchJob(RunState& rs, const CrawlJob& job)
{
    const std::string& base = rs.settings.BaseURL;
    rs.noteHeadersWithheld(job.URL);
    ScrapedPage page =
        scrapePage(job.URL, base, rs.pageClient, rs.settings.Options, rs.retry, &rs.texts, rs.stop, &rs.snippets);
    PageResult& row = page.row;
    row.Depth = job.Depth;
    row.CrawlPath = rs.parents.pathTo(job.Node);
    // The entry before the page's own is its parent, cap or none.
    if (row.CrawlPath.size() >= 2) {
        row.ParentURL = row.CrawlPath[row.CrawlPath.size() - 2];
        row.DiscoveredFrom = row.ParentURL;
    }
    row.InSitemap = rs.sitemapSet.count(job.URL) != 0;
    if (!row.RedirectTo.empty()) {
        page.links.push_back(
            plainLink(rs.texts, row.URL, row.RedirectTo, "redirect", isInternalAbs(row.RedirectTo, base)));
    }
    const SharedText title(row.Title);
    for (LinkRecord& link : page.links) {
        link.Depth = job.Depth + 1;
        link.SourceDepth = job.Depth;
        link.SourceStatus = row.Status;
        link.SourceTitle = title;
        fillBlankPartners(link);
    }
    // Checked against the crawl's rules and hashed here, on every worker at
    // once, rather than in the one result loop that admits them. The crawl's
    // base URL parses (a crawl starts on no other), so each target is its own
    // crawl key (LinkResolver) and the page's handles serve as the keys.
    std::vector<SharedText> keys;
    std::vector<std::size_t> hashes;
    keys.reserve(page.internalTargets.size());
    hashes.reserve(page.internalTargets.size());
    for (SharedText& key : page.internalTargets) {
        if (!key.empty() && rs.allows(key)) {
            hashes.push_back(TextTable::hashOf(key));
            keys.push_back(std::move(key));
        }
    }
    return WorkResult{job.Node,
                      std::move(page.row),
                      std::move(keys),
                      std::move(hashes),
                      std::move(page.externalTargets),
                      LinkBatch(std::move(page.links)),
                      std::move(page.extras)};
}

// A job whose handling failed is listed as a fetch failure is: status 0 and the
// failure's text, so the crawl goes on and the user sees which URL it was.
WorkResult failedJob(const CrawlJob& job, std::string_view what)
{
    WorkResult result;
    result.node = job.Node;
    result.pr.URL = job.URL;
    result.pr.Depth = job.Depth;
    result.pr.ErrorText = SharedText(cleanNetError(what));
    return result;
}

void crawlWorker(const std::shared_ptr<RunState>& rs)
{
    const std::stop_token stop = rs->stop;
    while (true) {
        std::optional<CrawlJob> job = rs->jobs.pop(stop);
        if (!job) {
            break;
        }
        OpenJob held(*rs);
        if (stop.stop_requested()) {
            break;
        }
        if (rs->settings.Delay.count() > 0 && !pauseUnlessStopped(stop, rs->settings.Delay)) {
            break;
        }
        WorkResult result;
        try {
            result = fetchJob(*rs, *job);
        }
        catch (const std::exception& e) {
            result = failedJob(*job, e.what());
        }
        catch (...) {
            result = failedJob(*job, "unknown error");
        }
        if (!rs->results.push(std::move(result), stop)) {
            break;
        }
        held.handOver();
    }
}

void externalStatusWorker(const std::shared_ptr<RunState>& rs)
{
    while (std::optional<std::string> url = rs->externalQueue.pop(rs->stop)) {
        URLStatus status = checkURLStatus(*url, rs->externalClient);
        PageResult row;
        row.URL = std::move(*url);
        row.Status = status.status;
        row.RedirectTo = SharedText(std::move(status.redirectTo));
        row.LoadTime = status.elapsedMS;
        row.IsExternal = true;
        rs->state.addExternal(std::move(row));
    }
}

// A thread body must not let an exception escape; a crawl task that fails
// leaves a log line and ends as if it had run out of work.
template <class Fn> std::jthread guardedThread(AppState& state, Fn fn)
{
    return std::jthread([&state, fn = std::move(fn)] {
        try {
            fn();
        }
        catch (const std::exception& e) {
            state.addLog(std::string("Ошибка потока краулера: ") + e.what());
        }
    });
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
    void crawl(CrawlSettings settings);
    void abandon();
    bool validBase(const CrawlSettings& settings) const;
    void refuse(const CrawlSettings& settings);
    void seed();
    // `parent` is the node of the page that offered the URL, or none.
    bool enqueueCrawlURL(const std::string& url, std::int64_t depth, std::uint32_t parent);
    bool enqueueCrawlKey(std::string key, std::int64_t depth, std::uint32_t parent);
    bool admitKey(std::string_view key, std::size_t hash, std::int64_t depth, std::uint32_t parent);
    void closeJobQueue();
    void feedWorkers();
    void feedExternal();
    void resultLoop();
    void handleResult(WorkResult result);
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
    TextTable seen_{0, 0}; // the admitted keys; sized once the base URL is known
    std::deque<CrawlJob> overflow_;
    bool jobsClosed_ = false;
    std::unordered_set<std::string> externalSeen_;
    std::deque<std::string> externalOverflow_;
    std::vector<PageRow> rowsBatch_; // only while a stream client listens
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

bool Driver::enqueueCrawlURL(const std::string& url, std::int64_t depth, std::uint32_t parent)
{
    return enqueueCrawlKey(normalizeCrawlURL(url, rs_->settings.Options), depth, parent);
}

// `key` is what normalizeCrawlURL gives for the URL.
bool Driver::enqueueCrawlKey(std::string key, std::int64_t depth, std::uint32_t parent)
{
    if (key.empty() || !rs_->allows(key)) {
        return false;
    }
    const std::size_t hash = TextTable::hashOf(key);
    return admitKey(key, hash, depth, parent);
}

// `key` is a non-empty crawl key that RunState::allows; `hash` is its
// TextTable::hashOf. Only a key admitted is copied.
bool Driver::admitKey(std::string_view key, std::size_t hash, std::int64_t depth, std::uint32_t parent)
{
    const CrawlSettings& s = rs_->settings;
    if (rs_->admitted.load() >= s.MaxPages || (s.MaxDepth > 0 && depth > s.MaxDepth) || stop_.stop_requested()) {
        return false;
    }
    std::size_t slot = seen_.probe(key, hash);
    if (seen_.idAt(slot) != TextTable::kNone) {
        return false;
    }
    seen_.add(slot, key, hash, 0);
    const std::uint32_t node = rs_->parents.add(key, parent);
    rs_->admitted.fetch_add(1);
    rs_->open.fetch_add(1);
    if (jobsClosed_) {
        rs_->open.fetch_sub(1);
        return true;
    }
    CrawlJob job{std::string(key), std::max<std::int64_t>(depth, 0), node};
    if (!overflow_.empty() || !rs_->jobs.tryPush(job)) {
        overflow_.push_back(std::move(job));
    }
    return true;
}

// Only the driver thread pushes to or closes the job queue, so a push that
// fails here failed for want of room.
void Driver::feedWorkers()
{
    while (!jobsClosed_ && !overflow_.empty() && rs_->jobs.tryPush(overflow_.front())) {
        overflow_.pop_front();
    }
}

void Driver::feedExternal()
{
    while (!externalOverflow_.empty() && rs_->externalQueue.tryPush(externalOverflow_.front())) {
        externalOverflow_.pop_front();
    }
}

void Driver::closeJobQueue()
{
    if (jobsClosed_) {
        return;
    }
    jobsClosed_ = true;
    rs_->jobs.close();
    overflow_.clear();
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
            state_.addLinks({plainLink(rs_->texts, base + "/sitemap.xml", url, "sitemap", isInternalAbs(url, base))});
            if (url.starts_with(base) && sameHostAsBase(url, base)) {
                enqueueCrawlURL(url, 0, ParentLinks::kNone);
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
        enqueueCrawlKey(std::move(key), 0, ParentLinks::kNone);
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
        enqueueCrawlURL(redirect, row.Depth + 1, result.node);
    }

    if (result.extras && (row.URL == base || row.URL == base + "/")) {
        state_.write([&](AuditData& d) {
            SiteInfo& site = d.siteInfo;
            site.H2s = std::move(result.extras->H2s);
            site.H3s = std::move(result.extras->H3s);
            site.AllMeta = std::move(result.extras->AllMeta);
            site.ExtScripts = result.extras->ExtScripts;
            site.IntScripts = result.extras->IntScripts;
            site.ExtStyles = result.extras->ExtStyles;
            site.IntStyles = result.extras->IntStyles;
            site.NofollowLinks = result.extras->NofollowLinks;
        });
    }
    if (params_.CollectExt) {
        for (std::string& target : result.external) {
            if (!externalSeen_.insert(target).second) {
                continue;
            }
            // A full queue never holds the loop up, and an external URL is never
            // reported unchecked because of it: the surplus waits its turn.
            if (!externalOverflow_.empty() || !rs_->externalQueue.tryPush(target)) {
                externalOverflow_.push_back(std::move(target));
            }
        }
    }
    if (!params_.ListMode) {
        for (std::size_t i = 0; i < result.internalKeys.size(); ++i) {
            admitKey(result.internalKeys[i], result.keyHashes[i], row.Depth + 1, result.node);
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

    std::int64_t admitted = rs_->admitted.load();
    double pct = admitted < 1 ? 0.0 : std::min(1.0, static_cast<double>(processed_) / static_cast<double>(admitted));
    Clock::time_point now = Clock::now();
    if (now - lastStatus_ >= context_.timings.statusInterval || processed_ == admitted || processed_ % 100 == 0) {
        state_.broadcast("status", progressPayload(kPageProgressMessage, pct));
        lastStatus_ = now;
    }
    if (state_.hasListeners()) {
        rowsBatch_.push_back(std::move(shared));
    }

    if (rs_->open.fetch_sub(1) - 1 <= 0 || processed_ >= s.MaxPages) {
        closeJobQueue();
    }
}

void Driver::resultLoop()
{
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
                feedWorkers();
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
        feedWorkers();
        feedExternal();
    }
    flushRows();
    state_.addLog(kStopLogLine);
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
    for (std::jthread& worker : workers_) {
        if (context_.hooks.adoptThread) {
            context_.hooks.adoptThread(std::move(worker));
        }
    }
    workers_.clear();
}

void Driver::crawl(CrawlSettings settings)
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

    rs_ = std::make_shared<RunState>(state_, std::move(settings), stop_, context_.timings.retry);
    const CrawlSettings& s = rs_->settings;
    seen_ = TextTable(1024, 64 * 1024, s.BaseURL);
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
    if (params_.CollectExt) {
        int count = std::clamp(static_cast<int>(s.Workers / 2), 2, 16);
        for (int i = 0; i < count; ++i) {
            checkers_.push_back(guardedThread(state_, [rs = rs_] { externalStatusWorker(rs); }));
        }
    }
    seed();
    if (rs_->admitted.load() == 0) {
        closeJobQueue();
    }
    rs_->liveWorkers.store(static_cast<int>(s.Workers));
    for (std::int64_t i = 0; i < s.Workers; ++i) {
        workers_.push_back(guardedThread(state_, [rs = rs_] {
            // The last worker out closes the result queue behind itself, also
            // when it leaves by an exception.
            struct LastOut {
                RunState& run;
                ~LastOut()
                {
                    if (run.liveWorkers.fetch_sub(1) == 1) {
                        run.results.close();
                    }
                }
            } lastOut{*rs};
            crawlWorker(rs);
        }));
    }
    lastStatus_ = Clock::now() - std::chrono::seconds(1);
    resultLoop();

    // Without a stop every URL still waiting is checked; after one, none is.
    if (!stop_.stop_requested()) {
        for (std::string& url : externalOverflow_) {
            if (!rs_->externalQueue.push(std::move(url), stop_)) {
                break;
            }
        }
    }
    externalOverflow_.clear();
    rs_->externalQueue.close();
    checkers_.clear(); // joins: each ends after its current check
    for (std::jthread& worker : workers_) {
        if (context_.hooks.adoptThread) {
            context_.hooks.adoptThread(std::move(worker));
        }
    }
    workers_.clear(); // joins any worker no one adopted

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
