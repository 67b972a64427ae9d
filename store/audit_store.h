#pragma once

// The store of the current audit: one instance for the whole process, created at
// start-up and alive until exit. Every route, the crawl, the end-of-crawl
// pipeline, the PageSpeed run, the crawl archive, the export jobs and the fix
// assistant reach the audit only through it.
//
// Locking. One shared mutex guards every field of `AuditData`. Methods take
// it themselves; other code reads or writes fields only through read(fn) and
// write(fn), which run `fn` under the lock. Inside `fn`: no store method, no
// broadcast, no I/O, no waiting (debug builds assert the first two). Lock order:
//     store lock -> InlinkRegistry's lock        (never the reverse)
//     store lock and EventClients' mutex          (never held together)
// The running flag is an atomic outside the lock; the stop signal is guarded by
// the store lock but closed outside it.
//
// Rows. Page rows are kept as shared immutable rows (store/page_rows.h) and links
// as immutable batches, so a snapshot copies pointers under the lock and makes
// its plain copies after releasing it. What a reader gets is unchanged: the snap
// methods and fullSnapshot return plain values that belong to the caller, and
// nothing the caller does to them reaches the store. Code inside read(fn) may
// keep the shared rows it sees (copying a PageRows is cheap) and read them after
// the lock is gone; their `Inlinks` is the count at the time the row was stored,
// so a reader that shows counts asks `inlinks()` for fresh ones.
//
// Lists that hold nothing are empty vectors, never "absent". In JSON the codec
// writes a bare empty vector as null, so a route that must answer [] writes its
// list through a field marked EmptyArrayWhenEmpty. The comparison keeps the
// record's own form: "rows" null when empty, the other eight lists omitted.

#include "core/json_fields.h"
#include "core/json_writer.h"
#include "core/mutex.h"
#include "core/shared_list.h"
#include "core/shared_text.h"
#include "core/thread_annotations.h"
#include "store/audit_records.h"
#include "store/crawl_params.h"
#include "store/event_stream.h"
#include "store/inlink_registry.h"
#include "store/link_list.h"
#include "store/page_records.h"
#include "store/page_rows.h"
#include "store/site_info.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace orv {

// The crawl driver's per-page progress message: shown, never logged.
inline constexpr std::string_view kPageProgressMessage = "Идёт обработка страниц...";
inline constexpr std::string_view kReadyMessage = "Готов к запуску";
inline constexpr std::string_view kDoneMessage = "Готово";
inline constexpr std::string_view kAuditDoneLogMessage = "Аудит выполнен";
inline constexpr std::size_t kMaxLogLines = 1000;

// Every data field of the store; guarded by AppState's lock.
struct AuditData {
    PageRows internal;   // internal pages, in arrival order
    PageRows external;   // external URLs the pages link to
    PageRows errors;     // internal pages with status 400 or more
    PageRows titleDupes; // pages sharing a title with another page
    PageRows descDupes;  // pages sharing a description
    LinkList links;
    // The issue tables and the issues library are immutable shared lists, each
    // replaced whole: a reader's copy is a pointer, and the report record holds
    // the store's library itself.
    SharedList<RedirectIssue> redirectIssues;
    SharedList<CanonicalIssue> canonicalIssues;
    SharedList<HreflangIssue> hreflangIssues;
    SharedList<SitemapIssue> sitemapIssues;
    SharedList<IssueRecord> issues; // the issues library
    CompareReport compare;          // the last comparison; only a comparison replaces it
    std::string baseURL;
    CrawlParams params;
    // The logins of the crawl that made this audit (CrawlOptions::Logins), for
    // its refetches. Never saved: an audit opened from a crawl file has none.
    std::map<std::string, std::string> logins;
    AuditReport report; // of the last finished crawl or opened crawl file
    SiteInfo siteInfo;
    std::optional<json::Object> progress; // the last status payload, amended by the done event
    bool done = false;
    std::optional<json::Object> doneData;
    std::deque<std::string> logs; // oldest first, at most kMaxLogLines

    // The report record counts as present once it has a site URL.
    bool reportExists() const { return !report.SiteURL.empty(); }
};

struct IssueTables {
    std::vector<RedirectIssue> redirect;
    std::vector<CanonicalIssue> canonical;
    std::vector<HreflangIssue> hreflang;
    std::vector<SitemapIssue> sitemap;
};

