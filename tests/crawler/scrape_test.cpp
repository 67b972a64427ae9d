/*
 * Runs HTML through parseHTML and extractPage and checks what they yield: the page row, the link
 * records, the extra counts and the robots flags. The scrape helper prepares a row, parses,
 * extracts and hands back all parts together. The fixture tests turn these parts into JSON and
 * compare it with golden files, which can be rewritten through an environment variable. The other
 * tests pin single rules with small tables of markup, and some call the text helpers directly.
 */
#include "crawler/scrape.h"

#include "core/json.h"
#include "core/text.h"
#include "crawler/detail/html_tree.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace orv {

// What one page yields, in the form the golden files hold.
struct ScrapeGolden {
    PageResult row;
    std::vector<LinkRecord> links;
    std::vector<std::string> h2s;
    std::vector<std::string> h3s;
    std::vector<MetaTag> allMeta;
    std::int64_t extScripts = 0;
    std::int64_t intScripts = 0;
    std::int64_t extStyles = 0;
    std::int64_t intStyles = 0;
    std::int64_t nofollowLinks = 0;
    bool noindex = false;
    bool nofollow = false;
};

// The names given here are the keys in the golden files, so renaming one makes those files out of
// date. Lists are marked to be written as an empty array when they hold nothing, which keeps "none
// found" visible in the JSON.
const json::Fields<ScrapeGolden>& jsonFields(json::Tag<ScrapeGolden>)
{
    using json::field;
    using G = ScrapeGolden;
    // Static because the function returns a reference, which must stay valid after the call.
    static const json::Fields<ScrapeGolden> fields{
        field<&G::row>("row"),
        field<&G::links, json::Presence::EmptyArrayWhenEmpty>("links"),
        field<&G::h2s, json::Presence::EmptyArrayWhenEmpty>("h2s"),
        field<&G::h3s, json::Presence::EmptyArrayWhenEmpty>("h3s"),
        field<&G::allMeta, json::Presence::EmptyArrayWhenEmpty>("all_meta"),
        field<&G::extScripts>("ext_scripts"),
        field<&G::intScripts>("int_scripts"),
        field<&G::extStyles>("ext_styles"),
        field<&G::intStyles>("int_styles"),
        field<&G::nofollowLinks>("nofollow_links"),
        field<&G::noindex>("noindex"),
        field<&G::nofollow>("nofollow"),
    };
    return fields;
}

