/*
 * Answers the report request, the recrawl request and the page speed test. The report is copied
 * out of the store in a single read, its totals and counts are worked out from that copy, and a
 * streamed reply then writes it after the handler has returned. The flag that took the snapshot
 * must also choose the writer, because a light snapshot leaves the full form's lists empty. The
 * other two handlers finish their work first and report its failure as "ok": false with status
 * 200.
 */
#include "app/api_report.h"

#include "app/api_reply.h"
#include "app/api_table.h"
#include "app/report_form.h"
#include "core/text.h"
#include "crawler/crawler.h"
#include "crawler/pagespeed.h"
#include "store/audit_store.h"
#include "tables/audit_counts.h"
#include "tables/table_pages.h"

#include <algorithm>
#include <map>
#include <memory>
#include <utility>

namespace orv {

const json::Fields<pageSpeedTestRequest>& jsonFields(json::Tag<pageSpeedTestRequest>)
{
    using json::field;
    static const json::Fields<pageSpeedTestRequest> fields{
        field<&pageSpeedTestRequest::URL>("url"),
        field<&pageSpeedTestRequest::Key>("key"),
    };
    return fields;
}

namespace {

// What either form of the report shows, taken from the store in one step under
// its read lock: shared page rows and link batches (pointers), copies of the
// smaller lists. The reply is written from this alone, so a crawl that runs
// while a slow reader takes the reply is never held up by it, and the reply
// shows one moment of the audit.
struct ReportSnapshot {
    SiteInfo siteInfo;
    SitemapReading sitemaps = SitemapReading::Read;
    // With the inlink counts of the same moment; external rows keep their own.
    CountedRows internal, errors, titleDupes, descDupes;
    // Held whole in both forms; the light form cuts it only while writing.
    PageRows external;
    std::vector<std::string> sitemapURLs;
    std::vector<IssueRecord> issues;
    // Raw input for finishTableTotals, emptied by handleFullReport once the result exists.
    TableTotalsBase totals;
    // The audit's own figures: every row of the audit, whatever the light form cuts.
    AuditCountLists countLists;
    // The full form only.
    LinkList links;
    IssueTables tables;
    CompareReport compare;
};

ReportSnapshot takeSnapshot(const AppState& state, bool full)
{
    const InlinkRegistry& registry = state.inlinks();
    // Minus one cast to std::size_t is the largest value it can hold, so in the full form the cap
    // cuts nothing.
    const std::size_t cap = full ? static_cast<std::size_t>(-1) : kLightReportRows;
    return state.read([full, cap, &registry](const AuditData& d) {
        ReportSnapshot snap;
        snap.siteInfo = d.siteInfo;
        snap.sitemaps = d.report.Sitemaps;
        snap.internal = countedRows(d.internal, registry, cap);
        snap.errors = countedRows(d.errors, registry, cap);
        snap.titleDupes = countedRows(d.titleDupes, registry, cap);
        snap.descDupes = countedRows(d.descDupes, registry, cap);
        // Copies the list of row pointers, not the rows, so taking it uncut stays cheap under the
        // lock.
        snap.external = d.external;
        if (full) {
            snap.sitemapURLs = d.report.SitemapURLs;
            snap.issues = d.issues;
        }
        else {
            // The page never lists these whole: the light form stays bounded.
            const auto& urls = d.report.SitemapURLs;
            // The smaller of size and cap keeps the end iterator inside the list: with a cap of
            // 100, 40 addresses give all 40 and 250 give the first 100.
            snap.sitemapURLs.assign(urls.begin(),
                                    urls.begin() + static_cast<std::ptrdiff_t>(std::min(urls.size(), cap)));
            // The number of issues is not cut, only what each record carries.
            snap.issues.reserve(d.issues.size());
            for (const IssueRecord& issue : d.issues) {
                snap.issues.push_back(issueAsShown(issue));
            }
        }
        // Only the base is gathered under the lock; finishTableTotals does the rest after the
        // read.
        snap.totals = tableTotalsBase(d);
        snap.countLists = auditCountLists(d);
        if (full) {
            snap.links = d.links;
            // Filled by position, so the order here has to follow the members of IssueTables. A
            // swap of two lists of the same type would compile and put rows under the wrong key.
            snap.tables = IssueTables{d.redirectIssues, d.canonicalIssues, d.hreflangIssues, d.sitemapIssues};
            snap.compare = d.compare;
        }
        return snap;
    });
}

// A page list as an array; `light` writes light rows, at most kLightReportRows.
void writeRows(json::Writer& w, const CountedRows& rows, bool light)
{
    w.beginArray();
    // No row limit is needed here, since takeSnapshot already applied the cap to these lists. Each
    // row is put together just before it is written, so one at a time is in memory.
    for (std::size_t i = 0; i < rows.rows.size() && !w.failed(); ++i) {
        const PageResult row = rows.at(i);
        json::writeValue(w, light ? lightPageRow(row) : row);
    }
    w.endArray();
}

void writeRows(json::Writer& w, const PageRows& rows, bool light)
{
    // External rows arrive uncut, so this overload applies the light limit itself.
    const std::size_t n = light ? std::min(rows.size(), kLightReportRows) : rows.size();
    w.beginArray();
    for (std::size_t i = 0; i < n && !w.failed(); ++i) {
        if (light) {
            json::writeValue(w, lightPageRow(*rows[i]));
        }
        else {
            json::writeValue(w, *rows[i]);
        }
    }
    // Reached after an early stop too, so the array is closed in every case.
    w.endArray();
}

void writeLinks(json::Writer& w, const LinkList& links)
{
    w.beginArray();
    // The reader's absence is noticed between batches only; a batch once begun is walked to its
    // end.
    for (std::size_t b = 0; b < links.batchCount() && !w.failed(); ++b) {
        links.batch(b).forEach([&](const LinkView& link) { json::writeValue(w, link); });
    }
    w.endArray();
}

// Keys in ascending byte order, the order an assembled object is written in.
void writeLightReport(json::Writer& w, const ReportSnapshot& snap, const std::map<std::string, std::int64_t>& totals,
                      const AuditCounts& counts)
{
    // The order is kept by hand, so a new key must be put in its sorted place. Capitals sort
    // before small letters, which is why "siteInfo" comes ahead of "sitemapURLs".
    w.beginObject();
    w.key("auditCounts");
    writeAuditCounts(w, counts);
    w.key("descDupes");
    writeRows(w, snap.descDupes, true);
    w.key("errors");
    writeRows(w, snap.errors, true);
    w.key("external");
    writeRows(w, snap.external, true);
    w.key("internal");
    writeRows(w, snap.internal, true);
    w.key("issues");
    writeArray(w, snap.issues);
    w.key("light");
    w.boolean(true);
    w.key("siteInfo");
    json::writeValue(w, snap.siteInfo);
    // Gets no key from here: the call writes its own, and must stay between its neighbours to keep
    // the order.
    writeSitemapNotChecked(w, snap.sitemaps);
    w.key("sitemapURLs");
    writeArray(w, snap.sitemapURLs);
    w.key("tableTotals");
    json::writeValue(w, totals);
    w.key("titleDupes");
    writeRows(w, snap.titleDupes, true);
    w.endObject();
}

void writeFullReport(json::Writer& w, const ReportSnapshot& snap, const std::map<std::string, std::int64_t>& totals,
                     const AuditCounts& counts)
{
    // Has the light form's keys plus six: canonicalIssues, compare, hreflangIssues, links,
    // redirectIssues and sitemapIssues. A key common to both forms has to be changed in both
    // writers.
    w.beginObject();
    w.key("auditCounts");
    writeAuditCounts(w, counts);
    w.key("canonicalIssues");
    writeArray(w, snap.tables.canonical);
    w.key("compare");
    json::writeValue(w, snap.compare);
    w.key("descDupes");
    writeRows(w, snap.descDupes, false);
    w.key("errors");
    writeRows(w, snap.errors, false);
    w.key("external");
    writeRows(w, snap.external, false);
    w.key("hreflangIssues");
    writeArray(w, snap.tables.hreflang);
    w.key("internal");
    writeRows(w, snap.internal, false);
    w.key("issues");
    writeArray(w, snap.issues);
    w.key("light");
    w.boolean(false);
    w.key("links");
    writeLinks(w, snap.links);
    w.key("redirectIssues");
    writeArray(w, snap.tables.redirect);
    w.key("siteInfo");
    json::writeValue(w, snap.siteInfo);
    w.key("sitemapIssues");
    writeArray(w, snap.tables.sitemap);
    writeSitemapNotChecked(w, snap.sitemaps);
    w.key("sitemapURLs");
    writeArray(w, snap.sitemapURLs);
    w.key("tableTotals");
    json::writeValue(w, totals);
    w.key("titleDupes");
    writeRows(w, snap.titleDupes, false);
    w.endObject();
}

} // namespace

void handleFullReport(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    // Tested first, so form=report wins whatever `light` says. The lists are copied under the read
    // lock, the form is built from them before the handler returns, and only the writing is left
    // for the producer.
    if (queryValue(request.query, "form") == "report") {
        ReportFormLists lists = state.read([](const AuditData& d) { return reportFormLists(d); });
        replyStreamedJSON(reply,
                          [form = buildReportForm(std::move(lists))](json::Writer& w) { writeReportForm(w, form); });
        return;
    }
    // Just the exact value "1" chooses the light form; light=true gets the full one.
    const bool light = queryValue(request.query, "light") == "1";
    // Shared, so copying the producer copies pointers and not the whole snapshot.
    auto snap = std::make_shared<ReportSnapshot>(takeSnapshot(state, !light));
    auto totals = std::make_shared<const std::map<std::string, std::int64_t>>(finishTableTotals(snap->totals));
    // Cleared only after the totals are made from it, so a slow reader does not keep the raw
    // figures in memory. The count lists below follow the same order.
    snap->totals = {};
    auto counts = std::make_shared<const AuditCounts>(auditCounts(snap->countLists));
    snap->countLists = {};
    // Captures neither `state` nor `request`, because it runs after this handler has returned.
    replyStreamedJSON(reply, [snap, totals, counts, light](json::Writer& w) {
        if (light) {
            writeLightReport(w, *snap, *totals, *counts);
        }
        else {
            writeFullReport(w, *snap, *totals, *counts);
        }
    });
}

void handleRecrawlZero(CrawlContext& crawl, std::stop_token cancel, const HttpRequest& /*request*/, HttpReply& reply)
{
    // An empty claim means another run holds the state. A claim obtained is moved into the
    // recrawl, so this handler must not use it afterwards.
    std::optional<RunClaim> claim = crawl.state.claimRun();
    if (!claim) {
        replyJSON(reply, json::Object{{"ok", false}, {"error", "already crawling"}});
        return;
    }
    // Runs to its end before the reply is written, so the request waits for the whole recrawl
    // unless `cancel` stops it.
    const RefetchOutcome outcome = recrawlZeroPages(crawl, std::move(*claim), std::move(cancel));
    if (!outcome.error.empty()) {
        replyJSON(reply, json::Object{{"ok", false}, {"error", outcome.error}});
        return;
    }
    replyJSON(reply, json::Object{{"ok", true}, {"checked", outcome.checked}, {"updated", outcome.updated}});
}

void handlePageSpeedTest(AppState& state, const PageSpeedOptions& options, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<pageSpeedTestRequest>(request.body);
    std::string url(trimSpace(body.URL));
    // A missing or blank address falls back to the audit's base address. The lock covers just that
    // copy and is not held during the fetch below.
    if (url.empty()) {
        url = state.read([](const AuditData& d) { return d.baseURL; });
    }
    // Still empty when the audit has no base address either; this is the one failure here sent
    // with status 400.
    if (url.empty()) {
        replyText(reply, 400, "url required");
        return;
    }
    const SiteInfo result = fetchPageSpeedInfo(url, body.Key, "mobile", options);
    // An error text of nothing but spaces counts as success; any other is sent on untrimmed.
    if (!trimSpace(result.PSError).empty()) {
        replyJSON(reply, json::Object{{"ok", false}, {"error", result.PSError}});
        return;
    }
    replyJSON(reply, json::Object{{"ok", true}, {"performance", result.PSPerformance}, {"seo", result.PSSEO}});
}

} // namespace orv
