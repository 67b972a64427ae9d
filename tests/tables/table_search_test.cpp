// The table search answers most values without lowering or writing them out;
// these tests hold it to a plain search that lowers every value whole, kept
// here as the reference, over every tab, filter, sort and a table of queries.

#include "core/json.h"
#include "core/text.h"
#include "store/audit_records.h"
#include "store/audit_store.h"
#include "store/link_list.h"
#include "store/page_records.h"
#include "tables/row_view.h"
#include "tables/table_filters.h"
#include "tables/table_pages.h"
#include "tables/table_query.h"
#include "tests/support/record_builders.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
namespace {

// ---------------------------------------------------------------------------
// The reference: every value of the row in schema order, lowered whole.

bool referenceContainsLowered(std::string_view text, std::string_view needle)
{
    if (needle.empty()) {
        return true;
    }
    bool ascii = true;
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii) {
        if (text.size() < needle.size()) {
            return false;
        }
        const char first = needle.front();
        const std::size_t last = text.size() - needle.size();
        for (std::size_t i = 0; i <= last; ++i) {
            if (asciiLower(text[i]) != first) {
                continue;
            }
            std::size_t j = 1;
            while (j < needle.size() && asciiLower(text[i + j]) == needle[j]) {
                ++j;
            }
            if (j == needle.size()) {
                return true;
            }
        }
        return false;
    }
    return toLowerText(text).find(needle) != std::string::npos;
}

bool referenceValueContains(const ValueView& value, std::string_view q, std::string& scratch)
{
    using Kind = ValueView::Kind;
    switch (value.kind) {
    case Kind::String:
        return referenceContainsLowered(value.text, q);
    case Kind::StringList:
        for (std::size_t i = 0; i < value.count; ++i) {
            if (referenceContainsLowered(value.item(i), q)) {
                return true;
            }
        }
        return q.find(' ') != std::string_view::npos && value.count > 1 &&
               referenceContainsLowered(stringValue(value, scratch), q);
    case Kind::Integer:
    case Kind::Real:
    case Kind::Bool:
    case Kind::Json:
        return referenceContainsLowered(stringValue(value, scratch), q);
    case Kind::Absent:
    case Kind::Null:
    case Kind::RecordList:
    case Kind::Map:
    case Kind::Record:
        break;
    }
    return false;
}

bool referenceMatches(const RowView& row, std::string_view q)
{
    if (q.empty()) {
        return true;
    }
    std::string scratch;
    for (std::size_t i = 0; i < row.schema().size(); ++i) {
        if (referenceValueContains(row.at(i), q, scratch)) {
            return true;
        }
    }
    return false;
}

// The reference page: the rows the reference search keeps, given to the
// engine without the search text. The tab rule and the filter judge each row
// alone and the sort sees the kept rows in the same order, so this is the
// page the engine gives when it searches the reference way.
TablePage referencePage(const TableQuery& query, const std::vector<RowView>& views, const FilterContext& context)
{
    std::vector<std::size_t> kept;
    std::vector<RowView> keptViews;
    for (std::size_t i = 0; i < views.size(); ++i) {
        if (referenceMatches(views[i], query.q)) {
            kept.push_back(i);
            keptViews.push_back(views[i]);
        }
    }
    TableQuery unsearched = query;
    unsearched.q.clear();
    TablePage page = filterSortPage(unsearched, keptViews, context);
    for (std::size_t& position : page.positions) {
        position = kept[position];
    }
    return page;
}

// ---------------------------------------------------------------------------
// Fixtures

// Long enough to be kept packed.
std::string packedSnippet(std::string_view head, std::string_view tail)
{
    std::string text(head);
    while (text.size() < 300) {
        text += " filler";
    }
    text += tail;
    return text;
}