namespace {

// A missing file is reported with its path but does not stop the test; the caller goes on with an
// empty text. Binary mode keeps the bytes as stored, which matters for the page that is not in
// UTF-8.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in) << path;
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

std::string fixturePath(const std::string& name)
{
    return std::string(ORV_TEST_DATA_DIR) + "/fixtures/scrape/" + name;
}

struct Scraped {
    // Stays false when the parser refuses the page. The row then holds just what scrape set up,
    // and out is empty.
    bool parsed = false;
    PageResult row;
    RobotsFlags flags;
    PageExtraction out;
};

// Plays the part of the crawler around extractPage: it fills in the row fields known before the
// body is read, parses, and extracts. The defaults describe an https page on the crawled site with
// no options and no header flags, so most tests pass nothing but markup.
Scraped scrape(std::string_view html, std::string_view url = "https://example.com/page/2",
               std::string_view base = "https://example.com", const CrawlOptions& options = {}, RobotsFlags flags = {})
{
    Scraped s;
    s.row.URL = std::string(url);
    s.row.IsHTTPS = url.starts_with("https://");
    s.flags = flags;
    // A noindex from the response header is already in the row when extraction starts, so the
    // tests can see that the page's own tags do not undo it.
    if (flags.noindex) {
        s.row.Indexed = "no";
    }
    auto page = parseURL(url);
    // The url given must parse, since the result is dereferenced below. ASSERT_TRUE cannot be used
    // here because it returns without a value.
    EXPECT_TRUE(page);
    auto doc = parseHTML(html);
    if (!doc) {
        return s;
    }
    s.parsed = true;
    // The row and the flags are changed in place while links and extras come back as the result,
    // so all three are needed to see the whole outcome. The raw html goes in next to the tree
    // because custom patterns also search the markup.
    s.out = extractPage(*doc, html, *page, base, options, s.row, s.flags);
    return s;
}

// Flattens the parts into one record for the golden files. It has to run after extraction, since
// the flags are the final ones, header and page combined.
ScrapeGolden goldenOf(const Scraped& s)
{
    ScrapeGolden g;
    g.row = s.row;
    g.links = s.out.links;
    g.h2s = s.out.extras.H2s;
    g.h3s = s.out.extras.H3s;
    g.allMeta = s.out.extras.AllMeta;
    g.extScripts = s.out.extras.ExtScripts;
    g.intScripts = s.out.extras.IntScripts;
    g.extStyles = s.out.extras.ExtStyles;
    g.intStyles = s.out.extras.IntStyles;
    g.nofollowLinks = s.out.extras.NofollowLinks;
    g.noindex = s.flags.noindex;
    g.nofollow = s.flags.nofollow;
    return g;
}

// ---------------------------------------------------------------------------
// Fixture pages against golden records

struct FixtureCase {
    // Base name of both files of a case: "typical" stands for typical.html and
    // typical.golden.json. It also names the test, so it may hold just letters, digits and
    // underscores.
    const char* page;
    const char* url;
};

class ScrapeFixture : public testing::TestWithParam<FixtureCase> {};

TEST_P(ScrapeFixture, MatchesGolden)
{
    const FixtureCase& c = GetParam();
    // The store options are switched on so that the golden rows also cover images, style sheets
    // and scripts.
    CrawlOptions options;
    options.StoreImages = true;
    options.StoreCSS = true;
    options.StoreJS = true;
    const std::string html = readFile(fixturePath(std::string(c.page) + ".html"));
    const Scraped s = scrape(html, c.url, "https://example.com", options);
    ASSERT_TRUE(s.parsed);
    auto actual = json::toIndented(goldenOf(s));
    ASSERT_TRUE(actual);
    const std::string goldenPath = fixturePath(std::string(c.page) + ".golden.json");
    // With the variable set, the golden file is written first and the comparison below then holds
    // by itself, so the new files must be read before they are kept. The temporary stream closes
    // at the end of the statement, before the file is read back.
    if (std::getenv("ORV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(goldenPath, std::ios::binary) << *actual;
    }
    EXPECT_EQ(*actual, readFile(goldenPath));
}

INSTANTIATE_TEST_SUITE_P(Pages, ScrapeFixture,
                         testing::Values(FixtureCase{"typical", "https://example.com/tools/garden"},
                                         FixtureCase{"all_tags", "https://example.com/page/2"},
                                         FixtureCase{"cp1251", "https://example.com/ru"},
                                         FixtureCase{"broken", "http://example.com/broken"}),
                         [](const testing::TestParamInfo<FixtureCase>& p) { return std::string(p.param.page); });

TEST(ScrapeFixtures, HostileDeepPageCountsAsParseFailure)
{
    EXPECT_FALSE(parseHTML(readFile(fixturePath("deep.html"))));
    // Nesting just under the limit still parses, so ordinary sloppy pages pass.
    std::string ok = "<body>";
    // Opens ten elements fewer than the limit, which leaves room for the levels the parser adds
    // itself, such as html and body.
    for (std::size_t i = 0; i + 10 < kMaxTreeDepth; ++i) {
        ok += "<span>";
    }
    EXPECT_TRUE(parseHTML(ok));
    // Sibling paragraphs and list items close each other and never nest.
    std::string flat = "<body>";
    // Makes 80,000 elements without one end tag, so the page would be refused if unclosed siblings
    // counted as nesting.
    for (int i = 0; i < 20000; ++i) {
        flat += "<p>a<li>b<a href=x>c<option>d";
    }
    EXPECT_TRUE(parseHTML(flat));
}

TEST(ScrapeFixtures, HostileShapesFailFastAndNeverRecurse)
{
    // Each of these makes the parser quadratic or its tree a million levels deep.
    for (const char* unit : {"<div>", "<b>", "<div/>", "<i><u>", "<font color=red>"}) {
        std::string page;
        // Fills one MiB with a single unit: "<b>" takes 3 bytes, which makes about 350,000 open
        // elements. The slash in "<div/>" does not close a div in HTML, so that unit nests like
        // "<div>".
        while (page.size() < 1'048'576) {
            page += unit;
        }
        EXPECT_FALSE(parseHTML(page)) << unit;
    }
}

// ---------------------------------------------------------------------------
// Edge cases of single elements

TEST(Scrape, TitlesAndDescriptionsFirstNonBlankWins)
{
    struct Case {
        const char* html;
        const char* title;
        const char* desc;
    };
    // Blank values are passed over and the first one with text wins, so of "A" and "B" the
    // description is "A". Values are trimmed and the meta name matches in either case. A title
    // inside svg labels a drawing and does not count, even when it comes first.
    const Case cases[] = {
        {"<title>One</title><title>Two</title>", "One", ""},
        {"<title> </title><title> Two </title>", "Two", ""},
        {"<title></title><title>Two</title>", "Two", ""},
        {"<meta name=description content=' '><meta name=DESCRIPTION content=' B '>", "", "B"},
        {"<meta name=description content='A'><meta name=description content='B'>", "", "A"},
        {"<body><svg><title>Icon</title></svg><title>Late</title>", "Late", ""},
    };
    for (const Case& c : cases) {
        const Scraped s = scrape(c.html);
        EXPECT_EQ(s.row.Title, c.title) << c.html;
        EXPECT_EQ(s.row.Desc, c.desc) << c.html;
    }
}

TEST(Scrape, AnchorsResolveAndCountTargetsOnce)
{
    struct Case {
        const char* page;
        const char* html;
        std::vector<std::string> internal;
        std::vector<std::string> external;
        // Counts link records, repeats included, while the target lists hold each address once:
        // the first case has two anchors to one page, so one target and two records.
        std::size_t records;
    };
    // A link to the site's host is internal whatever the scheme, as the http case shows against an
    // https base. The first base element with an href sets the starting point for relative links,
    // but a javascript one is ignored and the page's own address is used. A fragment, a script
    // link, an anchor without href and a link to an image file leave no record.
    const Case cases[] = {
        {"https://example.com/a/b", "<a href=c>1</a><a href='c'>2</a>", {"https://example.com/a/c"}, {}, 2},
        {"https://example.com/a/b", "<a href='//cdn.example.net/x'>x</a>", {}, {"https://cdn.example.net/x"}, 1},
        {"http://example.com/a/b", "<a href='//example.com/y'>y</a>", {"http://example.com/y"}, {}, 1},
        {"https://example.com/a/b", "<base href='https://other.net/'><a href=z>z</a>", {}, {"https://other.net/z"}, 1},
        {"https://example.com/a/b",
         "<base href='/c/'><a href=z>z</a><a href='/r'>r</a>",
         {"https://example.com/c/z", "https://example.com/r"},
         {},
         2},
        {"https://example.com/a/b",
         "<base href='javascript:alert(1)//'><a href=z>z</a>",
         {"https://example.com/a/z"},
         {},
         1},
        {"https://example.com/a/b",
         "<base target=_blank><base href='/ignored/'><a href=z>z</a>",
         {"https://example.com/ignored/z"},
         {},
         1},
        {"https://example.com/a/b", "<a href='#top'>t</a><a href='javascript:x()'>j</a><a>n</a>", {}, {}, 0},
        {"https://example.com/a/b", "<a href='/img/p.JPG'>pic</a>", {}, {}, 0},
    };
    for (const Case& c : cases) {
        const Scraped s = scrape(c.html, c.page);
        EXPECT_EQ(std::vector<std::string>(s.out.internalTargets.begin(), s.out.internalTargets.end()), c.internal)
            << c.html;
        EXPECT_EQ(s.out.externalTargets, c.external) << c.html;
        EXPECT_EQ(std::vector<std::string>(s.row.Outlinks.begin(), s.row.Outlinks.end()), c.internal) << c.html;
        EXPECT_EQ(std::vector<std::string>(s.row.ExternalOut.begin(), s.row.ExternalOut.end()), c.external) << c.html;
        // The row counts distinct targets, not anchors.
        EXPECT_EQ(s.row.Links, static_cast<std::int64_t>(c.internal.size() + c.external.size())) << c.html;
        EXPECT_EQ(s.out.links.size(), c.records) << c.html;
        for (const SharedText& target : s.row.Outlinks) {
            // The row's list holds the very texts of the page's link records.
            const bool shared = std::any_of(s.out.links.begin(), s.out.links.end(), [&](const LinkRecord& link) {
                // Compares addresses, not contents: equal text in a second copy would fail,
                // because the list is meant to reuse the memory of the record.
                return link.Target.data() == target.data();
            });
            EXPECT_TRUE(shared) << target;
        }
    }
    // Far more targets than the seen set first has room for, each met three
    // times far apart: each counted once, in the order first met.
    std::string html;
    std::vector<std::string> internal;
    // Repeats of one link lie 500 anchors apart, which gives 1500 records but still 500 targets. A
    // set that lost entries while growing would count some of them again.
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < 500; ++i) {
            html += "<a href='/p" + std::to_string(i) + "'>x</a>";
        }
    }
    for (int i = 0; i < 500; ++i) {
        internal.push_back("https://example.com/p" + std::to_string(i));
    }
    const Scraped s = scrape(html, "https://example.com/a/b");
    EXPECT_EQ(std::vector<std::string>(s.row.Outlinks.begin(), s.row.Outlinks.end()), internal);
    EXPECT_EQ(s.row.Links, 500);
    EXPECT_EQ(s.out.links.size(), 1500U);
}

