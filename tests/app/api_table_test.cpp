/*
 * Calls the table and report routes directly as functions over an AppState that each test fills
 * itself, then checks the replies. A shared helper builds the request, runs the route, collects
 * the body and parses it when it is JSON; small builders make the rows and links, and others pull
 * URLs and key names out of a reply. One test leaves the routes aside and checks the functions
 * that cut a row down to its light form, which the table search and the light report rely on.
 */
#include "tables/table_pages.h"

#include "app/api_report.h"
#include "app/api_table.h"
#include "core/json.h"
#include "store/audit_store.h"
#include "tables/table_query.h"
#include "tests/support/record_builders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

using Route = void (*)(AppState&, const HttpRequest&, HttpReply&);

// raw keeps the exact reply text, needed to check key order and to compare two replies byte for
// byte. body is the parsed form and stays null when the reply is not JSON.
struct Answer {
    int status = 0;
    json::Value body;
    std::string raw;
};

// Runs a route without the dispatcher. The query is given as it stands in a URL after the question
// mark, still percent-encoded, so decoding is part of what gets tested.
Answer call(Route route, AppState& state, std::string query, std::string method = "GET")
{
    HttpRequest request;
    request.method = std::move(method);
    request.query = std::move(query);
    HttpReply reply;
    route(state, request, reply);
    collectBody(reply);
    Answer answer{reply.status, json::Value(), reply.body};
    EXPECT_FALSE(reply.body.empty());
    // Checked here so that each test going through this helper also covers the newline that ends a
    // reply.
    EXPECT_EQ(reply.body.back(), '\n');
    const std::string* type = reply.header("Content-Type");
    if (type != nullptr && *type == "application/json") {
        answer.body = json::Value::parse(reply.body);
    }
    return answer;
}

// The defaults give a 200 HTML page without a title. The content type matters: the title and
// description totals count HTML pages only, so a row without it would fall out of them.
PageResult page(std::string url, std::int64_t status = 200, std::string title = "")
{
    PageResult p;
    p.URL = std::move(url);
    p.Status = status;
    p.ContentType = SharedText("text/html");
    p.Title = std::move(title);
    return p;
}

// Keeps the order of the rows, so comparing the result checks sorting and paging as well as
// membership. A row without a url gives an empty string rather than an exception, and then shows
// up in the comparison.
std::vector<std::string> urlsOf(const json::Value& rows)
{
    std::vector<std::string> urls;
    for (const auto& row : rows) {
        urls.push_back(row.value("url", ""));
    }
    return urls;
}

// Puts a finished audit in the store: the report exists and has sitemap URLs.
void storeAudit(AppState& state, std::vector<PageResult> rows, std::vector<std::string> sitemapURLs = {})
{
    // The captured list can be moved from because the lambda runs before storeAudit returns. The
    // rows go in by a second call, so report and rows are set in two steps.
    state.write([&](AuditData& d) {
        d.baseURL = "https://ex.com";
        d.report.SiteURL = "https://ex.com";
        d.report.SitemapURLs = std::move(sitemapURLs);
    });
    state.replaceInternalRows(std::move(rows));
}

TEST(TableRoutes, EmptyStoreAnswersEmptyPages)
{
    AppState state;
    for (const char* tab : {"internal", "errors", "sitemaps", "links", "issues", "compare", "redirect-chains"}) {
        const Answer a = call(handleTable, state, std::string("tab=") + tab);
        EXPECT_EQ(a.status, 200) << tab;
        EXPECT_EQ(a.body["total"], 0) << tab;
        // Rows must be an empty array and not null, so that a client can loop over it without a
        // special case.
        EXPECT_TRUE(a.body["rows"].is_array() && a.body["rows"].empty()) << tab;
        EXPECT_EQ(a.body["hasMore"], false) << tab;
    }
    const auto totals = tableTotalsSnapshot(state);
    // The snapshot lists its keys even when the counts are zero. Adding or removing a counted tab
    // changes this number.
    EXPECT_EQ(totals.size(), 12u);
    for (const auto& [key, count] : totals) {
        EXPECT_EQ(count, 0) << key;
    }
}