// Pages whose values put each path of the search to work: ASCII and Cyrillic
// in both cases, characters outside ASCII that lower into it (the Kelvin sign,
// the dotted capital I), invalid bytes, words found only in a packed snippet
// or past the light row's cut, numbers of both kinds, flags, lists and the
// heavy fields a light row leaves out.
std::vector<PageResult> fixturePages()
{
    std::vector<PageResult> pages;
    auto add = [&](std::string path, std::int64_t status) -> PageResult& {
        PageResult& p = pages.emplace_back();
        p.URL = "https://ex.com/" + path;
        p.Status = status;
        p.ContentType = SharedText("text/html; charset=utf-8");
        p.IsHTTPS = true;
        p.HSTS = SharedText("max-age=31536000");
        p.InSitemap = pages.size() % 2 == 0;
        p.WordCount = static_cast<std::int64_t>(100 * pages.size());
        p.Indexed = "yes";
        return p;
    };
    {
        PageResult& p = add("p1", 200);
        p.Title = "Product Page P1";
        p.Desc = "Описание первой страницы каталога с товаром и его свойствами, номер 1";
        p.TextSnippet = packedSnippet("Первая страница, zebrasnippet здесь", " hiddentail");
    }
    {
        PageResult& p = add("privet", 200);
        p.Title = "Привет, Мир";
        p.H1 = "ЁЛКА и ёлка";
        p.TextSnippet = packedSnippet("Здесь живёт ЖИРАФ", "");
        p.Readability = 45.5;
        p.LinkScore = 0.125;
    }
    {
        PageResult& p = add("kelvin", 200);
        p.Title = "O\xE2\x84\xAA"
                  "1 \xC4\xB0stanbul"; // Kelvin sign, dotted capital I
        p.Desc = "Температура 300 \xE2\x84\xAA";
        p.H1 = "\xC4\xB0zmir"; // the dotted capital I alone
        p.HSTS = SharedText();
    }
    {
        PageResult& p = add("invalid", 404);
        p.Title = "broken \xFF bytes \xD0";
        p.H1 = "HELLO World";
        p.URLIssues = {"too_long", "uppercase"};
        p.LoadTime = 1234;
    }
    {
        PageResult& p = add("lists", 500);
        p.CrawlPath = test::sharedTexts({"https://ex.com/", "https://ex.com/a", "https://ex.com/b", "https://ex.com/c",
                                         "https://ex.com/d", "https://ex.com/e", "https://ex.com/f", "https://ex.com/g",
                                         "https://ex.com/ninth-entry"});
        p.CustomHits = {"Акция", "SALE"};
        p.LinkScore = std::numeric_limits<double>::quiet_NaN();
        p.Readability = -12.75;
    }
    {
        PageResult& p = add("heavy", 200);
        p.Title = "Product Page P1"; // a duplicate title
        p.SourceHTML = std::string(400, 's') + " sourceonly";
        p.HeaderText = HeaderLines("X-Only: headeronly\r\n");
        p.Outlinks = {SharedText("https://ex.com/outlinkonly")};
        p.TextSnippet = packedSnippet(std::string(238, 'x') + "\xD0\x96\xD0\x96", "");
    }
    {
        PageResult& p = add("cut", 301);
        p.RedirectTo = SharedText("https://ex.com/p1");
        p.Title = std::string(80, 'T');
        p.TextSnippet = "short snippet kept as it is";
        p.CSP = SharedText("default-src 'self'");
        p.Depth = 7;
    }
    {
        PageResult& p = add("empty", 0);
        p.ContentType = SharedText();
        p.IsHTTPS = false;
        p.ErrorText = SharedText("Connection refused");
    }
    return pages;
}

// A store holding the fixture pages (errors and both duplicate tables are
// derived from them), external URLs and sitemap URLs, with inlink counts that
// change after the rows took theirs, so a fresh count differs from the row's.
void fillFixtureStore(AppState& state)
{
    std::vector<PageResult> pages = fixturePages();
    state.inlinks().Add("https://ex.com/p1", "https://ex.com/privet");
    state.write([](AuditData& d) {
        d.baseURL = "https://ex.com";
        d.report.SiteURL = "https://ex.com";
        d.report.SitemapURLs = {"https://ex.com/p1", "https://ex.com/only-in-sitemap", "https://ex.com/%D0%96"};
    });
    state.replaceInternalRows(std::move(pages));
    for (int i = 0; i < 7; ++i) {
        state.inlinks().Add("https://ex.com/src" + std::to_string(i), "https://ex.com/kelvin");
    }
    for (const char* url : {"https://partner.example/P1", "https://партнёр.example/Ёж"}) {
        PageResult external;
        external.URL = url;
        external.Status = 200;
        external.IsExternal = true;
        external.LoadTime = 77;
        state.addExternal(std::move(external));
    }
}