// With the crawl's pool, pages share one handle per text; the page's own
// lists and counts come out as without it.
TEST(Scrape, PagesGivenTheCrawlsPoolShareItsHandles)
{
    ConcurrentTextPool pool;
    // The text of the first anchor is the very address that /x resolves to, so target and anchor
    // can share one handle. The second page links to the same two addresses in reverse order.
    const std::string first = "<a href='/x'>https://example.com/x</a><a href='/y'>y</a><a href='/x'>again</a>"
                              "<a href='https://other.net/'>out</a>";
    const std::string second = "<a href='/y'>y</a><a href='/x'>x</a>";
    Scraped pages[2];
    for (int i = 0; i < 2; ++i) {
        const std::string& html = i == 0 ? first : second;
        const std::string url = i == 0 ? "https://example.com/1" : "https://example.com/2";
        pages[i].row.URL = url;
        auto doc = parseHTML(html);
        auto page = parseURL(url);
        ASSERT_TRUE(doc && page);
        // Calls extractPage directly because scrape has no parameter for the pool.
        pages[i].out = extractPage(*doc, html, *page, "https://example.com", {}, pages[i].row, pages[i].flags, &pool);
    }
    const Scraped& one = pages[0];
    EXPECT_EQ(std::vector<std::string>(one.out.internalTargets.begin(), one.out.internalTargets.end()),
              (std::vector<std::string>{"https://example.com/x", "https://example.com/y"}));
    EXPECT_EQ(one.out.externalTargets, (std::vector<std::string>{"https://other.net/"}));
    // Three distinct targets, x, y and the outside link, from four anchors.
    EXPECT_EQ(one.row.Links, 3);
    ASSERT_EQ(one.out.links.size(), 4u);

    // Interning a text the pool already has returns the existing handle, so equal data pointers
    // below prove that the pages took their texts from this pool.
    const SharedText x = pool.intern("https://example.com/x");
    const SharedText y = pool.intern("https://example.com/y");
    EXPECT_EQ(one.out.links[0].Target.data(), x.data());
    EXPECT_EQ(one.out.links[0].Anchor.data(), x.data()) << "an anchor that reads as a URL is the same text";
    EXPECT_EQ(one.out.links[2].Target.data(), x.data());
    EXPECT_EQ(one.row.Outlinks[0].data(), x.data());
    const Scraped& two = pages[1];
    ASSERT_EQ(two.out.links.size(), 2u);
    EXPECT_EQ(two.out.links[0].Target.data(), y.data());
    EXPECT_EQ(two.out.links[1].Target.data(), x.data());
    // Anchor texts are shared across pages as well: both of these read "y".
    EXPECT_EQ(two.out.links[0].Anchor.data(), one.out.links[1].Anchor.data());
    EXPECT_EQ(two.row.Outlinks[1].data(), x.data());
    EXPECT_EQ(two.out.links.capacity(), two.out.links.size()) << "a page keeps no spare room";
}

