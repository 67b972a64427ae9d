#include "crawler/detail/crawl_run.h"

#include "crawler/detail/stop_wait.h"
#include "crawler/url_rules.h"
#include "net/url.h"
#include "platform/thread_tuning.h"
#include "store/text_table.h"

#include <exception>

namespace orv::detail {

void RunState::noteHeadersWithheld(std::string_view url)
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

namespace {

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
        row.ParentURL = row.CrawlPath[row.CrawlPath.size() - 2].str();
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
    const ConcurrentTextPool::ThreadCache texts(rs->texts);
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

} // namespace

void startCheckers(const std::shared_ptr<RunState>& rs, std::vector<std::jthread>& checkers)
{
    int count = std::clamp(static_cast<int>(rs->settings.Workers / 2), 2, 16);
    for (int i = 0; i < count; ++i) {
        checkers.push_back(guardedThread(rs->state, [rs] { externalStatusWorker(rs); }));
    }
}

void startWorkers(const std::shared_ptr<RunState>& rs, std::vector<std::jthread>& workers)
{
    const std::int64_t count = rs->settings.Workers;
    rs->liveWorkers.store(static_cast<int>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        workers.push_back(guardedThread(rs->state, [rs] {
            // A worker that wakes with its reply waits for the running parse's
            // time slice rather than cutting it short; refused, it runs as it is.
            (void)platform::scheduleAsBatch();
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
}

} // namespace orv::detail