// The queries as the page sends them: encoded, trimmed and lowered by the parse.
const char* const kQueries[] = {
    "",
    "q=p1",
    "q=P1",
    "q=%20p1%20",
    "q=%D0%BF%D0%A0%D0%B8%D0%B2%D0%B5%D0%A2", // "пРиВеТ"
    "q=%D0%96%D0%B8%D1%80%D0%B0%D1%84",       // "Жираф", in a packed snippet only
    "q=%D1%91%D0%BB%D0%BA%D0%B0",             // "ёлка"
    "q=%D0%B6%D0%B6",                         // "жж", across the light snippet's cut
    "q=zebrasnippet",                         // in a packed snippet only
    "q=hiddentail",                           // past the light snippet's cut
    "q=sourceonly",                           // heavy fields, left out of light rows
    "q=headeronly",
    "q=outlinkonly",
    "q=ok1",       // the Kelvin sign lowers to "k"
    "q=%E2%84%AA", // the Kelvin sign itself
    "q=istanbul",
    "q=izmir",
    "q=%FF", // an invalid byte, lowered to U+FFFD
    "q=%EF%BF%BD",
    "q=hello%20world",
    "q=long%20upper", // across two items of a list
    "q=ninth-entry",  // past the light crawl path's cut
    "q=%D0%B0%D0%BA%D1%86%D0%B8%D1%8F%20sale",
    "q=404",
    "q=12",
    "q=7", // a fresh inlink count
    "q=45.5",
    "q=0.125",
    "q=-12",
    "q=-",
    "q=.",
    "q=nan",
    "q=true",
    "q=als",
    "q=e",
    "q=https://ex.com/",
    "q=max-age",
    "q='self'",
    "q=zzzz-not-there",
};

std::string withSearch(std::string_view rest, std::string_view search)
{
    std::string query(rest);
    if (!search.empty()) {
        query += '&';
        query += search;
    }
    return query;
}

// ---------------------------------------------------------------------------
// The light snippet's cut, which the search makes for every row it reads

std::string_view referenceCut(std::string_view text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes) {
        return text;
    }
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        decodeUtf8(text, next);
        if (next > maxBytes) {
            break;
        }
        pos = next;
    }
    return text.substr(0, pos);
}

// Every text of up to five bytes drawn from ASCII, leading and continuation
// bytes of each length and bytes that never occur in UTF-8, cut everywhere.
TEST(TableSearch, LightSnippetCutIsTheWalkOverWholeCharacters)
{
    const char alphabet[] = {'a', '\x80', '\xA0', '\xBF', '\xC2', '\xD0', '\xE0', '\xED', '\xF0', '\xF4', '\xFF'};
    const std::size_t letters = sizeof alphabet;
    std::string text;
    int checked = 0;
    for (std::size_t length = 0; length <= 5; ++length) {
        std::size_t combinations = 1;
        for (std::size_t i = 0; i < length; ++i) {
            combinations *= letters;
        }
        for (std::size_t n = 0; n < combinations; ++n) {
            text.clear();
            for (std::size_t i = 0, rest = n; i < length; ++i, rest /= letters) {
                text += alphabet[rest % letters];
            }
            for (std::size_t cut = 0; cut <= length; ++cut) {
                ASSERT_EQ(cutAtCharBoundary(text, cut).size(), referenceCut(text, cut).size()) << text << " @" << cut;
                ++checked;
            }
        }
    }
    EXPECT_GT(checked, 100000);
    // Whole characters of every length around the light row's cut.
    const std::string wide = std::string(kLightSnippetBytes - 2, 'x') + "\xF0\x9F\x98\x80\xE2\x84\xAA\xD0\x96";
    EXPECT_EQ(cutAtCharBoundary(wide, kLightSnippetBytes).size(), kLightSnippetBytes - 2);
}

// ---------------------------------------------------------------------------
// The page tabs, through the store as the table route reads them