// Head values a whole site repeats come out as the crawl's one handle on
// every page; a value only one page has is still that page's own text.
TEST(Scrape, HeadValuesASiteRepeatsAreTheCrawlsHandles)
{
    ConcurrentTextPool pool;
    // The spaces around "article" must be trimmed before the value is pooled, or the pages would
    // share the untrimmed text. The two scripts give a joined list of types.
    const std::string head = "<meta name='viewport' content='width=device-width, initial-scale=1'>"
                             "<meta property='og:type' content=' article '>"
                             "<script type='application/ld+json'>{\"@type\":\"Article\"}</script>"
                             "<script type='application/ld+json'>{\"@type\":\"BreadcrumbList\"}</script>";
    Scraped pages[2];
    for (int i = 0; i < 2; ++i) {
        // The second viewport on the first page is ignored because the first one wins, so both
        // pages still end up with the same handle.
        const std::string html = head + (i == 0 ? "<meta name='viewport' content='other'>" : "<p>text</p>");
        const std::string url = "https://example.com/" + std::to_string(i);
        pages[i].row.URL = url;
        auto doc = parseHTML(html);
        auto page = parseURL(url);
        ASSERT_TRUE(doc && page);
        pages[i].out = extractPage(*doc, html, *page, "https://example.com", {}, pages[i].row, pages[i].flags, &pool);
    }
    for (const Scraped& s : pages) {
        EXPECT_EQ(s.row.Viewport, "width=device-width, initial-scale=1") << s.row.URL;
        EXPECT_EQ(s.row.OGType, "article") << s.row.URL;
        EXPECT_EQ(s.row.SchemaTypes, "Article, BreadcrumbList") << s.row.URL;
    }
    // The checks above compare text, which separate copies would also pass; from here on the
    // pointers are compared.
    EXPECT_EQ(pages[0].row.Viewport.data(), pool.intern("width=device-width, initial-scale=1").data());
    EXPECT_EQ(pages[1].row.Viewport.data(), pages[0].row.Viewport.data());
    EXPECT_EQ(pages[1].row.OGType.data(), pages[0].row.OGType.data());
    EXPECT_EQ(pages[1].row.SchemaTypes.data(), pages[0].row.SchemaTypes.data());
    EXPECT_EQ(pages[0].row.SchemaTypes.data(), pool.intern("Article, BreadcrumbList").data())
        << "only the whole list is kept, not each step of it";
}

TEST(Scrape, RelFlagsAreWordsButNofollowCountIsSubstring)
{
    struct Case {
        const char* rel;
        bool nofollow;
        bool sponsored;
        bool ugc;
        std::int64_t counted;
    };
    // The flags need a whole word in any letter case, while the count takes any rel that contains
    // "nofollow". So "nofollowed" sets no flag but is counted.
    const Case cases[] = {
        {"NOFOLLOW Sponsored", true, true, false, 1},
        {"nofollowed", false, false, false, 1},
        {"ugc", false, false, true, 0},
        {" noopener\tnofollow ", true, false, false, 1},
        {"", false, false, false, 0},
    };
    for (const Case& c : cases) {
        // The second anchor has no href, so it makes no record, yet its rel still adds to the
        // count.
        const std::string html =
            std::string("<a href='/x' rel='") + c.rel + "'>x</a><a rel='" + c.rel + "'>no href</a>";
        const Scraped s = scrape(html);
        ASSERT_EQ(s.out.links.size(), 1u) << c.rel;
        const LinkRecord& r = s.out.links[0];
        EXPECT_EQ(r.Nofollow, c.nofollow) << c.rel;
        EXPECT_EQ(r.Sponsored, c.sponsored) << c.rel;
        EXPECT_EQ(r.UGC, c.ugc) << c.rel;
        // The record keeps the rel value lower-cased but otherwise as written, with its outer
        // spaces and tab.
        EXPECT_EQ(r.Rel, toLowerText(c.rel)) << c.rel;
        // Both anchors count, the one without href included.
        EXPECT_EQ(s.out.extras.NofollowLinks, 2 * c.counted) << c.rel;
    }
}

TEST(Scrape, AnchorsAroundImages)
{
    const Scraped s = scrape("<a href=/a><img alt=' Logo '></a>"
                             "<a href=/b><img></a>"
                             "<a href=/c>Text <img alt=Alt></a>"
                             "<a href=/d><span><img alt=First></span><img alt=Second></a>");
    ASSERT_EQ(s.out.links.size(), 4u);
    EXPECT_EQ(s.out.links[0].Type, "image");
    // With no text in the link, the trimmed alt of the image stands in for it.
    EXPECT_EQ(s.out.links[0].Anchor, "Logo");
    EXPECT_EQ(s.out.links[0].Text, "Logo");
    EXPECT_EQ(s.out.links[0].ImageAlt, "Logo");
    EXPECT_EQ(s.out.links[1].Type, "image");
    EXPECT_EQ(s.out.links[1].Anchor, "");
    EXPECT_EQ(s.out.links[1].ImageAlt, "");
    // Text of its own wins over the alt, which is still recorded separately.
    EXPECT_EQ(s.out.links[2].Anchor, "Text");
    EXPECT_EQ(s.out.links[2].ImageAlt, "Alt");
    // The first image in document order supplies the alt, even when it sits deeper than the
    // second.
    EXPECT_EQ(s.out.links[3].Anchor, "First");
    EXPECT_EQ(s.row.ImgCount, 5);
    // Of the five images, the one in the second link has no alt.
    EXPECT_EQ(s.row.ImgNoAlt, 1);
}

TEST(Scrape, AnchorTextClippedAtCharacterBoundary)
{
    std::string letters;
    for (int i = 0; i < 300; ++i) {
        letters += "ж";
    }
    const Scraped s = scrape("<a href=/x>" + letters + "</a><a href=/y><img alt='" + letters + "'></a>");
    ASSERT_EQ(s.out.links.size(), 2u);
    // The text is 300 letters of 2 bytes. It is cut at 240 bytes, which is 120 letters, and three
    // dots are added: 243.
    EXPECT_EQ(s.out.links[0].Anchor.size(), 243u);
    EXPECT_TRUE(s.out.links[0].Anchor.ends_with("ж..."));
    // An alt standing in for the text is bound the same way; the image alt stays whole.
    EXPECT_EQ(s.out.links[1].Anchor, s.out.links[0].Anchor);
    EXPECT_EQ(s.out.links[1].Text, s.out.links[0].Anchor);
    EXPECT_EQ(s.out.links[1].ImageAlt, letters);
}