TEST(TableRoutes, ReplyCarriesTheQueryAndKeysInOrder)
{
    AppState state;
    std::vector<PageResult> rows;
    for (int i = 0; i < 5; ++i) {
        rows.push_back(page("https://ex.com/" + std::to_string(i), i == 3 ? 404 : 200));
    }
    storeAudit(state, rows);
    const Answer a = call(handleTable, state, "tab=internal&offset=1&limit=2&sort=status:desc");
    // The first 32 characters end inside the word offset. The raw text is compared because the
    // parsed body would no longer show the order in which the keys were written.
    EXPECT_EQ(a.raw.substr(0, 32), R"({"hasMore":true,"limit":2,"offse)");
    EXPECT_EQ(a.body["offset"], 1);
    EXPECT_EQ(a.body["limit"], 2);
    EXPECT_EQ(a.body["total"], 5);
    EXPECT_EQ(a.body["tab"], "internal");
    // Sorting by falling status puts /3 with its 404 first, and the four 200 rows keep their
    // stored order behind it: 3, 0, 1, 2, 4. Offset 1 skips /3 and limit 2 takes /0 and /1. An
    // unstable sort could break this.
    EXPECT_EQ(urlsOf(a.body["rows"]), (std::vector<std::string>{"https://ex.com/0", "https://ex.com/1"}));

    const Answer errorsTab = call(handleTable, state, "tab=errors");
    EXPECT_EQ(urlsOf(errorsTab.body["rows"]), (std::vector<std::string>{"https://ex.com/3"}));
    // Tab names are case-sensitive, and the reply echoes the name as it was sent, even when it
    // matches no tab.
    const Answer capital = call(handleTable, state, "tab=Errors");
    EXPECT_EQ(capital.body["tab"], "Errors");
    EXPECT_EQ(capital.body["total"], 5) << "an unknown tab pages the internal list";
}

// A crawled sitemap URL is shown once, as its crawled row with its own status;
// a URL that was not crawled stands as a row of its own without a status.
TEST(TableRoutes, SitemapsTabShowsEachSitemapURLOnce)
{
    AppState state;
    std::vector<PageResult> rows{page("https://ex.com/a"), page("https://ex.com/b"), page("https://ex.com/c"),
                                 page("https://ex.com/gone", 404)};
    rows[0].InSitemap = true;
    rows[2].InSitemap = true;
    rows[3].InSitemap = true;
    // The list differs from the flags: /c is flagged but not listed, /s1 is listed twice, and /s3
    // has a leading space that must survive into the reply. The flagged rows come first in stored
    // order, then the three uncrawled URLs in list order, which makes six.
    storeAudit(state, rows,
               {"https://ex.com/a", "https://ex.com/s1", "https://ex.com/gone", "https://ex.com/s2",
                "https://ex.com/s1", " https://ex.com/s3"});
    const Answer a = call(handleTable, state, "tab=sitemaps");
    EXPECT_EQ(urlsOf(a.body["rows"]),
              (std::vector<std::string>{"https://ex.com/a", "https://ex.com/c", "https://ex.com/gone",
                                        "https://ex.com/s1", "https://ex.com/s2", " https://ex.com/s3"}));
    ASSERT_EQ(a.body["rows"].size(), 6u);
    EXPECT_EQ(a.body["rows"][2]["status"], 404) << "the crawled 404, never a 200";
    for (std::size_t i = 3; i < 6; ++i) {
        // Reading with a default of 0 accepts both a missing status key and a written zero.
        EXPECT_EQ(a.body["rows"][i].value("status", std::int64_t{0}), 0) << "not checked";
        EXPECT_EQ(a.body["rows"][i]["title"], "Sitemap");
        EXPECT_EQ(a.body["rows"][i]["in_sitemap"], true);
    }
    EXPECT_EQ(tablePageRowsForTab(state, "sitemaps").size(), 6u);
    // The totals count the three crawled rows flagged as in the sitemap and leave out the three
    // uncrawled URLs that the tab adds, so this number is smaller than the tab's own six.
    EXPECT_EQ(tableTotalsSnapshot(state).at("sitemaps"), 3);

    // After the enrichment its sitemap table decides, matching URLs as they
    // compare: "/c/" is the crawled "/c", and only "/s2" was not crawled.
    state.write([](AuditData& d) {
        // /s2 is doubled in the report and in the issue table and must still give one row. /a and
        // /gone are no longer listed but stay, because their rows carry the InSitemap flag.
        d.report.SitemapURLs = {"https://ex.com/c/", "https://ex.com/s2", "https://ex.com/s2"};
        SitemapIssue notCrawled;
        notCrawled.URL = "https://ex.com/s2";
        notCrawled.Issue = SharedText("sitemap_url_not_crawled");
        d.sitemapIssues = {notCrawled, notCrawled};
    });
    EXPECT_EQ(
        urlsOf(call(handleTable, state, "tab=sitemaps").body["rows"]),
        (std::vector<std::string>{"https://ex.com/a", "https://ex.com/c", "https://ex.com/gone", "https://ex.com/s2"}));
}