// How a change of the internal rows reached them.
struct RowChangeStats {
    std::size_t inPlace = 0; // rows no one but the store and the changer held, changed where they lie
    std::size_t copied = 0;  // rows a reader still held, changed on a copy that took their place
};

struct RowCounts {
    std::int64_t internal = 0;
    std::int64_t errors = 0;
    std::int64_t external = 0;
};

struct FullSnapshot {
    SiteInfo siteInfo;
    std::vector<PageResult> internal; // this and the next three with fresh inlink counts
    std::vector<PageResult> errors;
    std::vector<PageResult> titleDupes;
    std::vector<PageResult> descDupes;
    std::vector<PageResult> external; // counts as stored
};

// Inside read(fn): the rows with the registry's counts of now, in the lock
// order the store permits (store, then registry).
CountedPageRows withInlinkCounts(const PageRows& rows, const InlinkRegistry& registry);

// A fresh map from a payload: a map is copied; anything else is written as JSON
// and read back as an object. Absent for an absent map, a payload that cannot be
// written, and one that is no JSON object (a list, a string, a number, null).
std::optional<json::Object> mapFromPayload(const json::Object& payload);
std::optional<json::Object> mapFromPayload(const std::optional<json::Object>& payload);
std::optional<json::Object> objectFromJson(std::string_view text);

template <class T> std::optional<json::Object> mapFromPayload(const T& payload)
{
    std::string text;
    json::Writer writer(text);
    json::writeValue(writer, payload);
    if (!writer.status()) {
        return std::nullopt;
    }
    return objectFromJson(text);
}

class AppState;

// The running flag held by one job (a crawl, a refetch, the opening of a crawl
// file). The route that starts the work claims it and hands it to the job; the
// flag drops back to 0 when the claim is destroyed, however the job ends. Move
// it into the job's own state; the store must outlive it.
class RunClaim {
public:
    RunClaim(RunClaim&& other) noexcept;
    // Releases the flag this claim held, then takes over `other`'s.
    RunClaim& operator=(RunClaim&& other) noexcept;
    RunClaim(const RunClaim&) = delete;
    RunClaim& operator=(const RunClaim&) = delete;
    ~RunClaim();

    // The job's stop signal, made anew by the claim.
    std::stop_token stopToken() const { return stop_.get_token(); }
    // Closes that signal: a job that fails ends as a stop would end it.
    void requestStop() { (void)stop_.request_stop(); }

private:
    friend class AppState;
    RunClaim(std::atomic<std::int32_t>& flag, std::stop_source stop) : flag_(&flag), stop_(std::move(stop)) {}

    std::atomic<std::int32_t>* flag_;
    std::stop_source stop_;
};

namespace detail {
// Store locks the current thread holds: a store call from inside read() or
// write() would deadlock on the shared mutex.
inline thread_local int storeLockDepth = 0;

class StoreLockMark {
public:
    StoreLockMark()
    {
        assert(storeLockDepth == 0 && "store call while holding the store's lock");
        ++storeLockDepth;
    }
    ~StoreLockMark() { --storeLockDepth; }
    StoreLockMark(const StoreLockMark&) = delete;
    StoreLockMark& operator=(const StoreLockMark&) = delete;
};

template <class T> std::string payloadText(const T& payload)
{
    std::string text;
    json::Writer writer(text);
    json::writeValue(writer, payload);
    if (!writer.status()) {
        text.clear();
    }
    return text;
}
} // namespace detail

// Every method may be called from any thread, never under the store's lock.
class AppState {
public:
    AppState() = default;
    AppState(const AppState&) = delete;
    AppState& operator=(const AppState&) = delete;

    // Compound access to the fields under the read or the write lock.
    template <class Fn> decltype(auto) read(Fn&& fn) const ORV_EXCLUDES(mutex_)
    {
        detail::StoreLockMark mark;
        ReaderLock lock(mutex_);
        return std::forward<Fn>(fn)(std::as_const(data_));
    }
    template <class Fn> decltype(auto) write(Fn&& fn) ORV_EXCLUDES(mutex_)
    {
        detail::StoreLockMark mark;
        WriterLock lock(mutex_);
        return std::forward<Fn>(fn)(data_);
    }

