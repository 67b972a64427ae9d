#pragma once
// The crawl driver: one crawl from the claimed running flag to the "done" event.
//
// Tasks of one crawl: the driver's own thread (start, seeding, the result loop,
// the external drain and the end of the crawl), the fetch workers and, when
// external links are collected, the external-link checkers. The run state they
// share is owned jointly: a worker still inside a fetch after a stop keeps it
// alive until its fetch returns, so nothing it touches is freed under it. Such
// workers are handed to `CrawlHooks::adoptThread` (the program's background-task
// registry) instead of being waited for, so a stop never waits on a slow site.
//
// Lock order: the store's lock is never held while the inlink registry, the job
// queue or a network call is used.
#include "core/result.h"
#include "crawler/fetch.h"
#include "store/audit_records.h"
#include "store/audit_store.h"
#include "store/crawl_params.h"
#include "store/page_records.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace orv {

// The end of a crawl calls into subsystems above the crawler through these; the
// program fills them in. An empty hook is skipped and the pipeline goes on.
struct CrawlHooks {
    // Enriches the store's internal rows (refetched or not) where they lie,
    // against the store's links, and stores every result: rows, link records,
    // issue tables. Empty: rows and links stay as crawled and the issue tables
    // are empty.
    std::function<void(AppState&)> enrich;
    std::function<void(AppState&)> rebuildIssues;
    // Fills the lookup fields of the store's site record; returns when all ended.
    std::function<void(AppState&, const std::string& baseURL)> gatherTechInfo;
    // The uniqueness percent of the site, or the error text.
    std::function<Result<double>(const std::string& baseURL, const std::string& key)> checkContentWatch;
    // Returns at once; the run merges into the store later.
    std::function<void(AppState&, const std::string& baseURL, const std::string& key)> runPageSpeedAsync;
    std::function<void(const std::string& path, const PageRows& rows)> exportXLSX;
    // Takes over a thread that may still be running; empty: the thread is joined.
    std::function<void(std::jthread)> adoptThread;
    // Tests only: called on the driver's thread with each page's row before the
    // result loop handles it; what it throws is a failure of the driver.
    std::function<void(const PageResult&)> beforeResult;
};

// Waits of the driver and the refetch; tests shorten them.
struct CrawlTimings {
    std::chrono::milliseconds rowsTick{300};
    std::chrono::milliseconds statusInterval{500};
    std::array<std::chrono::milliseconds, 3> refetchPauses{std::chrono::seconds(1), std::chrono::seconds(2),
                                                           std::chrono::seconds(3)};
    RetryTiming retry;
};

struct CrawlContext {
    AppState& state;
    CrawlHooks hooks;
    CrawlTimings timings;
    // The running crawl's text pool and snippet learners, so the refetch at its
    // end reads its pages as the crawl read them. Set by the crawl's driver for
    // as long as they live (through finishCrawl), null at any other time: a
    // manual refetch later packs its pages alone.
    ConcurrentTextPool* crawlTexts = nullptr;
    SnippetLearners* crawlSnippets = nullptr;
};

inline constexpr std::string_view kStartMessage = "Запуск краулера...";
inline constexpr std::string_view kSitemapLoadingMessage = "Загружаю sitemap.xml...";
inline constexpr std::string_view kExternalCheckMessage = "Проверяю исходящие ссылки...";
inline constexpr std::string_view kStopLogLine = "Стоп: аудит остановлен пользователем, формирую частичный отчёт";

// Runs one crawl to its end on the calling thread. `claim` is the running flag
// the start route claimed, with the crawl's stop signal; it is released when
// this returns, after the "done" event.
void runCrawl(CrawlContext& context, CrawlParams params, RunClaim claim);

// Where a crawl's clicks are counted from: the crawl keys it started at (the
// root seed; in list mode the listed entries, in the list's order), and whether
// it followed the links of its pages (not in list mode; redirects always).
struct CrawlStart {
    std::vector<std::string> keys;
    bool pageLinks = true;
};

// The end of the crawl: click depths, refetch, enrichment, site record,
// lookups, report record, issues library, PageSpeed, workbook and the "done"
// event.
void finishCrawl(CrawlContext& context, std::stop_token stop, const std::string& baseURL, const CrawlOptions& options,
                 const CrawlParams& params, const CrawlStart& start);

// Gives each of the crawl's rows the shortest click path from `start` over
// the links the crawl offered its frontier (a row's redirect target, then its
// outlinks in page order when page links were followed; each one click):
// `Depth`, `ParentURL` (among parents at one depth, the first a breadth-first
// walk from the start reaches) and `CrawlPath`. A row that walk never reaches
// keeps what the crawl gave it; `DiscoveredFrom` stays the page that first
// found the URL. Then the store's link records whose source is a row take its
// depth as SourceDepth and one more as Depth. Linear in the rows and their
// links. Called on the driver's thread, holding no store lock.
void settleClickDepths(AppState& state, std::vector<PageResult>& rows, const CrawlStart& start,
                       const std::string& baseURL, const CrawlOptions& options);

// Rows with status 0 and a URL fetched again, up to three passes; a row that
// answers is replaced where it lies in the store (AppState::changeInternalRows),
// and after the passes the rows are stored as replaceInternalRows stores them.
// `held` is the caller's copy of the store's internal list, and follows it. The
// pages are read with the context's crawl pool and learners when it holds them.
void autoRecrawlZeroRows(CrawlContext& context, const std::string& baseURL, PageRows& held, std::stop_token stop,
                         const CrawlOptions& options);

// What the manual refetch reports: an error ("no data") or the numbers of rows
// refetched and replaced.
struct RefetchOutcome {
    std::string error; // empty: the refetch ran
    std::int64_t checked = 0;
    std::int64_t updated = 0;
};

// The manual refetch of up to 300 unanswered rows, holding `claim` throughout;
// "no data" when the store holds no audit. A stop request on `cancel` ends it
// before its next fetch (and ends a retry pause) with "cancelled", storing
// nothing: the program is closing.
RefetchOutcome recrawlZeroPages(CrawlContext& context, RunClaim claim, std::stop_token cancel = {});

// Earliest ancestor first, the URL last, at most 50 entries; a cycle ends it.
template <class ParentOf> std::vector<std::string> crawlPathFor(const std::string& url, ParentOf&& parentOf);

} // namespace orv

#include "crawler/detail/crawl_path.h"