TEST(TableRoutes, TotalsCountSubTabsThatHoldPages)
{
    AppState state;
    // The 404 and the download carry no title, but title and description
    // lengths are judged on pages only.
    PageResult download = page("https://ex.com/file.txt");
    download.ContentType = SharedText("text/plain");
    storeAudit(state, {page("https://ex.com/a", 200, "A title of a fine length"), page("https://ex.com/b"),
                       page("https://ex.com/c"), page("https://ex.com/gone", 404), download});
    state.addLinks({LinkRecord{}, LinkRecord{}});
    const auto totals = tableTotalsSnapshot(state);
    // These two have no key in the snapshot at all, so looking them up with at() would throw
    // instead of giving zero.
    EXPECT_FALSE(totals.contains("h2"));
    EXPECT_FALSE(totals.contains("keywords"));
    for (const char* everyRow : {"response", "h1", "canonicals", "mobile", "url"}) {
        EXPECT_EQ(totals.at(everyRow), 5) << everyRow;
    }
    // Of the five rows only /a, /b and /c are HTML pages with status 200. /a has a good title,
    // which leaves 2 here; none of the three has a description, which gives 3 below.
    EXPECT_EQ(totals.at("titles"), 2) << "one title is of a fine length";
    EXPECT_EQ(totals.at("descriptions"), 3);
    // The number in the totals must agree with the total the tab itself reports, as both describe
    // the same list.
    EXPECT_EQ(totals.at("titles"), call(handleTable, state, "tab=titles").body["total"]);
    EXPECT_EQ(totals.at("internal"), 5);
    EXPECT_EQ(totals.at("links"), 2);
    EXPECT_EQ(totals.at("errors"), 1);
}