    // The one registry, alive as long as the store; needs no store lock.
    InlinkRegistry& inlinks() { return inlinks_; }
    const InlinkRegistry& inlinks() const { return inlinks_; }

    // Start of a crawl: empties the lists, the log, the issues, the comparison
    // and the settings, sets the ready progress, then clears the registry. The
    // report, the site record, the base URL, the flag and the stop signal stay.
    void reset();

    void addInternal(PageResult row);
    // A crawled page in one step under the lock: its row (an error row as well
    // from status 400 on, the same shared row), its links and its log line (as
    // addLog takes it). The crawl's result loop calls this once per page.
    void addCrawledPage(PageRow row, LinkBatch links, std::string_view logLine);
    // Whether a stream client listens now.
    bool hasListeners() const { return clients_.any(); }
    void addError(PageResult row);
    void addExternal(PageResult row);
    // An empty list changes nothing and takes no lock.
    void addLinks(std::vector<LinkRecord> links);
    void replaceLinks(std::vector<LinkRecord> links);
    // Completes the store's link records with the completions of the records of
    // `read`, the list an enrichment read from the store and worked on (its
    // batches are released here, so the store's become unique). Under the write
    // lock, and only to apply: batches only the store holds change in place,
    // ones a reader's snapshot still holds are completed on copies (the reader
    // keeps what it saw). When the store's list is no longer the one read (its
    // batches differ), the read batches are completed outside the lock instead
    // and replace the store's list, as a replaceLinks of the enriched read would.
    // Throws std::invalid_argument, before any change, when the completions do
    // not describe read's records (counts, or an answer or key out of range).
    LinkApplyStats completeLinks(LinkList read, LinkCompletions completions);
    // completeLinks a block at a time, so readers wait for one block only:
    // completes batches [firstBatch, endBatch) of `read` (the list an
    // enrichment read from the store, kept by the caller across the blocks)
    // with `completions` (of those records, from the first), in one step
    // under the write lock. While the store's list holds the batches `read`
    // holds, the store's are completed (in place where no one else holds
    // them) and `read` sees them so; once it does not (the store moved on
    // since the read), `read` alone is completed, the result says `replaced`,
    // and endLinkCompletion then hands `read` to the store, as completeLinks
    // would. std::invalid_argument before any change, as there.
    LinkApplyStats completeLinkBlock(LinkList& read, const LinkCompletions& completions, std::size_t firstBatch,
                                     std::size_t endBatch);
    // After the last block: `read` takes the store's list's place when a block
    // found the store moved on.
    void endLinkCompletion(LinkList read, bool replaced);
    // LinkList::setSourceDepths on the store's link records, under the write
    // lock: `depthOf` runs under it and must not call the store.
    LinkApplyStats setLinkSourceDepths(const SourceDepthOf& depthOf);
    void replaceIssueTables(std::vector<RedirectIssue> redirect, std::vector<CanonicalIssue> canonical,
                            std::vector<HreflangIssue> hreflang, std::vector<SitemapIssue> sitemap);
    // Also the report's issues when the report exists.
    void replaceIssues(std::vector<IssueRecord> issues);
    void replaceCompare(CompareReport compare);
    // After refetches and enrichment: writes the inlink counts into the rows,
    // keeps them as the internal rows, derives the error rows and both duplicate
    // tables, and, when the report exists, sets its rows and its site record.
    void replaceInternalRows(std::vector<PageResult> rows);

    // Changes the internal rows [first, end) in one step under the write lock:
    // change(i, row) for each, in order. `held` is the changer's own copy of
    // the internal list, taken from the store, and the store's list must still
    // be that list (std::logic_error before any change if not): the job that
    // holds the running flag changes rows this way, block by block, so readers
    // never wait long and no row is copied that no one else reads. A row that
    // only the store's lists and `held` hold changes where it lies; one that a
    // reader still holds is changed on a copy that takes its place in every
    // list of the store and in `held` (the reader keeps what it saw). `change`
    // runs under the lock: no store call, no I/O, no waiting.
    template <class Change>
    RowChangeStats changeInternalRows(PageRows& held, std::size_t first, std::size_t end, Change&& change)
    {
        RowChangeStats stats;
        write([&](AuditData& d) {
            const std::vector<PageResult*> rows = ownInternalRows(d, held, first, end, stats);
            for (std::size_t k = 0; k < rows.size(); ++k) {
                change(first + k, *rows[k]);
            }
        });
        return stats;
    }
    // Once the internal rows have been changed where they lie: the error rows
    // and both duplicate tables derived from them again and, when the report
    // exists, its rows and site record set, as replaceInternalRows does (the
    // inlink counts are the changer's to write). `held` as above.
    void rederiveRowLists(const PageRows& held);