// The tab's page the plain way: any search text takes every row's fresh
// inlink count, and the rows are searched the reference way.
TablePage referenceTabPage(TabRows& rows, const TableQuery& query, const InlinkRegistry& registry)
{
    if (!query.q.empty() || parseSortParam(query.sort).key == "inlinks_count") {
        if (rows.freshCounts) {
            rows.counts.resize(rows.rows.size());
            for (std::size_t i = 0; i < rows.rows.size(); ++i) {
                rows.counts[i] = static_cast<std::int64_t>(registry.Count(rows.rows[i]->URL));
            }
        }
    }
    std::vector<RowView> views;
    const bool counted = rows.freshCounts && rows.counts.size() == rows.rows.size();
    for (std::size_t i = 0; i < rows.rows.size(); ++i) {
        views.push_back(lightPageView(*rows.rows[i], counted ? &rows.counts[i] : nullptr));
    }
    for (const PageResult& row : rows.synthetic) {
        views.push_back(lightPageView(row, nullptr));
    }
    return referencePage(query, views, rows.dupes.context());
}

// Every query on every tab, and on two tabs every filter and sort besides: a
// page's rows and their order follow from the rows the search keeps, which
// the tab and the filter only narrow.
TEST(TableSearch, PageTabsGiveTheReferenceRowsOrderAndTotals)
{
    AppState state;
    fillFixtureStore(state);
    std::vector<std::string> tabs{"internal", "errors", "external", "titleDupes", "descDupes", "sitemaps"};
    tabs.insert(tabs.end(), kInternalSubTabs.begin(), kInternalSubTabs.end());
    struct Combination {
        std::string tab;
        std::string rest; // the query without its search text
    };
    std::vector<Combination> combinations;
    for (const std::string& tab : tabs) {
        for (const char* sort : {"sort=title:desc", "sort=inlinks_count"}) {
            combinations.push_back({tab, std::string("limit=1000&") + sort});
        }
    }
    for (const char* tab : {"internal", "titles"}) {
        for (const char* filter : {"2xx", "4xx", "missing", "duplicate", "missingHsts", "noSuchFilter"}) {
            for (const char* sort : {"", "sort=_url_len", "sort=inlinks_count:desc", "sort=readability"}) {
                combinations.push_back({tab, std::string("limit=1000&filter=") + filter + "&" + sort});
            }
        }
    }
    combinations.push_back({"internal", "offset=2&limit=3&sort=url"});
    int matched = 0;
    for (const Combination& c : combinations) {
        for (const char* search : kQueries) {
            const std::string raw = withSearch(c.rest, search);
            SCOPED_TRACE(c.tab + " ? " + raw);
            const TableQuery query = parseTableQuery(raw, c.tab);
            TabRows rows = tabRows(state, c.tab);
            TabRows reference = tabRows(state, c.tab);
            const TablePage page = queryTabRows(rows, query, state.inlinks());
            const TablePage expected = referenceTabPage(reference, query, state.inlinks());
            ASSERT_EQ(page.total, expected.total);
            ASSERT_EQ(page.positions, expected.positions);
            for (std::size_t position : page.positions) {
                ASSERT_EQ(json::toCompact(lightRowAt(rows, position, state.inlinks())),
                          json::toCompact(lightRowAt(reference, position, state.inlinks())));
            }
            matched += page.total > 0 && !query.q.empty() ? 1 : 0;
        }
    }
    EXPECT_GT(matched, 0) << "the searches found rows";
}

// The fixture's own answers, which a reference that had drifted along with
// the search would not give.
TEST(TableSearch, LightRowsFindWhatTheirValuesHold)
{
    AppState state;
    fillFixtureStore(state);
    struct Case {
        const char* query;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"q=%D0%96%D0%B8%D1%80%D0%B0%D1%84", {"https://ex.com/privet"}},
        {"q=zebrasnippet", {"https://ex.com/p1"}},
        {"q=hiddentail", {}},
        {"q=sourceonly", {}},
        {"q=ok1", {"https://ex.com/kelvin"}},
        {"q=izmir", {"https://ex.com/kelvin"}},
        {"q=%E2%84%AA", {"https://ex.com/cut", "https://ex.com/invalid", "https://ex.com/kelvin"}}, // lowered to "k"
        {"q=%FF", {"https://ex.com/invalid"}},
        {"q=45.5", {"https://ex.com/privet"}},
        {"q=7",
         {"https://ex.com/cut", "https://ex.com/kelvin", "https://ex.com/lists"}}, // depth, fresh inlinks, -12.75
        {"q=ninth-entry", {}},
    };
    for (const Case& c : cases) {
        TabRows rows = tabRows(state, "internal");
        const TablePage page =
            queryTabRows(rows, parseTableQuery(std::string("sort=url&") + c.query, ""), state.inlinks());
        std::vector<std::string> urls;
        for (std::size_t position : page.positions) {
            urls.push_back(rows.at(position).URL);
        }
        EXPECT_EQ(urls, c.urls) << c.query;
    }
}

