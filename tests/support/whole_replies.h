#pragma once
// The whole-body form of the two largest replies, as they were written before
// replies streamed: copies of everything from the store, then one string from
// the plain writer. Tests compare the streamed bytes with it; the reply
// benchmark measures it beside the streamed path.
#include "core/json_fields.h"
#include "core/json_writer.h"
#include "store/audit_store.h"
#include "tables/audit_counts.h"
#include "tables/table_pages.h"

#include <string>
#include <vector>

namespace orv::test {

template <class T> void writeWholeList(json::Writer& w, const std::vector<T>& list)
{
    w.beginArray();
    for (const auto& item : list) {
        json::writeValue(w, item);
    }
    w.endArray();
}

// The full report as the whole-body form wrote it: copies of everything, then
// one string from the plain writer.
inline std::string wholeFullReport(const AppState& state)
{
    const FullSnapshot snap = state.fullSnapshot();
    const auto sitemapURLs = state.read([](const AuditData& d) { return d.report.SitemapURLs; });
    const SitemapReading sitemaps = state.read([](const AuditData& d) { return d.report.Sitemaps; });
    const auto totals = tableTotalsSnapshot(state);
    const IssueTables tables = state.snapIssueTables();
    const auto issues = state.snapIssues();
    const auto links = state.snapLinks();
    const CompareReport compare = state.snapCompare();
    const AuditCounts counts = auditCounts(state);
    std::string body;
    {
        json::Writer w(body);
        w.beginObject();
        w.key("auditCounts");
        writeAuditCounts(w, counts);
        w.key("canonicalIssues");
        writeWholeList(w, tables.canonical);
        w.key("compare");
        json::writeValue(w, compare);
        w.key("descDupes");
        writeWholeList(w, snap.descDupes);
        w.key("errors");
        writeWholeList(w, snap.errors);
        w.key("external");
        writeWholeList(w, snap.external);
        w.key("hreflangIssues");
        writeWholeList(w, tables.hreflang);
        w.key("internal");
        writeWholeList(w, snap.internal);
        w.key("issues");
        writeWholeList(w, issues);
        w.key("light");
        w.boolean(false);
        w.key("links");
        writeWholeList(w, links);
        w.key("redirectIssues");
        writeWholeList(w, tables.redirect);
        w.key("siteInfo");
        json::writeValue(w, snap.siteInfo);
        w.key("sitemapIssues");
        writeWholeList(w, tables.sitemap);
        if (sitemaps != SitemapReading::Read) {
            w.key("sitemapNotChecked");
            w.beginObject();
            w.key("en");
            w.string(sitemapNotCheckedTextEnglish(sitemaps));
            w.key("ru");
            w.string(sitemapNotCheckedText(sitemaps));
            w.endObject();
        }
        w.key("sitemapURLs");
        writeWholeList(w, sitemapURLs);
        w.key("tableTotals");
        json::writeValue(w, totals);
        w.key("titleDupes");
        writeWholeList(w, snap.titleDupes);
        w.endObject();
    }
    return body + "\n";
}

inline std::string wholeData(const AppState& state)
{
    std::string body;
    {
        json::Writer w(body);
        writeWholeList(w, state.fullSnapshot().internal);
    }
    return body + "\n";
}

} // namespace orv::test