TEST(Scrape, HreflangPairs)
{
    struct Case {
        const char* html;
        const char* hreflang;
        std::vector<std::string> recordAnchors;
    };
    // An empty href leaves the bare language in the row and makes no link record. The two
    // x-default links resolve to the same address, so the row names the pair once while both
    // records stay. An alternate link without hreflang, such as a feed, is left out. Several pairs
    // are joined with a bar in page order.
    const Case cases[] = {
        {"<link rel=alternate hreflang=en href='/en/'>", "en https://example.com/en/", {"en"}},
        {"<link rel=alternate hreflang=' de ' href=''>", "de", {}},
        {"<link rel=alternate hreflang=x-default href='//example.com/'><link rel=alternate hreflang=x-default "
         "href='https://example.com/'>",
         "x-default https://example.com/",
         {"x-default", "x-default"}},
        {"<link rel=alternate href='/feed'>", "", {}},
        {"<link rel='ALTERNATE' hreflang='pt-BR' href='https://br.example.com/'>",
         "pt-BR https://br.example.com/",
         {"pt-BR"}},
        {"<link rel=alternate hreflang=fr href='/fr'><link rel=alternate hreflang=it href='/it'>",
         "fr https://example.com/fr | it https://example.com/it",
         {"fr", "it"}},
    };
    for (const Case& c : cases) {
        const Scraped s = scrape(c.html);
        EXPECT_EQ(s.row.Hreflang, c.hreflang) << c.html;
        std::vector<std::string> anchors;
        for (const LinkRecord& r : s.out.links) {
            EXPECT_EQ(r.Type, "hreflang");
            anchors.push_back(r.Anchor);
        }
        EXPECT_EQ(anchors, c.recordAnchors) << c.html;
    }
    // A translation on another host still gets a record, marked as external.
    const Scraped external = scrape("<link rel=alternate hreflang=en href='https://example.org/en'>");
    ASSERT_EQ(external.out.links.size(), 1u);
    EXPECT_FALSE(external.out.links[0].IsInternal);
}

TEST(Scrape, RobotsMetaAddsToHeaderFlags)
{
    struct Case {
        const char* meta;    // content of meta robots; nullptr for none
        RobotsFlags header;  // what X-Robots-Tag already set
        const char* indexed; // the row's value after extraction
        bool noindex;
        bool nofollow;
    };
    // Flags only add up: "index, follow" on the page does not lift a noindex from the header, and
    // "all" leaves a header nofollow in place. "none" stands for both flags at once. Each header
    // pair reads noindex first, then nofollow.
    const Case cases[] = {
        {nullptr, {}, "yes", false, false},
        {"none", {}, "no", true, true},
        {"NOINDEX", {}, "no", true, false},
        {"index, NoFollow", {}, "yes", false, true},
        {"index, follow", {true, false}, "no", true, false},
        {nullptr, {true, true}, "no", true, true},
        {"all", {false, true}, "yes", false, true},
    };
    for (const Case& c : cases) {
        const std::string html =
            c.meta == nullptr ? std::string("<p>x") : std::string("<meta name=robots content='") + c.meta + "'>";
        const Scraped s = scrape(html, "https://example.com/page/2", "https://example.com", {}, c.header);
        EXPECT_EQ(s.row.Indexed, c.indexed) << html;
        EXPECT_EQ(s.flags.noindex, c.noindex) << html;
        EXPECT_EQ(s.flags.nofollow, c.nofollow) << html;
    }
    // A later noindex overrides an earlier index; an earlier noindex stays.
    EXPECT_EQ(scrape("<meta name=robots content=index><meta name=robots content=noindex>").row.Indexed, "no");
    EXPECT_EQ(scrape("<meta name=robots content=noindex><meta name=robots content=index>").row.Indexed, "no");
}

TEST(Scrape, ImagesAltAndMixedContent)
{
    CrawlOptions keep;
    keep.StoreImages = true;
    const char* html = "<img src='http://a.example.com/1.png' alt='one'>"
                       "<img src='/2.png' alt='   '>"
                       "<img src='/2.png'>"
                       "<img alt='no src'>"
                       "<img src='https://a.example.com/3.png' alt>";
    const Scraped secure = scrape(html, "https://example.com/p", "https://example.com", keep);
    EXPECT_EQ(secure.row.ImgCount, 5);
    // The three are the blank alt, the missing one and the alt without a value. The image without
    // src does have an alt, so it is not among them.
    EXPECT_EQ(secure.row.ImgNoAlt, 3);
    // One image is loaded over http from an https page. Relative addresses take the scheme of the
    // page and do not count.
    EXPECT_EQ(secure.row.MixedContent, 1);
    // The address used by two images is kept once, and the image without src adds nothing.
    EXPECT_EQ(secure.row.Resources, (std::vector<std::string>{"http://a.example.com/1.png", "https://example.com/2.png",
                                                              "https://a.example.com/3.png"}));
    // The same markup on an http page has no mixed content, and without the store option no
    // addresses are kept.
    const Scraped plain = scrape(html, "http://example.com/p", "http://example.com");
    EXPECT_EQ(plain.row.MixedContent, 0);
    EXPECT_TRUE(plain.row.Resources.empty());
}

