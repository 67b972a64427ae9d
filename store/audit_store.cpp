#include "store/audit_store.h"

#include "core/text.h"
#include "core/time_format.h"
#include "store/dupe_table.h"

#include <algorithm>
#include <chrono>
#include <initializer_list>
#include <stdexcept>
#include <unordered_map>

namespace orv {

namespace {

std::string stampedLine(std::string_view message)
{
    return logLine(std::chrono::system_clock::now(), message);
}

// The stamped line addLog keeps for `message`; none for a blank message or the
// per-page progress message.
std::optional<std::string> loggedLine(std::string_view message)
{
    std::string_view text = trimSpace(message);
    if (text.empty() || text == kPageProgressMessage) {
        return std::nullopt;
    }
    return stampedLine(text);
}

std::vector<std::int64_t> inlinkCounts(const InlinkRegistry& registry, const PageRows& rows)
{
    std::vector<std::int64_t> counts;
    counts.reserve(rows.size());
    for (const auto& row : rows) {
        counts.push_back(static_cast<std::int64_t>(registry.Count(row->URL)));
    }
    return counts;
}

std::vector<PageResult> copyWithCounts(const PageRows& rows, const std::vector<std::int64_t>& counts)
{
    std::vector<PageResult> copies = copyRows(rows);
    for (std::size_t i = 0; i < copies.size(); ++i) {
        copies[i].Inlinks = counts[i];
    }
    return copies;
}

// Caller holds the store's write lock.
void appendLog(std::deque<std::string>& logs, std::string line)
{
    logs.push_back(std::move(line));
    while (logs.size() > kMaxLogLines) {
        logs.pop_front();
    }
}

std::vector<PageResult> copyWithFreshCounts(const InlinkRegistry& registry, const PageRows& rows)
{
    return copyWithCounts(rows, inlinkCounts(registry, rows));
}

// The log line a status event's "msg" gives, as sent (not trimmed); none for
// an empty message or the per-page progress message.
std::optional<std::string> statusLine(const std::optional<json::Object>& map)
{
    if (map) {
        if (auto it = map->find("msg"); it != map->end() && it->second.is_string()) {
            const auto& msg = it->second.get_ref<const std::string&>();
            if (!msg.empty() && msg != kPageProgressMessage) {
                return stampedLine(msg);
            }
        }
    }
    return std::nullopt;
}

// Caller holds the store's write lock.
void applyStatus(AuditData& d, std::optional<json::Object> map, std::optional<std::string> line)
{
    d.progress = std::move(map);
    d.done = false;
    d.doneData.reset();
    if (line) {
        appendLog(d.logs, std::move(*line));
    }
}

// Caller holds the store's lock: every list of the store that holds page rows.
template <class Fn> void forEachRowList(AuditData& d, Fn&& fn)
{
    for (PageRows* list :
         {&d.internal, &d.external, &d.errors, &d.titleDupes, &d.descDupes, &d.report.Rows, &d.report.External}) {
        fn(*list);
    }
}

void requireHeldRows(const AuditData& d, const PageRows& held, std::size_t first, std::size_t end)
{
    const bool same =
        held.size() == d.internal.size() && first <= end && end <= held.size() &&
        std::equal(held.begin() + static_cast<std::ptrdiff_t>(first), held.begin() + static_cast<std::ptrdiff_t>(end),
                   d.internal.begin() + static_cast<std::ptrdiff_t>(first));
    if (!same) {
        throw std::logic_error("the internal rows are no longer the ones their changer holds");
    }
}

} // namespace

CountedPageRows withInlinkCounts(const PageRows& rows, const InlinkRegistry& registry)
{
    return CountedPageRows{rows, inlinkCounts(registry, rows)};
}

// ---------------------------------------------------------------------------
// Payload maps

std::optional<json::Object> mapFromPayload(const json::Object& payload)
{
    return payload;
}

std::optional<json::Object> mapFromPayload(const std::optional<json::Object>& payload)
{
    return payload;
}

std::optional<json::Object> objectFromJson(std::string_view text)
{
    json::Reader reader(text, json::Mode::Strict);
    if (reader.peek() != json::Reader::Kind::BeginObject) {
        return std::nullopt; // null, a list, a scalar or no JSON at all
    }
    json::Object map;
    if (!json::readInto(reader, map) || !reader.finishDocument()) {
        return std::nullopt;
    }
    return map;
}

// ---------------------------------------------------------------------------
// RunClaim

RunClaim::RunClaim(RunClaim&& other) noexcept
    : flag_(std::exchange(other.flag_, nullptr)), stop_(std::move(other.stop_))
{
}

RunClaim& RunClaim::operator=(RunClaim&& other) noexcept
{
    if (this != &other) {
        if (flag_ != nullptr) {
            flag_->store(0);
        }
        flag_ = std::exchange(other.flag_, nullptr);
        stop_ = std::move(other.stop_);
    }
    return *this;
}

RunClaim::~RunClaim()
{
    if (flag_ != nullptr) {
        flag_->store(0);
    }
}

// ---------------------------------------------------------------------------
// Writers

void AppState::reset()
{
    AuditData old; // the old lists are freed after the lock is released
    write([&](AuditData& d) {
        old.internal.swap(d.internal);
        old.external.swap(d.external);
        old.errors.swap(d.errors);
        old.titleDupes.swap(d.titleDupes);
        old.descDupes.swap(d.descDupes);
        std::swap(old.links, d.links);
        old.redirectIssues.swap(d.redirectIssues);
        old.canonicalIssues.swap(d.canonicalIssues);
        old.hreflangIssues.swap(d.hreflangIssues);
        old.sitemapIssues.swap(d.sitemapIssues);
        old.issues.swap(d.issues);
        old.logs.swap(d.logs);
        std::swap(old.compare, d.compare);
        std::swap(old.params, d.params);
        old.logins.swap(d.logins);
        d.progress = json::Object{{"msg", kReadyMessage}, {"crawling", false}, {"pct", 0}};
        d.done = false;
        d.doneData.reset();
    });
    inlinks_.Clear(); // after the store's lock, by the lock order
}

void AppState::addInternal(PageResult row)
{
    auto shared = std::make_shared<const PageResult>(std::move(row));
    write([&](AuditData& d) { d.internal.push_back(std::move(shared)); });
}

void AppState::addCrawledPage(PageRow row, LinkBatch links, std::string_view logLine)
{
    std::optional<std::string> line = loggedLine(logLine);
    write([&](AuditData& d) {
        if (row->Status >= 400) {
            d.errors.push_back(row);
        }
        d.internal.push_back(std::move(row));
        d.links.append(std::move(links));
        if (line) {
            appendLog(d.logs, std::move(*line));
        }
    });
}

void AppState::addError(PageResult row)
{
    auto shared = std::make_shared<const PageResult>(std::move(row));
    write([&](AuditData& d) { d.errors.push_back(std::move(shared)); });
}

void AppState::addExternal(PageResult row)
{
    auto shared = std::make_shared<const PageResult>(std::move(row));
    write([&](AuditData& d) { d.external.push_back(std::move(shared)); });
}

void AppState::addLinks(std::vector<LinkRecord> links)
{
    if (links.empty()) {
        return;
    }
    LinkBatch batch(std::move(links));
    write([&](AuditData& d) { d.links.append(std::move(batch)); });
}

void AppState::replaceLinks(std::vector<LinkRecord> links)
{
    LinkList fresh(std::move(links));
    write([&](AuditData& d) { std::swap(d.links, fresh); });
}

LinkApplyStats AppState::completeLinks(LinkList read, LinkCompletions completions)
{
    checkLinkCompletions(completions, read.size()); // before the lock; the apply checks again, cheaply
    std::optional<LinkApplyStats> applied = write([&](AuditData& d) -> std::optional<LinkApplyStats> {
        if (!d.links.sameBatches(read)) {
            return std::nullopt;
        }
        read = LinkList(); // the store is left as the batches' only holder, unless a reader has them
        return d.links.complete(completions);
    });
    if (applied) {
        return *applied;
    }
    // The store moved on since the read: complete what was read, as a
    // replacement of the whole list with the enriched read would.
    LinkApplyStats stats = read.complete(completions);
    stats.replaced = true;
    write([&](AuditData& d) { std::swap(d.links, read); });
    return stats;
}

LinkApplyStats AppState::completeLinkBlock(LinkList& read, const LinkCompletions& completions, std::size_t firstBatch,
                                           std::size_t endBatch)
{
    // Before the lock; the apply checks again, cheaply.
    checkLinkCompletions(completions, read.recordsOf(firstBatch, endBatch));
    std::optional<LinkApplyStats> applied = write([&](AuditData& d) -> std::optional<LinkApplyStats> {
        if (!d.links.sameBatches(read)) {
            return std::nullopt;
        }
        return d.links.completeBatchesWith(read, completions, firstBatch, endBatch);
    });
    if (applied) {
        return *applied;
    }
    LinkApplyStats stats = read.completeBatches(completions, firstBatch, endBatch);
    stats.replaced = true;
    return stats;
}

void AppState::endLinkCompletion(LinkList read, bool replaced)
{
    if (replaced) {
        write([&](AuditData& d) { std::swap(d.links, read); });
    }
}

LinkApplyStats AppState::setLinkSourceDepths(const SourceDepthOf& depthOf)
{
    return write([&](AuditData& d) { return d.links.setSourceDepths(depthOf); });
}

void AppState::replaceIssueTables(std::vector<RedirectIssue> redirect, std::vector<CanonicalIssue> canonical,
                                  std::vector<HreflangIssue> hreflang, std::vector<SitemapIssue> sitemap)
{
    // Shared before the lock; the tables held before go after it.
    SharedList<RedirectIssue> redirects(std::move(redirect));
    SharedList<CanonicalIssue> canonicals(std::move(canonical));
    SharedList<HreflangIssue> hreflangs(std::move(hreflang));
    SharedList<SitemapIssue> sitemaps(std::move(sitemap));
    write([&](AuditData& d) {
        d.redirectIssues.swap(redirects);
        d.canonicalIssues.swap(canonicals);
        d.hreflangIssues.swap(hreflangs);
        d.sitemapIssues.swap(sitemaps);
    });
}

void AppState::replaceIssues(std::vector<IssueRecord> issues)
{
    // One list, which the report record shares; the ones held before go
    // after the lock.
    SharedList<IssueRecord> library(std::move(issues));
    SharedList<IssueRecord> reportLibrary = library;
    write([&](AuditData& d) {
        d.issues.swap(library);
        if (d.reportExists()) {
            d.report.Issues.swap(reportLibrary);
        }
    });
}

void AppState::replaceCompare(CompareReport compare)
{
    write([&](AuditData& d) { std::swap(d.compare, compare); });
}

void AppState::replaceInternalRows(std::vector<PageResult> rows)
{
    // Everything that depends only on the rows and the registry is prepared
    // before the write lock, which then only swaps lists in.
    for (auto& row : rows) {
        row.Inlinks = static_cast<std::int64_t>(inlinks_.Count(row.URL));
    }
    PageRows internal = shareRows(std::move(rows));
    PageRows errors;
    for (const auto& row : internal) {
        if (row->Status >= 400) {
            errors.push_back(row);
        }
    }
    PageRows titleDupes = buildDupeTable(internal, titleDupeKey);
    PageRows descDupes = buildDupeTable(internal, descriptionDupeKey);

    // The report's rows are the same shared rows; the one it held before goes
    // with `reportRows` after the lock.
    PageRows reportRows = internal;

    write([&](AuditData& d) {
        d.internal.swap(internal);
        d.errors.swap(errors);
        d.titleDupes.swap(titleDupes);
        d.descDupes.swap(descDupes);
        if (d.reportExists()) {
            d.report.Rows.swap(reportRows);
            d.report.SiteInfo = d.siteInfo;
        }
    });
}

std::vector<PageResult*> AppState::ownInternalRows(AuditData& d, PageRows& held, std::size_t first, std::size_t end,
                                                   RowChangeStats& stats)
{
    requireHeldRows(d, held, first, end);
    std::vector<PageResult*> rows(end - first, nullptr);
    // Nearly every row is held by the internal list and `held` alone; only
    // the others need their holds in the store's lists counted.
    std::vector<std::size_t> others;
    for (std::size_t k = first; k < end; ++k) {
        if (onlyHeldBy(d.internal[k], 2)) {
            rows[k - first] = const_cast<PageResult*>(d.internal[k].get());
            ++stats.inPlace;
        }
        else {
            others.push_back(k);
        }
    }
    if (others.empty()) {
        return rows;
    }
    // Their holders among the store's lists and `held`. The internal list and
    // `held` hold each once, at its place; the lists derived from the
    // internal rows are counted; the report's rows hold it where they are the
    // internal list itself. A holder missed (a row at two places of a list,
    // or in a list kept apart) only makes the row be copied.
    std::unordered_map<const PageResult*, long> holds;
    for (const std::size_t k : others) {
        const bool inReport = k < d.report.Rows.size() && d.report.Rows[k] == d.internal[k];
        holds.emplace(d.internal[k].get(), inReport ? 3 : 2);
    }
    const auto count = [&](const PageRows& list) {
        for (const PageRow& row : list) {
            if (const auto it = holds.find(row.get()); it != holds.end()) {
                ++it->second;
            }
        }
    };
    count(d.errors);
    count(d.titleDupes);
    count(d.descDupes);
    // A row that appears at two places of the list is one row: both take its
    // changes, on the one copy where a reader holds it.
    std::unordered_map<const PageResult*, std::shared_ptr<PageResult>> copies;
    for (const std::size_t k : others) {
        const PageRow& row = d.internal[k];
        if (const auto copied = copies.find(row.get()); copied != copies.end()) {
            rows[k - first] = copied->second.get();
            ++stats.copied;
        }
        else if (onlyHeldBy(row, holds.at(row.get()))) {
            rows[k - first] = const_cast<PageResult*>(row.get());
            ++stats.inPlace;
        }
        else {
            auto copy = std::make_shared<PageResult>(*row);
            rows[k - first] = copy.get();
            copies.emplace(row.get(), std::move(copy));
            ++stats.copied;
        }
    }
    if (!copies.empty()) {
        const auto replace = [&](PageRows& list) {
            for (PageRow& row : list) {
                if (const auto it = copies.find(row.get()); it != copies.end()) {
                    row = it->second;
                }
            }
        };
        forEachRowList(d, replace);
        replace(held);
    }
    return rows;
}

void AppState::rederiveRowLists(const PageRows& held)
{
    // Built before the write lock from the changer's copy, which is the store's
    // list; the lock then only swaps lists in.
    PageRows errors;
    for (const auto& row : held) {
        if (row->Status >= 400) {
            errors.push_back(row);
        }
    }
    PageRows titleDupes = buildDupeTable(held, titleDupeKey);
    PageRows descDupes = buildDupeTable(held, descriptionDupeKey);
    PageRows reportRows = held;
    write([&](AuditData& d) {
        requireHeldRows(d, held, 0, held.size());
        d.errors.swap(errors);
        d.titleDupes.swap(titleDupes);
        d.descDupes.swap(descDupes);
        if (d.reportExists()) {
            d.report.Rows.swap(reportRows);
            d.report.SiteInfo = d.siteInfo;
        }
    });
}

// ---------------------------------------------------------------------------
// Readers

std::vector<LinkRecord> AppState::snapLinks() const
{
    LinkList links = read([](const AuditData& d) { return d.links; });
    return links.copy();
}

IssueTables AppState::snapIssueTables() const
{
    SharedList<RedirectIssue> redirect;
    SharedList<CanonicalIssue> canonical;
    SharedList<HreflangIssue> hreflang;
    SharedList<SitemapIssue> sitemap;
    read([&](const AuditData& d) {
        redirect = d.redirectIssues;
        canonical = d.canonicalIssues;
        hreflang = d.hreflangIssues;
        sitemap = d.sitemapIssues;
    });
    return IssueTables{redirect.copy(), canonical.copy(), hreflang.copy(), sitemap.copy()};
}

std::vector<IssueRecord> AppState::snapIssues() const
{
    SharedList<IssueRecord> issues = read([](const AuditData& d) { return d.issues; });
    return issues.copy();
}

CompareReport AppState::snapCompare() const
{
    return read([](const AuditData& d) { return d.compare; });
}

std::vector<PageResult> AppState::snapInternal() const
{
    PageRows rows;
    std::vector<std::int64_t> counts;
    read([&](const AuditData& d) {
        rows = d.internal;
        counts = inlinkCounts(inlinks_, rows); // store -> registry: the permitted order
    });
    return copyWithCounts(rows, counts);
}

CountedPageRows AppState::internalRows() const
{
    return read([&](const AuditData& d) { return withInlinkCounts(d.internal, inlinks_); });
}

std::vector<PageResult> AppState::snapExternal() const
{
    PageRows rows = read([](const AuditData& d) { return d.external; });
    return copyRows(rows);
}

RowCounts AppState::counts() const
{
    return read([](const AuditData& d) {
        return RowCounts{static_cast<std::int64_t>(d.internal.size()), static_cast<std::int64_t>(d.errors.size()),
                         static_cast<std::int64_t>(d.external.size())};
    });
}

FullSnapshot AppState::fullSnapshot() const
{
    FullSnapshot snap;
    PageRows internal, errors, titleDupes, descDupes, external;
    read([&](const AuditData& d) {
        snap.siteInfo = d.siteInfo;
        internal = d.internal;
        errors = d.errors;
        titleDupes = d.titleDupes;
        descDupes = d.descDupes;
        external = d.external;
    });
    snap.internal = copyWithFreshCounts(inlinks_, internal);
    snap.errors = copyWithFreshCounts(inlinks_, errors);
    snap.titleDupes = copyWithFreshCounts(inlinks_, titleDupes);
    snap.descDupes = copyWithFreshCounts(inlinks_, descDupes);
    snap.external = copyRows(external);
    return snap;
}

// ---------------------------------------------------------------------------
// Log and progress

void AppState::addLog(std::string_view message)
{
    std::optional<std::string> line = loggedLine(message);
    if (!line) {
        return;
    }
    write([&](AuditData& d) { appendLog(d.logs, std::move(*line)); });
}

std::vector<std::string> AppState::recentLogs() const
{
    return read([](const AuditData& d) { return std::vector<std::string>(d.logs.begin(), d.logs.end()); });
}

json::Object AppState::progressSnapshot() const
{
    std::optional<json::Object> progress;
    std::optional<json::Object> doneData;
    bool done = false;
    RowCounts sizes;
    read([&](const AuditData& d) {
        progress = d.progress;
        doneData = d.doneData;
        done = d.done;
        sizes = {static_cast<std::int64_t>(d.internal.size()), static_cast<std::int64_t>(d.errors.size()),
                 static_cast<std::int64_t>(d.external.size())};
    });
    json::Object reply = progress ? std::move(*progress) : json::Object{};
    reply.try_emplace("msg", "");
    reply["crawling"] = isCrawling();
    reply["done"] = done;
    reply["doneData"] = doneData ? json::Value(std::move(*doneData)) : json::Value(nullptr);
    reply["total"] = sizes.internal;
    reply["errors"] = sizes.errors;
    reply["ext"] = sizes.external;
    return reply;
}

// ---------------------------------------------------------------------------
// Running flag and stop signal

std::optional<RunClaim> AppState::claimRun()
{
    std::stop_source fresh;
    detail::StoreLockMark mark;
    WriterLock lock(mutex_);
    std::int32_t idle = 0;
    if (!crawling_.compare_exchange_strong(idle, 1)) {
        return std::nullopt;
    }
    stop_ = fresh;
    jobEnded_ = false;
    return RunClaim(crawling_, std::move(fresh));
}

bool AppState::stopRunningJob(std::string_view logLine, const json::Object& status)
{
    std::optional<std::string> stopLine = loggedLine(logLine);
    std::optional<json::Object> map = mapFromPayload(status);
    std::optional<std::string> line = statusLine(map);
    std::stop_source signal{std::nostopstate};
    const bool running = write([&](AuditData& d) ORV_REQUIRES(mutex_) {
        if (crawling_.load() != 1 || !stop_.stop_possible() || jobEnded_) {
            return false;
        }
        if (stopLine) {
            appendLog(d.logs, std::move(*stopLine));
        }
        applyStatus(d, std::move(map), std::move(line));
        signal = stop_;
        return true;
    });
    if (!running) {
        return false;
    }
    // The store's lock is released: only now the clients' mutex.
    clients_.offer(std::make_shared<const std::string>(eventFrame("status", detail::payloadText(status))));
    (void)signal.request_stop();
    return true;
}

bool AppState::requestStop()
{
    std::stop_source current{std::nostopstate};
    {
        detail::StoreLockMark mark;
        ReaderLock lock(mutex_);
        current = stop_;
    }
    // request_stop is the test and the close in one atomic step: exactly one
    // caller sees true.
    return current.request_stop();
}

std::stop_token AppState::stopToken() const
{
    detail::StoreLockMark mark;
    ReaderLock lock(mutex_);
    return stop_.get_token();
}

// ---------------------------------------------------------------------------
// Events

void AppState::publish(std::string_view kind, std::optional<json::Object> map, std::string data, bool completionLine)
{
    assert(detail::storeLockDepth == 0 && "broadcast under the store's lock");
    if (kind == "status") {
        std::optional<std::string> line = statusLine(map);
        write([&](AuditData& d) { applyStatus(d, std::move(map), std::move(line)); });
    }
    else if (kind == "done") {
        std::optional<std::string> line;
        if (completionLine) {
            line = stampedLine(kAuditDoneLogMessage);
        }
        write([&](AuditData& d) ORV_REQUIRES(mutex_) {
            jobEnded_ = true;
            d.done = true;
            d.doneData = std::move(map);
            if (line) {
                appendLog(d.logs, std::move(*line));
            }
            if (!d.progress) {
                d.progress.emplace();
            }
            (*d.progress)["msg"] = kDoneMessage;
            (*d.progress)["crawling"] = false;
            (*d.progress)["pct"] = 1;
        });
    }
    // The store's lock is released: only now the clients' mutex.
    clients_.offer(std::make_shared<const std::string>(eventFrame(kind, data)));
}

void AppState::broadcastRefusedDone(const json::Object& payload)
{
    publish("done", mapFromPayload(payload), detail::payloadText(payload), false);
}

void AppState::addSSEClient(std::shared_ptr<EventQueue> queue)
{
    clients_.add(std::move(queue));
}

void AppState::removeSSEClient(const std::shared_ptr<EventQueue>& queue)
{
    clients_.remove(queue);
}

} // namespace orv