// Whole rows keep their heavy fields: the values a view unpacks (the source
// snippet, the header text, the whole text snippet) are searched too.
TEST(TableSearch, WholeRowsAgreeWithTheReferenceValueByValue)
{
    const std::vector<PageResult> pages = fixturePages();
    for (const char* search : kQueries) {
        const TableQuery query = parseTableQuery(search, "");
        for (const PageResult& page : pages) {
            SCOPED_TRACE(page.URL + " ? " + search);
            EXPECT_EQ(rowMatchesSearch(viewRow(page), query.q), referenceMatches(viewRow(page), query.q));
            EXPECT_EQ(rowMatchesSearch(lightPageView(page, nullptr), query.q),
                      referenceMatches(lightPageView(page, nullptr), query.q));
        }
    }
    // A caller may pass a text it did not lower: it is taken as it stands.
    for (const char* raw : {"P1", "HELLO", "hELLO", "Привет", "O\xE2\x84\xAA", "T", "Zebrasnippet"}) {
        for (const PageResult& page : pages) {
            SCOPED_TRACE(page.URL + " ? " + raw);
            EXPECT_EQ(rowMatchesSearch(lightPageView(page, nullptr), raw),
                      referenceMatches(lightPageView(page, nullptr), raw));
        }
    }
    EXPECT_TRUE(rowMatchesSearch(viewRow(pages[5]), "sourceonly"));
    EXPECT_TRUE(rowMatchesSearch(viewRow(pages[5]), "headeronly"));
    EXPECT_TRUE(rowMatchesSearch(viewRow(pages[0]), "hiddentail"));
}

// Every character that lowers into ASCII, found by the ASCII letter it lowers
// to among Cyrillic letters, at either end of the value and cut short behind
// it; and the characters beside them that do not, which an ASCII query never
// finds.
TEST(TableSearch, CharactersThatLowerIntoAsciiAreFoundByTheirLetter)
{
    std::vector<char32_t> lowering;
    for (char32_t cp = 0x80; cp < 0x110000; ++cp) {
        if ((cp < 0xD800 || cp > 0xDFFF) && lowerChar(cp) < 0x80) {
            lowering.push_back(cp);
        }
    }
    ASSERT_FALSE(lowering.empty());
    PageResult page;
    for (char32_t cp : lowering) {
        const std::string q(1, static_cast<char>(lowerChar(cp)));
        for (const char32_t near : {static_cast<char32_t>(cp - 1), cp, static_cast<char32_t>(cp + 1)}) {
            std::string character;
            appendUtf8(character, near);
            for (const std::string& title :
                 {"Жж" + character + "жЖ", character + "жж", "жж" + character, "Ж" + character + "\xD0"}) {
                page.Title = title;
                SCOPED_TRACE(title + " ? " + q);
                EXPECT_EQ(rowMatchesSearch(viewRow(page), q), referenceMatches(viewRow(page), q));
                if (near == cp) {
                    EXPECT_TRUE(rowMatchesSearch(viewRow(page), q));
                }
            }
        }
    }
}

// ---------------------------------------------------------------------------
// The other tables, whose rows are records seen whole

template <class T>
void expectReferencePages(const std::vector<T>& records, std::string_view tab,
                          std::initializer_list<const char*> filters)
{
    const std::vector<RowView> views = viewRows(records);
    for (const char* filter : filters) {
        for (const char* sort : {"", "sort=status:desc", "sort=url"}) {
            for (const char* search : kQueries) {
                const std::string raw = withSearch(std::string("limit=1000&filter=") + filter + "&" + sort, search);
                SCOPED_TRACE(std::string(tab) + " ? " + raw);
                const TableQuery query = parseTableQuery(raw, tab);
                const TablePage page = filterSortPage(query, views);
                const TablePage expected = referencePage(query, views, {});
                ASSERT_EQ(page.total, expected.total);
                ASSERT_EQ(page.positions, expected.positions);
            }
        }
    }
}