TEST(Scrape, NoscriptContentIsNotPartOfThePage)
{
    // An image inside the head would normally end the head. The description and canonical link
    // after it must still be read, which shows that the noscript part is gone before it can
    // matter.
    const Scraped s = scrape("<html><head><title>T</title><noscript><img src='https://counter.example.net/c.gif'>"
                             "</noscript><meta name=description content=D><link rel=canonical href=/c></head>"
                             "<body><noscript><a href=/hidden>hidden</a> words</noscript><p>seen</p></body>");
    EXPECT_EQ(s.row.ImgCount, 0);
    EXPECT_EQ(s.row.Desc, "D");
    EXPECT_EQ(s.row.Canonical, "https://example.com/c");
    // The one word is "seen"; neither the title nor the words inside noscript count.
    EXPECT_EQ(s.row.WordCount, 1);
    EXPECT_EQ(s.row.Links, 0);
    // Markup that only looks like noscript does not cut anything.
    const Scraped quoted = scrape("<script>var s = '<noscript>';</script><div title='<noscript>'><a href=/x>x</a></div>"
                                  "<!-- <noscript> --><img src=/i.png>");
    // Both the link and the image survive, although the tag text appears in a script string, an
    // attribute and a comment in front of them.
    EXPECT_EQ(quoted.row.Links, 1);
    EXPECT_EQ(quoted.row.ImgCount, 1);
}