TEST(LightRows, CutSnippetAndCrawlPathAndDropHeavyFields)
{
    std::string cyrillic;
    for (int i = 0; i < 150; ++i) {
        cyrillic += "ж";
    }
    std::string straddling(239, 'a');
    straddling += "жж"; // byte 240 starts a two-byte letter
    // Long enough to be kept packed; a four-byte letter at bytes 239 to 242.
    const std::string packedStraddling = std::string(239, 'a') + "\U0001F600" + std::string(300, 'b');
    // path12 is longer than the limit of eight entries, and path8 sits exactly on it.
    std::vector<std::string> path12, path8;
    for (int i = 0; i < 12; ++i) {
        path12.push_back("p" + std::to_string(i));
    }
    path8.assign(path12.begin(), path12.begin() + 8);

    struct Case {
        std::string snippet;
        std::vector<std::string> path;
        std::size_t snippetBytes;
        std::size_t pathEntries;
    };
    // The limit is 240 bytes, moved back when it would split a letter. The first snippet is 150
    // letters of two bytes, so 240 falls between letters and 120 of them stay. In the next two a
    // letter starts at byte 239 and crosses the limit, so 239 bytes stay. A snippet of exactly 240
    // bytes is left whole.
    const Case cases[] = {
        {cyrillic, path12, 240, 8},
        {straddling, path8, 239, 8},
        {packedStraddling, path8, 239, 8},
        {"short", {}, 5, 0},
        {std::string(240, 'x'), {"a"}, 240, 1},
    };
    for (const Case& c : cases) {
        PageResult row = page("https://ex.com/");
        row.TextSnippet = c.snippet;
        row.CrawlPath = test::sharedTexts(c.path);
        const PageResult light = lightPageRow(row);
        EXPECT_EQ(light.TextSnippet.size(), c.snippetBytes);
        EXPECT_EQ(light.TextSnippet, row.TextSnippet.str().substr(0, c.snippetBytes));
        EXPECT_EQ(light.CrawlPath.size(), c.pathEntries);
    }

    // The heavy fields are filled in here, so a key absent from the written JSON was really
    // dropped and not just left out for being empty.
    PageResult heavy = page("https://ex.com/");
    heavy.Outlinks = {SharedText("https://ex.com/out")};
    heavy.ExternalOut = {SharedText("https://other.net/")};
    heavy.Resources = {"https://ex.com/app.js"};
    heavy.HeaderText = HeaderLines("server: x");
    heavy.CookiesText = SharedText("sid=1");
    heavy.SourceHTML = "<html>";
    heavy.RawHTMLPath = SharedText("/tmp/a.html");
    heavy.RenderedHTML = SharedText("<div>");
    heavy.RenderedPath = SharedText("/tmp/r.html");
    heavy.Screenshot = SharedText("data:image/png;base64,AAAA");
    heavy.TextSnippet = cyrillic;
    heavy.CrawlPath = test::sharedTexts(path12);
    heavy.Title = "kept";
    const json::Value written = json::Value::parse(json::toCompact(lightPageRow(heavy)));
    for (const char* key : {"outlinks", "external_links", "resources", "header_text", "cookies_text", "source_snippet",
                            "raw_html_path", "rendered_html_snippet", "rendered_html_path", "rendered_screenshot"}) {
        EXPECT_FALSE(written.contains(key)) << key;
    }
    EXPECT_EQ(written["title"], "kept");

    // The view the queries filter on shows what the written light row holds.
    const RowView view = lightPageView(heavy, nullptr);
    PageResult lightCopy = lightPageRow(heavy);
    const RowView copyView = viewRow(lightCopy);
    // The loop below indexes both views by the first one's size, so a difference must stop the
    // test here.
    ASSERT_EQ(view.schema().size(), copyView.schema().size());
    for (std::size_t i = 0; i < view.schema().size(); ++i) {
        EXPECT_EQ(view.at(i).kind, copyView.at(i).kind) << view.schema().key(i);
        // If the view still held something that the light row drops, a search could match text
        // that the table never shows.
        EXPECT_EQ(stringValue(view.at(i)), stringValue(copyView.at(i))) << view.schema().key(i);
    }

    std::vector<PageResult> many(800, page("https://ex.com/"));
    // A limit below the row count cuts the list, one above it changes nothing, and 0 means no
    // limit.
    EXPECT_EQ(lightPageRows(many, 500).size(), 500u);
    EXPECT_EQ(lightPageRows(many, 1000).size(), 800u);
    EXPECT_EQ(lightPageRows(many, 0).size(), 800u);
}

TEST(TableRoutes, SearchAndSortSeeLightRowsWithFreshCounts)
{
    AppState state;
    std::vector<PageResult> rows{page("https://ex.com/a"), page("https://ex.com/b"), page("https://ex.com/c")};
    rows[0].Outlinks = {SharedText("https://ex.com/hidden-target")};
    // The cut keeps bytes 0 to 239, so the word starts on the first byte that is dropped and the
    // search must not find it.
    rows[1].TextSnippet = std::string(240, 'x') + "beyondcut";
    storeAudit(state, rows);
    // Links counted after the rows were stored: the table shows today's counts.
    state.inlinks().Add("https://ex.com/a", "https://ex.com/c");
    // The second argument is the page that receives the link. After the three calls /c has two
    // inlinks, /b has one and /a has none, which is the reverse of the stored order.
    state.inlinks().Add("https://ex.com/b", "https://ex.com/c");
    state.inlinks().Add("https://ex.com/a", "https://ex.com/b");

    EXPECT_EQ(call(handleTable, state, "q=hidden-target").body["total"], 0);
    EXPECT_EQ(call(handleTable, state, "q=beyondcut").body["total"], 0);
    const Answer sorted = call(handleTable, state, "sort=inlinks_count:desc");
    EXPECT_EQ(urlsOf(sorted.body["rows"]),
              (std::vector<std::string>{"https://ex.com/c", "https://ex.com/b", "https://ex.com/a"}));
    EXPECT_EQ(sorted.body["rows"][0]["inlinks_count"], 2);
    EXPECT_FALSE(sorted.body["rows"][2].contains("outlinks"));
}

