#include "core/api_report.h"

#include "core/api_reply.h"
#include "core/api_table.h"
#include "core/text.h"

#include <exception>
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

constexpr std::string_view kNotServed = "404 page not found";

// A list as the report writes it: [] when it holds nothing.
template <class T> void writeList(json::Writer& w, const std::vector<T>& list)
{
    w.beginArray();
    for (const auto& item : list) {
        json::writeValue(w, item);
    }
    w.endArray();
}

void replyBody(HttpReply& reply, std::string body)
{
    body += '\n';
    reply.status = 200;
    reply.setHeader("Content-Type", "application/json");
    reply.body = std::move(body);
}

// The five page lists of the light form: the first rows of each, as light rows,
// copied from the shared rows without copying the rest.
struct LightLists {
    SiteInfo siteInfo;
    std::vector<PageResult> internal, errors, titleDupes, descDupes, external;
    std::vector<std::string> sitemapURLs;
};

std::vector<PageResult> lightHead(const PageRows& rows, const InlinkRegistry* fresh)
{
    const std::size_t n = std::min(rows.size(), kLightReportRows);
    std::vector<PageResult> light;
    light.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        light.push_back(lightPageRow(*rows[i]));
        if (fresh != nullptr) {
            light.back().Inlinks = static_cast<std::int64_t>(fresh->Count(light.back().URL));
        }
    }
    return light;
}

LightLists lightLists(const AppState& state)
{
    LightLists lists;
    PageRows internal, errors, titleDupes, descDupes, external;
    state.read([&](const AuditData& d) {
        lists.siteInfo = d.siteInfo;
        internal = d.internal;
        errors = d.errors;
        titleDupes = d.titleDupes;
        descDupes = d.descDupes;
        external = d.external;
    });
    lists.sitemapURLs = state.read([](const AuditData& d) { return d.report.SitemapURLs; });
    const InlinkRegistry* fresh = &state.inlinks();
    lists.internal = lightHead(internal, fresh);
    lists.errors = lightHead(errors, fresh);
    lists.titleDupes = lightHead(titleDupes, fresh);
    lists.descDupes = lightHead(descDupes, fresh);
    lists.external = lightHead(external, nullptr); // external rows keep their stored counts
    return lists;
}

// Keys in ascending byte order, the order an assembled object is written in.
std::string lightReport(const AppState& state)
{
    const LightLists lists = lightLists(state);
    const auto totals = tableTotalsSnapshot(state);
    const auto issues = state.snapIssues();
    std::string body;
    json::Writer w(body);
    w.beginObject();
    w.key("descDupes");
    writeList(w, lists.descDupes);
    w.key("errors");
    writeList(w, lists.errors);
    w.key("external");
    writeList(w, lists.external);
    w.key("internal");
    writeList(w, lists.internal);
    w.key("issues");
    writeList(w, issues);
    w.key("light");
    w.boolean(true);
    w.key("siteInfo");
    json::writeValue(w, lists.siteInfo);
    w.key("sitemapURLs");
    writeList(w, lists.sitemapURLs);
    w.key("tableTotals");
    json::writeValue(w, totals);
    w.key("titleDupes");
    writeList(w, lists.titleDupes);
    w.endObject();
    return body;
}

std::string fullReport(const AppState& state)
{
    const FullSnapshot snap = state.fullSnapshot();
    const auto sitemapURLs = state.read([](const AuditData& d) { return d.report.SitemapURLs; });
    const auto totals = tableTotalsSnapshot(state);
    const IssueTables tables = state.snapIssueTables();
    const auto issues = state.snapIssues();
    const auto links = state.snapLinks();
    const CompareReport compare = state.snapCompare();
    std::string body;
    json::Writer w(body);
    w.beginObject();
    w.key("canonicalIssues");
    writeList(w, tables.canonical);
    w.key("compare");
    json::writeValue(w, compare);
    w.key("descDupes");
    writeList(w, snap.descDupes);
    w.key("errors");
    writeList(w, snap.errors);
    w.key("external");
    writeList(w, snap.external);
    w.key("hreflangIssues");
    writeList(w, tables.hreflang);
    w.key("internal");
    writeList(w, snap.internal);
    w.key("issues");
    writeList(w, issues);
    w.key("light");
    w.boolean(false);
    w.key("links");
    writeList(w, links);
    w.key("redirectIssues");
    writeList(w, tables.redirect);
    w.key("siteInfo");
    json::writeValue(w, snap.siteInfo);
    w.key("sitemapIssues");
    writeList(w, tables.sitemap);
    w.key("sitemapURLs");
    writeList(w, sitemapURLs);
    w.key("tableTotals");
    json::writeValue(w, totals);
    w.key("titleDupes");
    writeList(w, snap.titleDupes);
    w.endObject();
    return body;
}

} // namespace

void handleFullReport(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    const bool light = queryValue(request.query, "light") == "1";
    replyBody(reply, light ? lightReport(state) : fullReport(state));
}

void handleRecrawlZero(const ReportRouteHooks& hooks, AppState& state, const HttpRequest& request, HttpReply& reply)
{
    if (!hooks.startRefetch) {
        replyText(reply, 404, kNotServed);
        return;
    }
    if (request.method != "POST") {
        replyMethodNotAllowed(reply);
        return;
    }
    std::optional<RunClaim> claim = state.claimRun();
    if (!claim) {
        replyJSON(reply, json::Object{{"ok", false}, {"error", "already crawling"}});
        return;
    }
    RefetchOutcome outcome;
    try {
        outcome = hooks.startRefetch(std::move(*claim));
    }
    catch (const std::exception& e) {
        replyText(reply, 500, e.what());
        return;
    }
    if (!outcome.error.empty()) {
        replyJSON(reply, json::Object{{"ok", false}, {"error", outcome.error}});
        return;
    }
    replyJSON(reply, json::Object{{"ok", true}, {"checked", outcome.checked}, {"updated", outcome.updated}});
}

void handlePageSpeedTest(const ReportRouteHooks& hooks, AppState& state, const HttpRequest& request, HttpReply& reply)
{
    if (!hooks.runPageSpeedTest) {
        replyText(reply, 404, kNotServed);
        return;
    }
    if (request.method != "POST") {
        replyMethodNotAllowed(reply);
        return;
    }
    const auto body = json::decodeBody<pageSpeedTestRequest>(request.body);
    std::string url(trimSpace(body.URL));
    if (url.empty()) {
        url = state.read([](const AuditData& d) { return d.baseURL; });
    }
    if (url.empty()) {
        replyText(reply, 400, "url required");
        return;
    }
    PageSpeedScores scores;
    try {
        scores = hooks.runPageSpeedTest(url, body.Key);
    }
    catch (const std::exception& e) {
        replyText(reply, 500, e.what());
        return;
    }
    if (!trimSpace(scores.error).empty()) {
        replyJSON(reply, json::Object{{"ok", false}, {"error", scores.error}});
        return;
    }
    replyJSON(reply, json::Object{{"ok", true}, {"performance", scores.performance}, {"seo", scores.seo}});
}

} // namespace orv