TEST(Scrape, StructuredDataKinds)
{
    struct Case {
        const char* json;
        const char* types;
    };
    // One type is taken from each script: the first of an array, or the first found in a graph. A
    // script with no readable type, even one that is not valid JSON, still marks the page as
    // having structured data.
    const Case cases[] = {
        {R"({"@type":"Product"})", "Product"},
        {R"({"@type" : [ "Article", "NewsArticle" ]})", "Article"},
        {R"({"@context":"https://schema.org","@graph":[{"@type":"WebSite"},{"@type":"Organization"}]})", "WebSite"},
        {R"({"name":"no type here"})", ""},
        {R"({"@type"})", ""},
        {"{\"@type\":\n  \"Event\",\"x\":1}", "Event"},
    };
    for (const Case& c : cases) {
        const Scraped s = scrape(std::string("<script type='application/ld+json'>") + c.json + "</script>");
        EXPECT_TRUE(s.row.HasSchema) << c.json;
        EXPECT_EQ(s.row.SchemaTypes, c.types) << c.json;
        // Structured data is not code, so it stays out of the count of inline scripts.
        EXPECT_EQ(s.out.extras.IntScripts, 0) << c.json;
    }
    const Scraped two = scrape("<script type='application/ld+json'>{\"@type\":\"A\"}</script>"
                               "<script type='application/ld+json'>{\"@type\":\"B\"}</script>"
                               "<script type='Application/LD+JSON'>{\"@type\":\"C\"}</script>");
    // The third script writes its type in other letter case and is treated as an ordinary inline
    // script: it adds no name here and is the one counted below.
    EXPECT_EQ(two.row.SchemaTypes, "A, B");
    EXPECT_EQ(two.out.extras.IntScripts, 1);
}

TEST(Scrape, ScriptsAndStyleSheetsCounted)
{
    const Scraped s = scrape("<script src='//cdn.example.net/a.js'></script><script src='https://cdn.example.net/b.js'>"
                             "</script><script>inline()</script><link rel=stylesheet href='http://x/a.css'>"
                             "<link rel='alternate stylesheet' href='/b.css'><style>p{}</style>");
    // Of the three scripts, the inline one and one of the two with a src make up this count.
    EXPECT_EQ(s.out.extras.IntScripts, 2);
    EXPECT_EQ(s.out.extras.ExtScripts, 1);
    EXPECT_EQ(s.out.extras.ExtStyles, 1);
    EXPECT_EQ(s.out.extras.IntStyles, 1);
    // The style sheet with the http address is the mixed item on this https page.
    EXPECT_EQ(s.row.MixedContent, 1);
}

TEST(Scrape, CharsetRules)
{
    struct Case {
        const char* html;
        const char* charset;
    };
    // The charset attribute comes out in upper case with its leading space, while the value taken
    // from a content attribute is trimmed. In the first case the earlier meta wins over the later
    // koi8-r. A content type without a charset does not block a later meta element that has one.
    const Case cases[] = {
        {"<meta charset=' utf-8'><meta http-equiv=content-type content='text/html; charset=koi8-r'>", " UTF-8"},
        {"<meta http-equiv=Content-Type content='text/html; CharSet= windows-1251 '>", "WINDOWS-1251"},
        {"<meta http-equiv=content-type content='text/html'><meta charset=latin1>", "LATIN1"},
        {"<meta charset=''>", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(scrape(c.html).row.Charset, c.charset) << c.html;
    }
    // A meta element with only a charset is no meta tag.
    EXPECT_TRUE(scrape("<meta charset=utf-8>").out.extras.AllMeta.empty());
}

TEST(Scrape, WordCountsUseUnicodeWhiteSpace)
{
    struct Case {
        const char* html;
        std::int64_t words;
        const char* snippet;
    };
    // No-break and em spaces part words like ordinary ones and become plain spaces in the snippet.
    // An element boundary also parts words, so a, b and c count as three. Scripts, styles, svg and
    // template contents are not visible text. A lone no-break space is no word at all.
    const Case cases[] = {
        {"<p>один&nbsp;два\u2003три</p>", 3, "один два три"},
        {"<p>Съешь же ещё</p><p>этих</p>", 4, "Съешь же ещё этих"},
        {"<p>a<b>b</b>c</p>", 3, "a b c"},
        {"<p>x</p><script>var a = 1;</script><style>p{}</style><svg><text>s</text></svg><template>t</template>", 1,
         "x"},
        {"<p>\u00a0</p>", 0, ""},
    };
    for (const Case& c : cases) {
        const Scraped s = scrape(c.html);
        EXPECT_EQ(s.row.WordCount, c.words) << c.html;
        EXPECT_EQ(s.row.TextSnippet, c.snippet) << c.html;
    }
    // The digest is taken of the lower-cased text, so pages that differ in letter case alone get
    // the same one.
    EXPECT_EQ(scrape("<p>Один ДВА</p>").row.TextHash, shortSHA256("один два"));
    // A long text: the snippet is the clipped whole, the digest covers every word.
    std::string words;
    for (int i = 0; i < 3000; ++i) {
        words += "<b>слово</b>\n ";
    }
    const Scraped big = scrape("<p>" + words + "</p>");
    EXPECT_EQ(big.row.WordCount, 3000);
    EXPECT_EQ(big.row.TextSnippet, clipText(visibleText(parseHTML("<p>" + words)->document()), 8000));
    // Each word takes 11 bytes with its space, so 727 words fill 7997 of the 8000 bytes. One more
    // 2-byte letter brings it to 7999, a second would not fit, and the three dots come on top.
    EXPECT_EQ(big.row.TextSnippet.size(), 7999u + 3u);
    // A page without text has no digest, rather than the digest of an empty text; otherwise all
    // blank pages would look like duplicates of one another.
    EXPECT_EQ(scrape("<p> </p>").row.TextHash, "");
}

// The one-pass summary must give what the separate helpers give: the counts of
// textStats, clipText's snippet and shortSHA256 of the collapsed form
// lower-cased.
TEST(Scrape, VisibleTextSummaryMatchesTheSeparateHelpers)
{
    std::string longMixed;
    // One round is 30 bytes, so the text comes to 21,000 bytes, well past the largest limit below.
    // It mixes characters of one to four bytes with several kinds of space.
    for (int i = 0; i < 700; ++i) {
        longMixed += "Слово\u00a0Word\t\u2003ÉTÉ\xF0\x9F\x98\x80 ";
    }
    // Some literals are split after a hex escape because a following letter such as b would be
    // read as one more hex digit.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"only white space", " \t\n\u00a0\u3000\u2028 "},
        {"ASCII", "  Hello,   WORLD.\nSecond LINE!  "},
        {"Cyrillic", "Съешь же ЕЩЁ этих мягких ФРАНЦУЗСКИХ булок. Ѐ Ђ Џ"},
        {"Cyrillic past the basic block", "Ѡѡ Ѣ Ґґ Ӂ"},
        {"mixed scripts", "Straße ÀÉÎ ΑΒΓ Привет WORLD 你好。"},
        {"outside the basic plane", "\xF0\x9F\x98\x80 \xF0\x90\x90\x80\xF0\x90\x90\xA8 𝔸"},
        {"Unicode spaces at the ends", "\u3000\u00a0\u2009Ab Cd\u205f\u0085\u1680"},
        {"invalid bytes", "A\xFF"
                          "b \xD0 \xD0\x9F\xD0 \xE2\x82 \xC3"},
        {"truncated lead before a space", "Я\xE2\x80\u00a0x \xE2\x80\t\t\x80"},
        {"lone continuation bytes", "\x80\xBF \xBFz"},
        {"a surrogate and an overlong form", "\xED\xA0\x80 \xC0\xAF \xE0\x80\xAF"},
        {"a text longer than the head and the digest buffer", longMixed},
        {"an invalid byte past a short limit", "abc def \xFF ghi"},
        {"an invalid byte within a short limit", "ab\xFF"
                                                 "cdef ghij"},
        {"a letter across the limit", "ab пр ивет"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A limit of 0 means no clipping, so this is the whole text with its white space
        // collapsed.
        const std::string collapsed = clipText(c.text, 0);
        // The small limits fall inside characters of two to four bytes and test the cut at a
        // boundary; 8000 leaves the short texts whole.
        for (std::size_t limit : {1, 3, 4, 5, 6, 8000}) {
            SCOPED_TRACE(limit);
            const VisibleTextSummary summary = summarizeVisibleText(c.text, limit);
            EXPECT_EQ(summary.snippet, clipText(c.text, static_cast<long long>(limit)));
            // The expected digest is the same for all limits, since it covers the whole text and
            // not the snippet.
            EXPECT_EQ(summary.textHash, shortSHA256(toLowerText(collapsed)));
            const TextStats stats = textStats(c.text);
            EXPECT_EQ(summary.stats.words, stats.words);
            EXPECT_EQ(summary.stats.sentences, stats.sentences);
            EXPECT_EQ(summary.stats.letters, stats.letters);
        }
    }
    // Pinned, so both forms cannot drift together.
    EXPECT_EQ(summarizeVisibleText(" Один\u00a0 ДВА ", 10).textHash, sha256Hex("один два").substr(0, 16));
}

TEST(Scrape, ReadabilityScore)
{
    struct Case {
        const char* text;
        double score;
    };
    // The score is 100 less 1.2 for each word per sentence and 5 for each letter per word. "Go.
    // Go! Go?" has one word per sentence and two letters per word, which gives 88.8. Digits are
    // words without letters, so ten of them lose just 12. An empty text scores 0, and the last
    // case shows that ё adds no letters.
    const Case cases[] = {
        {"", 0},
        {"1 2 3 4 5 6 7 8 9 10", 88},
        {"Go. Go! Go?", 100 - 1.2 * 1 - 5 * 2},
        {"Кот спит。", 100 - 1.2 * 2 - 5 * 3.5},
        {"ёЁ", 100 - 1.2 - 0},
    };
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(roughReadability(c.text), c.score) << c.text;
    }
    std::string longWord(400, 'a');
    // One word of 400 letters would come out far below zero, so the score is held at 0.
    EXPECT_EQ(roughReadability(longWord), 0);
}

TEST(Scrape, PatternMatches)
{
    struct Case {
        const char* pattern;
        const char* text;
        bool extract;
        std::vector<std::string> hits;
    };
    // A pattern that compiles is used as a regular expression and is case-sensitive unless it says
    // otherwise. One that does not, such as "(", is searched as plain text in any letter case and
    // returns the text around the hit. So "aB" finds nothing in "ab AB" while "(aB" does match.
    // Equal hits are kept once, empty matches are dropped, and with extract set the groups are
    // joined with a bar.
    const Case cases[] = {
        {"price", "Price price PRICE", false, {"price"}},
        {" (?i)price ", "Price price", false, {"Price", "price"}},
        {"(", "a ( b (", false, {"a ( b ("}}, // both windows are the same text
        {"(", "x(y) Z(", false, {"x(y) Z("}},
        {"aB", "ab AB xaby", false, {}},
        {"(aB", "(ab (AB", false, {"(ab (AB"}},
        {"sku-(\\d+)-(\\w*)", "sku-12-ab sku-7-", true, {"12 | ab", "7 |"}}, // hits are trimmed
        {"sku-(\\d+)", "sku-12 sku-12", false, {"sku-12"}},
        {"", "text", false, {}},
        {"x*", "ab", false, {}},
        {"^a", "a\na", false, {"a"}},
        {"a.b", "a\nb", false, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(collectPatternMatches(c.pattern, c.text, 20, c.extract), c.hits) << c.pattern;
    }
    // The plain-text window: 80 bytes before, 120 after, clipped to 240, never a broken character.
    const std::string before(100, 'b');
    const std::string after(150, 'c');
    // The lone bracket is no valid expression, so the plain search runs. The result is 80 + 1 +
    // 120 = 201 bytes, below the clip length.
    const auto hits = collectPatternMatches("[", before + "[" + after, 20, false);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0], std::string(80, 'b') + "[" + std::string(120, 'c'));
    std::string cyr;
    for (int i = 0; i < 60; ++i) {
        cyr += "я";
    }
    // Here the letters take 2 bytes each, so the 80 bytes in front are 40 whole letters. The
    // pattern has a capital letter and the text a small one, which also tests case folding outside
    // ASCII.
    const auto cyrHits = collectPatternMatches("(Я", cyr + "(я" + cyr, 20, false);
    ASSERT_EQ(cyrHits.size(), 1u);
    EXPECT_TRUE(isValidUtf8(cyrHits[0]));
    EXPECT_EQ(cyrHits[0].substr(0, 80), cyr.substr(0, 80));
    // Limit of matches taken.
    std::string many;
    for (int i = 0; i < 30; ++i) {
        many += "n" + std::to_string(i) + " ";
    }
    // All 30 matches differ, so it is the limit that brings the number down to 20 and not the
    // removal of repeats.
    EXPECT_EQ(collectPatternMatches("n\\d+", many, 20, false).size(), 20u);
}