// The caller states whether the link is internal; it is not worked out from the target. The links
// filter relies on this flag.
LinkRecord linkTo(std::string target, bool internal)
{
    LinkRecord l;
    l.Source = SharedText("https://ex.com/");
    l.Target = SharedText(std::move(target));
    l.IsInternal = internal;
    return l;
}

TEST(TableRoutes, LinksIssuesAndCompare)
{
    AppState state;
    state.addLinks({linkTo("https://ex.com/a", true), linkTo("https://other.net/", false)});
    // A second call adds to the stored links instead of replacing them: the internal filter then
    // finds one link from each call.
    state.addLinks({linkTo("https://ex.com/b", true)});
    const Answer links = call(handleLinks, state, "filter=internal");
    EXPECT_EQ(links.body["tab"], "links");
    EXPECT_EQ(links.body["total"], 2);
    // The links route gives the same page under two keys, and they must stay equal.
    EXPECT_EQ(links.body["rows"], links.body["links"]);
    EXPECT_EQ(call(handleTable, state, "tab=links&filter=external").body["total"], 1);

    IssueRecord issue;
    issue.Code = "missing_title";
    issue.Severity = "high";
    state.replaceIssues({issue});
    // The search ignores case: the capital letters find the lower-case code.
    const Answer issues = call(handleIssues, state, "q=MISSING");
    EXPECT_EQ(issues.body["tab"], "issues");
    EXPECT_EQ(issues.body["rows"][0]["code"], "missing_title");

    CompareReport compare;
    compare.LeftFile = "left.wrcrawl.json";
    compare.NewURLs = {"https://ex.com/new"};
    for (int i = 0; i < 3; ++i) {
        CompareRow row;
        row.URL = "https://ex.com/" + std::to_string(i);
        compare.Rows.push_back(row);
    }
    state.replaceCompare(compare);
    const Answer page2 = call(handleCompare, state, "offset=1&limit=1");
    EXPECT_EQ(page2.body["tab"], "compare");
    EXPECT_EQ(page2.body["total"], 3);
    // The page stands both at the top level and inside the compare object. The total still counts
    // the three stored rows, while offset 1 and limit 1 leave only /1 in each place.
    EXPECT_EQ(page2.body["compare"]["rows"], page2.body["rows"]);
    EXPECT_EQ(urlsOf(page2.body["rows"]), (std::vector<std::string>{"https://ex.com/1"}));
    EXPECT_EQ(page2.body["compare"]["left_file"], "left.wrcrawl.json");
    // The single new URL is still there although the offset is 1, so paging touches the rows and
    // not this list.
    EXPECT_EQ(page2.body["compare"]["new_urls"].size(), 1u);
}

TEST(TableRoutes, ChainsNamesAndTheirTables)
{
    AppState state;
    RedirectIssue redirect;
    redirect.URL = "https://ex.com/r";
    redirect.Issue = SharedText("http_to_https");
    HreflangIssue hreflang;
    hreflang.URL = "https://ex.com/h";
    hreflang.Issue = SharedText("missing_return_tag");
    // Only the first and third tables get a record; the canonical table stays empty, so its case
    // below expects zero rows.
    state.replaceIssueTables({redirect}, {}, {hreflang}, {});

    struct Case {
        const char* query;
        const char* tab;
        int total;
    };
    // A short name is mapped to its full tab name, and spaces are trimmed once the query is
    // decoded. Matching is case-sensitive, so Redirect stays as sent and finds nothing. An unknown
    // name loses its -chains and -issues endings, which turns nothing-chains-issues into nothing.
    // The filter httpsHttp rejects the stored http_to_https record, while missingReturn accepts
    // missing_return_tag.
    const Case cases[] = {
        {"type=redirect-chains", "redirect-chains", 1},
        {"type=redirect", "redirect-chains", 1},
        {"tab=redirect-chains", "redirect-chains", 1},
        {"type=%20hreflang-issues%20", "hreflang-issues", 1},
        {"type=canonical", "canonical-issues", 0},
        {"type=Redirect", "Redirect", 0},
        {"type=redirect&filter=httpsHttp", "redirect-chains", 0},
        {"type=hreflang&filter=missingReturn", "hreflang-issues", 1},
        {"type=nothing-chains-issues", "nothing", 0},
    };
    for (const Case& c : cases) {
        const Answer a = call(handleChains, state, c.query);
        EXPECT_EQ(a.body["tab"], c.tab) << c.query;
        EXPECT_EQ(a.body["total"], c.total) << c.query;
        EXPECT_TRUE(a.body["rows"].is_array()) << c.query;
    }
    // The comparison is on raw text, so both routes must write identical bytes for the same table.
    EXPECT_EQ(call(handleTable, state, "tab=hreflang-issues").raw, call(handleChains, state, "type=hreflang").raw);
}