    std::vector<LinkRecord> snapLinks() const;
    IssueTables snapIssueTables() const;
    std::vector<IssueRecord> snapIssues() const;
    CompareReport snapCompare() const;
    std::vector<PageResult> snapInternal() const; // fresh inlink counts
    // The same rows shared, with the counts snapInternal gives them; no row is copied.
    CountedPageRows internalRows() const;
    std::vector<PageResult> snapExternal() const;
    RowCounts counts() const;
    FullSnapshot fullSnapshot() const;

    // Trimmed; a blank message and kPageProgressMessage are dropped.
    void addLog(std::string_view message);
    std::vector<std::string> recentLogs() const;

    // The progress reply: the stored progress with "msg" defaulted to "" and
    // "crawling", "done", "doneData", "total", "errors", "ext" taken from the store.
    json::Object progressSnapshot() const;

    // Claims the running flag (0 -> 1) and installs a new stop signal in one
    // step under the write lock, so a stop that reads the signal after the claim
    // always reaches the new job. Empty when a job already holds the flag.
    std::optional<RunClaim> claimRun();
    bool isCrawling() const { return crawling_.load() == 1; }
    // Closes the current stop signal; true only for the call that closed it.
    bool requestStop();
    // The stop of the page: while a job holds the flag with its stop signal and
    // has not yet announced its end ("done"), adds `logLine`, applies and sends
    // the "status" event `status` and closes the signal (once however often it
    // is asked). The test and the status are one step under the write lock, so
    // a stop at the moment a crawl ends finds it ended and changes nothing.
    // False, with nothing changed, when no job runs.
    bool stopRunningJob(std::string_view logLine, const json::Object& status);
    // The current stop signal's token; one that never fires before the first claim.
    std::stop_token stopToken() const;

    // "status" and "done" events update the progress, the done state and the
    // log under the write lock; then every kind goes, as one frame, to each
    // stream client. Never waits on a client and never fails; a payload that
    // cannot be written as JSON leaves the frame's data empty.
    // Other kinds only reach listeners, so with none they are not even encoded
    // (a crawl's row batches are most of what it would encode).
    template <class T> void broadcast(std::string_view kind, const T& payload)
    {
        if (kind != "status" && kind != "done" && !clients_.any()) {
            return;
        }
        std::optional<json::Object> map;
        if (kind == "status" || kind == "done") {
            map = mapFromPayload(payload);
        }
        publish(kind, std::move(map), detail::payloadText(payload));
    }
    // The "done" event of a start refused before any work: the same state and
    // frame as broadcast("done", payload), so the page stops waiting, but no
    // completion line in the log, which would tell the user the audit ran.
    void broadcastRefusedDone(const json::Object& payload);
    void addSSEClient(std::shared_ptr<EventQueue> queue);
    void removeSSEClient(const std::shared_ptr<EventQueue>& queue);

private:
    // Under the write lock: the rows of d.internal[first, end) made the
    // changer's to change (see changeInternalRows).
    static std::vector<PageResult*> ownInternalRows(AuditData& d, PageRows& held, std::size_t first, std::size_t end,
                                                    RowChangeStats& stats);
    // `completionLine`: a "done" event adds the log's completion line.
    void publish(std::string_view kind, std::optional<json::Object> map, std::string data, bool completionLine = true);

    mutable SharedMutex mutex_;
    AuditData data_ ORV_GUARDED_BY(mutex_);
    std::stop_source stop_ ORV_GUARDED_BY(mutex_) = std::stop_source(std::nostopstate); // closed outside the lock
    bool jobEnded_ ORV_GUARDED_BY(mutex_) = false; // the flag's holder sent "done" since its claim
    std::atomic<std::int32_t> crawling_{0};
    InlinkRegistry inlinks_;
    EventClients clients_;
};

} // namespace orv