TEST(Scrape, CustomSearchSeesBodyAndTexts)
{
    CrawlOptions options;
    // The pattern contains an attribute, which is found in the raw markup and not in the visible
    // text.
    options.CustomSearch = "data-id=\"\\d+\"";
    options.CustomExtract = "<h1>([^<]*)</h1>";
    const Scraped s = scrape("<title>T</title><h1>Head</h1><div data-id=\"42\">x</div>", "https://example.com/",
                             "https://example.com", options);
    EXPECT_EQ(s.row.CustomHits, std::vector<std::string>{"data-id=\"42\""});
    // Extraction keeps what the group captured, without the tags around it.
    EXPECT_EQ(s.row.CustomData, std::vector<std::string>{"Head"});
}

TEST(Scrape, LimitsOnKeptLists)
{
    std::string html;
    for (int i = 0; i < 30; ++i) {
        // Each round has four images but three different addresses, which makes 90 over the whole
        // page, more than the 80 that are kept.
        html += "<h2>H" + std::to_string(i) + "</h2><h3></h3><link rel=canonical href='/c" + std::to_string(i) +
                "'><img src='/i" + std::to_string(i) + ".png'><img src='/i" + std::to_string(i) + ".png'>" +
                "<img src='/j" + std::to_string(i) + ".png'>" + "<img src='/k" + std::to_string(i) + ".png'>";
    }
    CrawlOptions keep;
    keep.StoreImages = true;
    const Scraped s = scrape(html, "https://example.com/", "https://example.com", keep);
    // The counters go on past the limits of the lists: 30 headings are counted and 20 texts kept.
    // The empty h3 elements are counted too, but leave no text.
    EXPECT_EQ(s.row.H2Count, 30);
    EXPECT_EQ(s.row.H3Count, 30);
    EXPECT_EQ(s.out.extras.H2s.size(), 20u);
    EXPECT_TRUE(s.out.extras.H3s.empty());
    EXPECT_EQ(s.row.CanonicalLinks.size(), 10u);
    EXPECT_EQ(s.row.Canonical, "https://example.com/c0");
    // The page has no anchors; these records come from the canonical links, all 30 of them,
    // although the row lists just ten.
    EXPECT_EQ(s.out.links.size(), 30u);
    EXPECT_EQ(s.row.Resources.size(), 80u);
}

TEST(Scrape, TextHelpers)
{
    // Joins the text of all nodes without separators and includes the script, unlike the visible
    // text used for word counts.
    EXPECT_EQ(nodeText(parseHTML("<p>a<b>b</b><script>s</script>c</p>")->document()), "absc");
    EXPECT_FALSE(firstImageAlt(parseHTML("<p>x</p>")->document()).found);
    std::vector<std::string> list;
    // Fills a list of at most two: the first entry is trimmed, the second is then a repeat, the
    // third is blank, and "c" comes when the list is full.
    addLimited(list, " a ", 2);
    addLimited(list, "a", 2);
    addLimited(list, "  ", 2);
    addLimited(list, "b", 2);
    addLimited(list, "c", 2);
    EXPECT_EQ(list, (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(hasRobotsDirective("NoIndex,Follow", "noindex"));
    // A directive has to match as a whole name, so "index" does not stand for "noindex".
    EXPECT_FALSE(hasRobotsDirective("index", "noindex"));
}

} // namespace
} // namespace orv