// ---------------------------------------------------------------------------
// Report routes

std::vector<std::string> keysOf(const json::Value& object)
{
    // The parsed object gives its keys sorted by name, so this list tells which keys exist but not
    // where they stood in the text.
    std::vector<std::string> keys;
    for (const auto& item : object.items()) {
        keys.push_back(item.key());
    }
    return keys;
}

// The order the keys stand in the reply text, which nlohmann's map would hide:
// each key is found after the one before it (a nested record may repeat a key
// name earlier in the text).
bool keysAscendInText(const std::string& raw, const std::vector<std::string>& keys)
{
    std::size_t last = 0;
    for (const auto& key : keys) {
        // The quotes and the colon are part of the pattern, so a longer key that merely contains
        // this name does not match.
        const std::size_t at = raw.find("\"" + key + "\":", last);
        if (at == std::string::npos) {
            return false;
        }
        // Stepping past the opening quote keeps the next search from finding this same key again.
        last = at + 1;
    }
    return true;
}

TEST(ReportRoutes, LightAndFullForms)
{
    AppState state;
    std::vector<PageResult> rows;
    for (int i = 0; i < 1200; ++i) {
        PageResult p = page("https://ex.com/" + std::to_string(i));
        // Each row gets an outlink, so that its absence in the light form and its presence in the
        // full form both mean something.
        p.Outlinks = {SharedText("https://ex.com/")};
        rows.push_back(std::move(p));
    }
    storeAudit(state, rows, {"https://ex.com/0"});
    state.addLinks({linkTo("https://ex.com/1", true)});

    const Answer light = call(handleFullReport, state, "light=1");
    EXPECT_EQ(keysOf(light.body),
              (std::vector<std::string>{"auditCounts", "descDupes", "errors", "external", "internal", "issues", "light",
                                        "siteInfo", "sitemapURLs", "tableTotals", "titleDupes"}));
    EXPECT_TRUE(keysAscendInText(light.raw, keysOf(light.body)));
    EXPECT_EQ(light.body["light"], true);
    // The light form holds at most 500 internal rows, while the totals below still report the
    // whole 1200.
    EXPECT_EQ(light.body["internal"].size(), 500u);
    EXPECT_FALSE(light.body["internal"][0].contains("outlinks"));
    EXPECT_TRUE(light.body["errors"].is_array() && light.body["errors"].empty());
    EXPECT_EQ(light.body["tableTotals"]["internal"], 1200);
    EXPECT_EQ(light.body["auditCounts"]["internal"], 1200);
    EXPECT_EQ(light.body["sitemapURLs"], json::Value::parse(R"(["https://ex.com/0"])"));
    EXPECT_FALSE(light.body.contains("sitemapNotChecked")) << "the audit read its sitemap";

    // Only the value 1 asks for the light form: light=true gets the full report, just as an empty
    // query does.
    for (const char* query : {"light=true", ""}) {
        const Answer full = call(handleFullReport, state, query);
        EXPECT_EQ(full.body.size(), 17u) << query;
        EXPECT_EQ(full.body["auditCounts"]["internal"], 1200) << query;
        EXPECT_EQ(full.body["light"], false) << query;
        EXPECT_EQ(full.body["internal"].size(), 1200u) << query;
        EXPECT_EQ(full.body["links"].size(), 1u) << query;
        EXPECT_TRUE(full.body["internal"][0].contains("outlinks")) << query;
        EXPECT_TRUE(keysAscendInText(full.raw, keysOf(full.body))) << query;
    }
}

} // namespace
} // namespace orv