TEST(TableSearch, RecordTablesGiveTheReferenceRowsOrderAndTotals)
{
    std::vector<LinkRecord> links;
    for (const char* anchor : {"Товар P1", "ЖИРАФ",
                               "O\xE2\x84\xAA"
                               "1",
                               "broken \xFF", "HELLO World"}) {
        LinkRecord& link = links.emplace_back();
        link.Source = SharedText("https://ex.com/p1");
        link.Target = SharedText(std::string("https://ex.com/") + std::to_string(links.size()));
        link.Anchor = SharedText(anchor);
        link.Type = SharedText(links.size() % 2 == 0 ? "image" : "html");
        link.Status = static_cast<std::int16_t>(links.size() % 2 == 0 ? 404 : 200);
        link.Depth = static_cast<std::int32_t>(links.size());
        link.IsInternal = links.size() != 3;
        link.Nofollow = links.size() == 4;
        fillBlankPartners(link);
    }
    const LinkList list(links);
    std::vector<LinkView> linkViews;
    list.forEach([&](const LinkView& link) { linkViews.push_back(link); });
    expectReferencePages(linkViews, "links", {"", "internal", "nofollow", "image", "4xx"});

    std::vector<RedirectIssue> redirects{
        {"https://ex.com/p1",
         "https://ex.com/p1/",
         SharedText("redirect_chain"),
         SharedText("301 -> 200"),
         {"https://ex.com/p1"},
         301,
         200,
         3},
        {"https://ex.com/Ёж",
         "https://ex.com/loop",
         SharedText("redirect_loop"),
         SharedText("Петля"),
         {"a", "b", "c"},
         302,
         0,
         12},
        {"https://ex.com/k",
         "http://ex.com/k",
         SharedText("https_to_http"),
         SharedText("O\xE2\x84\xAA"
                    "1"),
         {},
         301,
         404,
         7},
    };
    expectReferencePages(redirects, "redirect-chains", {"", "chain", "loop", "httpsHttp"});

    std::vector<IssueRecord> issues(3);
    issues[0].Code = "title_duplicate";
    issues[0].Title = "Duplicate titles P1";
    issues[0].Description = "Повторяющиеся заголовки";
    issues[0].URLs = {SharedText("https://ex.com/p1"), SharedText("https://ex.com/heavy")};
    issues[0].Count = 2;
    issues[1].Code = "missing_hsts";
    issues[1].Severity = "high";
    issues[1].HowToFix = "Добавьте заголовок \xE2\x84\xAA";
    issues[1].Count = 45;
    issues[2].Code = "sitemap_not_in_sitemap";
    issues[2].Evidence["sample_urls"] = json::Value::array({"https://ex.com/evidence-only"});
    expectReferencePages(issues, "issues", {"", "duplicate"});
}

// A table large enough to be searched on several threads, each with its own
// reused scratch, gives the reference rows in the reference order.
TEST(TableSearch, LargeTablesSearchedOnSeveralThreadsGiveTheReferencePage)
{
    std::vector<PageResult> pages;
    const std::vector<PageResult> fixture = fixturePages();
    for (int i = 0; i < 10000; ++i) {
        PageResult page = fixture[static_cast<std::size_t>(i) % fixture.size()];
        page.URL += "/" + std::to_string(i);
        page.InSitemap = i % 3 == 0;
        pages.push_back(std::move(page));
    }
    std::vector<RowView> views;
    for (const PageResult& page : pages) {
        views.push_back(lightPageView(page, nullptr));
    }
    for (const char* raw : {"filter=2xx&sort=title:desc&q=p1", "sort=_url_len&q=%D0%B6%D0%B8%D1%80%D0%B0%D1%84",
                            "filter=missingHsts&q=999&offset=20&limit=50"}) {
        SCOPED_TRACE(raw);
        const TableQuery query = parseTableQuery(raw, "internal");
        const TablePage page = filterSortPage(query, views);
        const TablePage expected = referencePage(query, views, {});
        EXPECT_EQ(page.total, expected.total);
        EXPECT_EQ(page.positions, expected.positions);
    }
}

} // namespace
} // namespace orv
