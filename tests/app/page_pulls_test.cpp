// Every reply the page pulls is bounded by what it shows: the report page's
// form of the full report, the light report, the issues and comparison pages
// and the detail panel's link pages, over audits large enough that a reply
// growing with the audit would show.
#include "app/api_report.h"
#include "app/api_table.h"
#include "app/report_form.h"
#include "core/json.h"
#include "core/text.h"
#include "store/audit_store.h"
#include "tables/table_pages.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orv {
namespace {

using Route = void (*)(AppState&, const HttpRequest&, HttpReply&);

struct Answer {
    json::Value body;
    std::string raw;
};

Answer call(Route route, AppState& state, std::string query, bool parse = true)
{
    HttpRequest request;
    request.method = "GET";
    request.query = std::move(query);
    HttpReply reply;
    route(state, request, reply);
    collectBody(reply);
    EXPECT_EQ(reply.status, 200);
    return Answer{parse ? json::Value::parse(reply.body) : json::Value(), reply.body};
}

std::vector<std::string> keysOf(const json::Value& object)
{
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// The keys stand in the text in this order (nlohmann's map sorts them anyway).
bool keysAscendInText(const std::string& raw, const std::vector<std::string>& keys)
{
    std::size_t last = 0;
    for (const auto& key : keys) {
        const std::size_t at = raw.find("\"" + key + "\":", last);
        if (at == std::string::npos) {
            return false;
        }
        last = at + 1;
    }
    return true;
}

std::vector<std::string> urlsOf(const json::Value& rows)
{
    std::vector<std::string> urls;
    for (const auto& row : rows) {
        urls.push_back(row.value("url", ""));
    }
    return urls;
}

std::string pageURL(int i)
{
    return "https://big.test/section-" + std::to_string(i % 40) + "/page-" + std::to_string(i);
}

// A generated audit whose every report section is full from 2,000 pages on,
// with the heavy fields a crawl keeps (which the report form never carries).
void storeLargeAudit(AppState& state, int pages)
{
    std::vector<PageResult> rows;
    rows.reserve(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i) {
        PageResult p;
        p.URL = pageURL(i);
        p.Status = i % 20 == 1 ? 404 : i % 25 == 2 ? 301 : 200;
        p.ContentType = SharedText("text/html; charset=utf-8");
        p.Title = i % 30 == 3 ? "" : "Заголовок " + std::to_string(i % 100);
        p.Desc = i % 25 == 4 ? "" : std::string(130, 'd') + std::to_string(i % 90);
        p.H1 = "H1 " + std::to_string(i);
        p.Indexed = i % 20 == 5 ? "no" : "yes";
        p.LoadTime = i % 40 == 6 ? 2500 + i % 700 : 300;
        p.Size = 40000 + i;
        p.ImgCount = 3;
        p.ImgNoAlt = i % 2;
        p.WordCount = 400;
        p.SourceHTML = std::string(3000, 's');
        p.HeaderText = HeaderLines(std::string(500, 'h'));
        for (int k = 0; k < 20; ++k) {
            p.Outlinks.push_back(SharedText(pageURL((i + k) % pages)));
        }
        rows.push_back(std::move(p));
    }
    state.write([](AuditData& d) {
        d.baseURL = "https://big.test";
        d.report.SiteURL = "https://big.test";
        d.siteInfo.BaseURL = "https://big.test";
    });
    state.replaceInternalRows(std::move(rows));
    for (int i = 0; i < pages / 10; ++i) {
        PageResult external;
        external.URL = "https://partner-" + std::to_string(i) + ".example/";
        external.Status = 200;
        external.IsExternal = true;
        state.addExternal(std::move(external));
    }
}

TEST(ReportForm, SectionsAreCutAsTheyAreDrawnAndCountedOverTheWholeAudit)
{
    AppState state;
    // Before any crawl: every list empty ([], never null), no base URL.
    const Answer empty = call(handleFullReport, state, "form=report");
    for (const char* list : {"descDupes", "errors", "external", "noDescription", "noTitle", "noindex", "redirects",
                             "slow", "titleDupes"}) {
        EXPECT_EQ(empty.body[list], json::Value::array()) << list;
    }
    EXPECT_EQ(empty.body["siteInfo"].value("base_url", "?"), "");
    EXPECT_EQ(empty.body["auditCounts"]["internal"], 0);

    std::vector<PageResult> rows;
    auto add = [&rows](std::string url, std::int64_t status, std::string title, std::string contentType) {
        PageResult p;
        p.URL = std::move(url);
        p.Status = status;
        p.Title = std::move(title);
        p.Desc = "описание " + p.URL;
        p.ContentType = SharedText(std::move(contentType));
        rows.push_back(p);
        return rows.size() - 1;
    };
    // Not pages: a 404 and a download without a title are no page without one.
    add("https://f.test/gone", 404, "", "text/html");
    add("https://f.test/tool.py", 200, "", "text/plain");
    for (int i = 0; i < 70; ++i) {
        add("https://f.test/untitled-" + std::to_string(i), 200, "", "text/html");
    }
    for (int i = 0; i < 55; ++i) {
        add("https://f.test/moved-" + std::to_string(i), 301, "", "");
    }
    // 25 groups of duplicate titles; the first group is met first and last.
    for (int g = 0; g < 25; ++g) {
        for (int k = 0; k <= g % 7 + 1; ++k) {
            add("https://f.test/dupe-" + std::to_string(g) + "-" + std::to_string(k), 200, "Общий " + std::to_string(g),
                "text/html");
        }
    }
    add("https://f.test/dupe-0-late", 200, "Общий 0", "text/html");
    // Slow pages: 35, two pairs of equal times.
    for (int i = 0; i < 35; ++i) {
        const std::size_t at =
            add("https://f.test/slow-" + std::to_string(i), 200, "Медленная " + std::to_string(i), "text/html");
        rows[at].LoadTime = i < 4 ? 9000 - i / 2 : 2001 + i;
    }
    // Pages sharing a description of 130 two-byte characters.
    for (int i = 0; i < 3; ++i) {
        const std::size_t at =
            add("https://f.test/described-" + std::to_string(i), 200, "Описанная " + std::to_string(i), "text/html");
        std::string text;
        for (int c = 0; c < 130; ++c) {
            text += "ж";
        }
        rows[at].Desc = text;
    }
    // Marked noindex: a redirect and an error page are no pages, the last is one.
    rows[add("https://f.test/moved-closed", 301, "", "")].Indexed = "no";
    rows[add("https://f.test/gone-closed", 404, "", "text/html")].Indexed = "no";
    const std::size_t closed = add("https://f.test/closed", 200, "", "text/html");
    rows[closed].Indexed = "no";
    rows[closed].Desc.clear();
    state.write([](AuditData& d) {
        d.baseURL = "https://f.test";
        d.report.SiteURL = "https://f.test";
    });
    state.replaceInternalRows(rows);

    const Answer form = call(handleFullReport, state, "form=report&light=1");
    const json::Value& b = form.body;
    const std::vector<std::string> keys{"auditCounts", "descDupes", "errors",    "external", "form", "noDescription",
                                        "noTitle",     "noindex",   "redirects", "siteInfo", "slow", "titleDupes"};
    EXPECT_EQ(keysOf(b), keys);
    EXPECT_TRUE(keysAscendInText(form.raw, keys));
    EXPECT_EQ(b["form"], "report");

    const json::Value& counts = b["auditCounts"];
    // Each section's rows are its first, its count the audit's.
    struct Section {
        const char* list;
        const char* count;
        std::size_t rows;
        std::int64_t total;
        std::vector<std::string> rowKeys;
    };
    for (const Section& s : std::vector<Section>{
             {"noTitle", "no_title", 50, 71, {"h1", "status", "url"}},
             {"redirects", "redirects", 50, 56, {"status", "url"}},
             {"errors", "errors", 2, 2, {"status", "title", "url"}},
             {"slow", "slow", 30, 35, {"load_time_ms", "size_bytes", "url"}},
             {"noDescription", "no_description", 1, 1, {"title", "url"}},
             {"noindex", "noindex", 1, 1, {"title", "url"}},
             {"external", "external", 0, 0, {}},
         }) {
        EXPECT_EQ(b[s.list].size(), s.rows) << s.list;
        EXPECT_EQ(counts[s.count], s.total) << s.list;
        if (s.rows > 0) {
            EXPECT_EQ(keysOf(b[s.list][0]), s.rowKeys) << s.list;
        }
    }
    EXPECT_EQ(urlsOf(b["noTitle"]).front(), "https://f.test/untitled-0") << "the 404 and the download are no pages";
    EXPECT_EQ(urlsOf(b["errors"]), (std::vector<std::string>{"https://f.test/gone", "https://f.test/gone-closed"}));
    EXPECT_EQ(urlsOf(b["noindex"]), std::vector<std::string>{"https://f.test/closed"});
    EXPECT_EQ(urlsOf(b["noDescription"]), std::vector<std::string>{"https://f.test/closed"});

    // Slowest first; equal times keep the store's order.
    const std::vector<std::string> slow = urlsOf(b["slow"]);
    EXPECT_EQ(std::vector<std::string>(slow.begin(), slow.begin() + 5),
              (std::vector<std::string>{"https://f.test/slow-0", "https://f.test/slow-1", "https://f.test/slow-2",
                                        "https://f.test/slow-3", "https://f.test/slow-34"}));
    EXPECT_EQ(slow.back(), "https://f.test/slow-9");

    // The first 20 groups in the order their title first appears in the
    // duplicate table, sized over the whole table, as the page grouped them.
    const json::Value expected = state.read([](const AuditData& d) {
        json::Value groups = json::Value::array();
        std::map<std::string, std::size_t> index;
        for (const PageRow& row : d.titleDupes) {
            auto [it, fresh] = index.try_emplace(row->Title, groups.size());
            if (fresh) {
                if (groups.size() == kReportGroups) {
                    continue;
                }
                groups.push_back({{"count", 0}, {"title", row->Title}, {"urls", json::Value::array()}});
            }
            if (it->second < groups.size()) {
                json::Value& g = groups[it->second];
                g["count"] = g["count"].get<int>() + 1;
                if (g["urls"].size() < kReportGroupURLs) {
                    g["urls"].push_back(row->URL);
                }
            }
        }
        return groups;
    });
    EXPECT_EQ(b["titleDupes"].size(), kReportGroups);
    EXPECT_EQ(b["titleDupes"], expected);
    EXPECT_EQ(counts["title_dupes"], state.read([](const AuditData& d) { return d.titleDupes.size(); }));
    ASSERT_EQ(b["descDupes"].size(), 1u);
    EXPECT_EQ(b["descDupes"][0]["count"], 3);
    EXPECT_EQ(codePointLength(b["descDupes"][0]["description"].get<std::string>()), 120u)
        << "cut at 120 characters, not bytes";
}

TEST(ReportForm, ItsSizeStopsGrowingWithTheAudit)
{
    AppState small;
    storeLargeAudit(small, 2000);
    AppState large;
    storeLargeAudit(large, 12000);

    const Answer a = call(handleFullReport, small, "form=report");
    const Answer b = call(handleFullReport, large, "form=report");
    for (const char* list : {"errors", "redirects", "noTitle", "noDescription", "noindex", "external"}) {
        EXPECT_EQ(a.body[list].size(), kReportListRows) << list;
        EXPECT_EQ(b.body[list], a.body[list]) << list << ": the same first rows";
    }
    EXPECT_EQ(a.body["slow"].size(), kReportSlowRows);
    EXPECT_EQ(a.body["titleDupes"].size(), kReportGroups);
    EXPECT_EQ(b.body["auditCounts"]["internal"], 12000);
    EXPECT_EQ(b.body["auditCounts"]["errors"], 600);
    // Only the figures and the group sizes have more digits.
    EXPECT_LT(b.raw.size(), a.raw.size() + 512);
    EXPECT_LT(b.raw.size(), 48u * 1024u);

    const Answer full = call(handleFullReport, large, "", false);
    EXPECT_GT(full.raw.size(), 100u * b.raw.size()) << "the whole report grows with the audit";
}

TEST(PagePulls, TheLightReportCutsIssueURLsAndSitemapURLs)
{
    AppState state;
    storeLargeAudit(state, 300);
    IssueRecord everywhere;
    everywhere.Code = "missing_h2";
    everywhere.Severity = "low";
    for (int i = 0; i < 100000; ++i) {
        everywhere.URLs.push_back(SharedText(pageURL(i)));
    }
    everywhere.Count = 100000;
    state.replaceIssues({everywhere});
    std::vector<std::string> sitemap;
    for (int i = 0; i < 20000; ++i) {
        sitemap.push_back(pageURL(i));
    }
    state.write([&](AuditData& d) { d.report.SitemapURLs = sitemap; });

    const Answer light = call(handleFullReport, state, "light=1");
    ASSERT_EQ(light.body["issues"].size(), 1u);
    EXPECT_EQ(light.body["issues"][0]["urls"].size(), kIssueURLsShown);
    EXPECT_EQ(light.body["issues"][0]["count"], 100000);
    EXPECT_EQ(light.body["sitemapURLs"].size(), kLightReportRows);
    EXPECT_LT(light.raw.size(), 1024u * 1024u);
    // The full form and the store keep everything.
    const Answer full = call(handleFullReport, state, "");
    EXPECT_EQ(full.body["issues"][0]["urls"].size(), 100000u);
    EXPECT_EQ(full.body["sitemapURLs"].size(), 20000u);
}

TEST(PagePulls, IssuesPagesCarryTheURLsTheDetailPanelLists)
{
    AppState state;
    std::vector<IssueRecord> library;
    for (int k = 0; k < 30; ++k) {
        IssueRecord issue;
        issue.Code = "issue_" + std::to_string(k);
        issue.Severity = "medium";
        issue.Title = "Issue " + std::to_string(k);
        issue.Description = "описание";
        issue.HowToFix = "исправить";
        issue.Source = "crawl";
        issue.ReportText = "текст";
        issue.Evidence["sample_urls"] = json::Value(std::vector<std::string>{pageURL(0)});
        issue.Data["kept"] = json::Value(true);
        for (int i = 0; i < 20000; ++i) {
            issue.URLs.push_back(SharedText(pageURL(i)));
        }
        issue.Count = 20000;
        library.push_back(std::move(issue));
    }
    const IssueRecord first = library[0];
    state.replaceIssues(std::move(library));

    const Answer page = call(handleIssues, state, "limit=1000");
    ASSERT_EQ(page.body["rows"].size(), 30u);
    EXPECT_LT(page.raw.size(), 512u * 1024u) << "30 entries of 20,000 URLs each";
    IssueRecord shown = first;
    shown.URLs.resize(kIssueURLsShown);
    EXPECT_EQ(page.body["rows"][0], json::Value::parse(json::toReply(shown)))
        << "every other field whole, the count the audit's";
    // The search still reads every URL: one past those sent finds its entries.
    EXPECT_EQ(call(handleIssues, state, "q=" + pageURL(19999)).body["total"], 30);
}

TEST(PagePulls, TheComparisonPageCutsTheComparisonsListsToThePage)
{
    AppState state;
    CompareReport compare;
    compare.LeftFile = "a.wrcrawl.json";
    for (int i = 0; i < 30000; ++i) {
        compare.Rows.push_back(CompareRow{pageURL(i), "new_url", "url", "", pageURL(i), "info"});
        compare.NewURLs.push_back(pageURL(i));
        compare.RemovedURLs.push_back(pageURL(i));
        compare.ChangedStatus.push_back(compare.Rows.back());
        compare.ErrorsAppeared.push_back(pageURL(i));
    }
    state.replaceCompare(compare);

    const Answer page = call(handleCompare, state, "limit=200&offset=400");
    EXPECT_EQ(page.body["total"], 30000);
    EXPECT_EQ(page.body["rows"].size(), 200u);
    EXPECT_EQ(page.body["compare"]["rows"], page.body["rows"]);
    EXPECT_EQ(page.body["compare"]["left_file"], "a.wrcrawl.json");
    for (const char* list : {"new_urls", "removed_urls", "changed_status", "errors_appeared"}) {
        EXPECT_EQ(page.body["compare"][list].size(), 200u) << list;
    }
    EXPECT_LT(page.raw.size(), 256u * 1024u);
    EXPECT_EQ(state.snapCompare(), compare) << "the store keeps the whole comparison";
}

TEST(PagePulls, TheDetailPanelsLinkPagesOfAPageWithManyLinks)
{
    AppState state;
    const std::string target = pageURL(7);
    for (int batch = 0; batch < 20; ++batch) {
        std::vector<LinkRecord> links;
        for (int i = 0; i < 10000; ++i) {
            LinkRecord link;
            link.Source = SharedText(pageURL(batch * 10000 + i));
            link.Target = SharedText(target);
            link.Anchor = SharedText("ссылка");
            link.Type = SharedText("html");
            link.IsInternal = true;
            links.push_back(std::move(link));
        }
        state.addLinks(std::move(links));
    }
    // As the detail panel asks: a thousand at a time.
    const Answer first = call(handleLinks, state, "q=" + target + "&limit=1000&offset=0&filter=all&sort=");
    EXPECT_EQ(first.body["total"], 200000);
    EXPECT_EQ(first.body["rows"].size(), 1000u);
    EXPECT_TRUE(first.body["hasMore"].get<bool>());
    EXPECT_LT(first.raw.size(), 1024u * 1024u);
    EXPECT_EQ(call(handleLinks, state, "q=" + target + "&limit=100000").body["rows"].size(), 1000u)
        << "no page is larger than a thousand links";
}

} // namespace
} // namespace orv
