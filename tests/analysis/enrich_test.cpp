/*
 * Checks the enrichment of a crawl, which fills in link scores, link record statuses, redirect and
 * canonical chains and the issue tables. Small builders make rows and links with just the fields a
 * case needs, enrich() runs the plain pass on them, and rowOf and codesFor pick answers out of its
 * result. Later tests run the same work through the store and through shared link batches and
 * compare it with the plain pass or with each other. Many expectations rest on exact order and
 * exact doubles, so reordering sums or rows in the pass can fail them.
 */
#include "analysis/enrich.h"

#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace orv {
namespace {

constexpr const char* kSite = "https://ex.test";

std::string at(const std::string& path)
{
    return kSite + path;
}

// Sets only the address and status. With no content type, title or description, a 200 row built
// here is not examined for canonicals and adds no canonical rows.
PageResult page(const std::string& url, std::int64_t status = 200)
{
    PageResult row;
    row.URL = url;
    row.Status = status;
    return row;
}

// A crawled HTML page that declares itself canonical, so it adds no canonical row.
PageResult htmlPage(const std::string& url, std::int64_t status = 200)
{
    PageResult row = page(url, status);
    row.ContentType = SharedText("text/html; charset=utf-8");
    row.Canonical = url;
    return row;
}

PageResult redirectPage(const std::string& url, const std::string& to, std::int64_t status = 301)
{
    PageResult row = page(url, status);
    row.RedirectTo = SharedText(to);
    return row;
}

// Fills Type and leaves LinkType empty, so the pass has to complete it. Statuses, depths and
// NormalizedTarget stay at their defaults.
LinkRecord link(const std::string& source, const std::string& target, const std::string& type = "html")
{
    LinkRecord l;
    l.Source = SharedText(source);
    l.Target = SharedText(target);
    l.Type = SharedText(type);
    l.IsInternal = true;
    return l;
}

// Rows and links come by value and are moved on, so a caller's own vectors stay as they were and
// can be compared with the result afterwards.
EnrichResult enrich(std::vector<PageResult> rows, std::vector<LinkRecord> links = {},
                    std::vector<std::string> sitemap = {}, std::vector<PageResult> external = {})
{
    return enrichCrawlData(std::move(rows), external, std::move(links), sitemap);
}

// Returns the first row whose URL matches exactly, with no trimming or slash handling. If none
// does, it records a test failure and returns a shared empty row, so the caller's next checks
// still have something to read. The reference points into result, which must outlive it.
const PageResult& rowOf(const EnrichResult& result, const std::string& url)
{
    for (const auto& row : result.Rows) {
        if (row.URL == url) {
            return row;
        }
    }
    ADD_FAILURE() << "no row " << url;
    static const PageResult none;
    return none;
}

// Works on any issue table whose rows have URL and Issue. It keeps table order and repeats, so
// comparing its answer also checks the order in which codes were reported.
template <class Issue> std::vector<std::string> codesFor(const std::vector<Issue>& table, const std::string& url)
{
    std::vector<std::string> codes;
    for (const auto& item : table) {
        if (item.URL == url) {
            codes.push_back(item.Issue);
        }
    }
    return codes;
}

using Strings = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Link scores

TEST(LinkScores, MatchTheIterationToTheLastBit)
{
    struct Case {
        const char* name;
        Strings pages;
        std::vector<std::pair<std::string, std::string>> edges;
        std::map<std::string, double> expected;
    };
    // The figures fit score = 0.15 / pages + 0.85 × the sum, over incoming edges, of the source's
    // score divided by its edge count. For one link, A gets 0.15 / 2 = 0.075 and B gets 0.075 +
    // 0.85 × 0.075 = 0.13875. In the repeated-records case A has four edges, two of them to B, so
    // B gets 0.05 + 0.85 × 0.063492 × 2 / 4 = 0.076984.
    const std::vector<Case> cases = {
        {"one link", {"A", "B"}, {{"A", "B"}}, {{"A", 0.075}, {"B", 0.13874999999999998}}},
        {"both ways", {"A", "B"}, {{"A", "B"}, {"B", "A"}}, {{"A", 0.5}, {"B", 0.5}}},
        {"three pages",
         {"A", "B", "C"},
         {{"A", "B"}, {"A", "C"}, {"B", "C"}, {"C", "A"}},
         {{"A", 0.38780884304158325}, {"B", 0.2148039147222514}, {"C", 0.3973872422361651}}},
        {"repeated records and a self link are edges",
         {"A", "B", "C"},
         {{"A", "B"}, {"A", "B"}, {"A", "C"}, {"A", "A"}},
         {{"A", 0.06349206349227414}, {"B", 0.07698412698454829}, {"C", 0.06349206349227414}}},
        // The same graph in two row orders: the sums into D differ in the last bit.
        {"rows in list order",
         {"A", "B", "C", "D"},
         {{"A", "C"}, {"A", "D"}, {"D", "D"}, {"D", "B"}},
         {{"A", 0.0375}, {"B", 0.07699735823830037}, {"C", 0.0534375}, {"D", 0.09293485823830037}}},
        {"rows in another order",
         {"B", "C", "D", "A"},
         {{"A", "C"}, {"A", "D"}, {"D", "D"}, {"D", "B"}},
         {{"A", 0.0375}, {"B", 0.07699735823830037}, {"C", 0.0534375}, {"D", 0.09293485823830036}}},
    };
    for (const auto& c : cases) {
        std::vector<PageResult> rows;
        for (const auto& p : c.pages) {
            rows.push_back(page(p));
        }
        std::vector<LinkRecord> links;
        for (const auto& [s, t] : c.edges) {
            links.push_back(link(s, t));
        }
        const auto scores = computeLinkScores(rows, links);
        EXPECT_EQ(scores.size(), c.expected.size()) << c.name;
        const auto result = enrich(rows, links);
        for (const auto& [url, score] : c.expected) {
            // EXPECT_EQ compares doubles exactly, so adding the same terms in another order can
            // fail here. The second check shows that the full pass stores the same value on the
            // row.
            EXPECT_EQ(scores.at(url), score) << c.name << " " << url;
            EXPECT_EQ(rowOf(result, url).LinkScore, score) << c.name << " " << url;
        }
    }
}

TEST(LinkScores, OnlyFollowedInternalHtmlAndImageLinksBetweenPagesAreEdges)
{
    auto withFlag = [](LinkRecord l, auto field) {
        field(l);
        return l;
    };
    struct Case {
        const char* name;
        LinkRecord extra; // added to A -> B, which alone gives A 0.075 and B 0.13875
        bool isEdge;
    };
    // Scores match a link's target to a page by its exact URL: A/ is no edge to A, although the
    // completion of link records does find a page by its comparison key. In the blank LinkType
    // case spaces count as no value, so the hreflang in Type decides.
    const std::vector<Case> cases = {
        {"canonical", link("B", "A", "canonical"), false},
        {"hreflang", link("B", "A", "hreflang"), false},
        {"redirect", link("B", "A", "redirect"), false},
        {"nofollow", withFlag(link("B", "A"), [](LinkRecord& l) { l.Nofollow = true; }), false},
        {"not internal", withFlag(link("B", "A"), [](LinkRecord& l) { l.IsInternal = false; }), false},
        {"target not crawled", link("B", "https://ex.test/nowhere"), false},
        {"target matches only by key", link("B", "A/"), false},
        {"blank link type falls back to the type",
         withFlag(link("B", "A", "hreflang"), [](LinkRecord& l) { l.LinkType = SharedText("  "); }), false},
        {"image", link("B", "A", "image"), true},
        {"kind in capitals", link("B", "A", "HTML"), true},
        {"no kind at all", link("B", "A", ""), true},
    };
    for (const auto& c : cases) {
        const auto result = enrich({page("A"), page("B")}, {link("A", "B"), c.extra});
        // With B -> A accepted, the two pages link to each other and their scores are equal by
        // symmetry. If it is refused, the figures must be exactly those of A -> B alone.
        if (c.isEdge) {
            EXPECT_EQ(rowOf(result, "A").LinkScore, rowOf(result, "B").LinkScore) << c.name;
        }
        else {
            EXPECT_EQ(rowOf(result, "A").LinkScore, 0.075) << c.name;
            EXPECT_EQ(rowOf(result, "B").LinkScore, 0.13874999999999998) << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// Link records

TEST(LinkRecords, TakeStatusesAndDepthsOfBothEnds)
{
    PageResult home = htmlPage(at("/"));
    home.Depth = 0;
    PageResult about = htmlPage(at("/about"), 404);
    about.Depth = 2;
    PageResult shared = htmlPage(at("/shared"), 200);
    shared.Depth = 1;
    // /shared is a page with status 200 and also an external row with 410, so the result shows
    // which of the two each lookup used.
    std::vector<PageResult> external = {page("https://other.test/x", 503), page(at("/shared"), 410)};
    PageResult pointing = htmlPage(at("/p"));
    pointing.Canonical = at("/shared");

    LinkRecord typed = link(at("/"), at("/about/"));
    // With Type empty, the record's kind has to come from LinkType. The slash at the end of the
    // target must also not stop /about from being found.
    typed.Type.clear();
    typed.LinkType = SharedText("image");
    // Neither end is a page here. The target matches an external row once #frag is dropped, which
    // gives status 503; that row supplies no depth, so the 9 set below stays.
    LinkRecord stale = link("https://gone.test/", "https://other.test/x#frag");
    stale.SourceStatus = 7;
    stale.SourceDepth = 8;
    stale.TargetDepth = 9;
    stale.TargetURL = SharedText("kept");

    const auto result =
        enrich({home, about, shared, pointing},
               {typed, stale, link(at("/about"), at("/shared")), link(at("/"), "https://no.test/")}, {}, external);
    ASSERT_EQ(result.Links.size(), 4u);

    const LinkRecord& a = result.Links[0]; // target found by its comparison key
    EXPECT_EQ(a.SourceURL, at("/"));
    EXPECT_EQ(a.TargetURL, at("/about/"));
    EXPECT_EQ(a.Type, "image");
    EXPECT_EQ(a.LinkType, "image");
    EXPECT_EQ(a.NormalizedTarget, at("/about"));
    EXPECT_EQ(std::tie(a.SourceStatus, a.SourceDepth, a.TargetStatus, a.TargetDepth, a.Status),
              std::make_tuple(200, 0, 404, 2, 404));

    const LinkRecord& b = result.Links[1]; // neither end crawled: the external status, old depths kept
    EXPECT_EQ(b.TargetURL, "kept");
    EXPECT_EQ(b.NormalizedTarget, "https://other.test/x");
    EXPECT_EQ(std::tie(b.SourceStatus, b.SourceDepth, b.TargetStatus, b.TargetDepth, b.Status),
              std::make_tuple(7, 8, 503, 9, 503));

    // An internal and an external row with the same URL: the page row's own
    // status and depth for the link's target, the external status for statusOf.
    const LinkRecord& c = result.Links[2];
    EXPECT_EQ(std::tie(c.TargetStatus, c.TargetDepth), std::make_tuple(200, 1));
    EXPECT_EQ(codesFor(result.Tables.canonical, at("/p")), (Strings{"missing_self_reference", "canonical_to_non_200"}));
    EXPECT_EQ(result.Tables.canonical.back().CanonicalStatus, 410);

    // The target is neither a page nor an external row, so its status is 0. LinkType is filled
    // from Type, the reverse of record a.
    EXPECT_EQ(result.Links[3].Status, 0);
    EXPECT_EQ(result.Links[3].Type, "html");
    EXPECT_EQ(result.Links[3].LinkType, "html");
}

TEST(LinkRecords, AreCompletedWithoutInternalRows)
{
    const auto result =
        enrich({}, {link("https://a.test/", "https://b.test/"), link("https://a.test/", "https://c.test/")}, {},
               {page("https://b.test/", 200)});
    ASSERT_EQ(result.Links.size(), 2u);
    EXPECT_EQ(result.Links[0].TargetStatus, 200);
    EXPECT_EQ(result.Links[1].TargetStatus, 0);
    EXPECT_TRUE(result.Rows.empty());
    EXPECT_TRUE(result.Tables.redirect.empty());
    EXPECT_TRUE(result.Tables.sitemap.empty());
}

// Records are looked up many at a time; each must still get its own ends'
// answers, also where a batch ends short, the source changes mid-run, or a
// target repeats or is no page.
TEST(LinkRecords, LongRunsGetEachRecordsOwnAnswers)
{
    std::vector<PageResult> rows;
    for (int i = 0; i < 97; ++i) {
        // Each page has its own status, 200 to 296, so an answer taken from another page's record
        // shows up. Depths repeat every seven pages.
        PageResult row = htmlPage(at("/p" + std::to_string(i)), 200 + i);
        row.Depth = i % 7;
        rows.push_back(row);
    }
    std::vector<LinkRecord> links;
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>> expected;
    for (int i = 0; i < 301; ++i) {
        // Forty links in a row share a source, so the source changes at i = 40, 80 and so on, and
        // the last run has only 21 records.
        const int from = i / 40;
        // Since 113 is prime, the targets go through all values from 0 to 112 before one repeats
        // at i = 113. For i = 3 the target is 111, no page, so status and depth are 0; for i = 5
        // it is 185 % 113 = 72, with status 272 and depth 2.
        const int to = (i * 37) % 113; // past 96 no page has the URL
        links.push_back(link(at("/p" + std::to_string(from)), at("/p" + std::to_string(to))));
        expected.emplace_back(200 + from, from % 7, to < 97 ? 200 + to : 0, to < 97 ? to % 7 : 0);
    }
    const auto result = enrich(rows, links);
    ASSERT_EQ(result.Links.size(), links.size());
    for (std::size_t i = 0; i < links.size(); ++i) {
        const LinkRecord& l = result.Links[i];
        EXPECT_EQ(std::tie(l.SourceStatus, l.SourceDepth, l.TargetStatus, l.TargetDepth), expected[i]) << i;
        EXPECT_EQ(l.NormalizedTarget, links[i].Target) << i;
    }
}

// ---------------------------------------------------------------------------
// Redirects

TEST(Redirects, ChainsAndIssueRows)
{
    std::vector<PageResult> rows = {
        redirectPage(at("/gone"), at("/nowhere")),
        redirectPage(at("/a"), at("/b")),
        redirectPage(at("/b"), at("/a")),
        page(at("/temp"), 302),
        redirectPage("http://ex.test/p", at("/p")),
        htmlPage(at("/p")),
        redirectPage(at("/down"), "http://ex.test/plain"),
        htmlPage("http://ex.test/plain"),
        redirectPage(at("/to404"), at("/missing")),
        htmlPage(at("/missing"), 404),
        redirectPage(at("/to-noindex"), at("/hidden/")),
        htmlPage(at("/hidden")),
    };
    // back() is /hidden, the page that /to-noindex reaches through /hidden/. Appending a row to
    // the list would move this flag to another page.
    rows.back().Indexed = "no";
    rows[0].Depth = 3;
    const auto result = enrich(rows);

    struct Expected {
        std::string url;
        Strings chain;
        bool loop;
        Strings codes;
        std::int64_t finalStatus;
    };
    // A chain lists the start URL first, so a plain redirect has two entries and gets no
    // redirect_chain code; /a and /b have three because the URL that closes the loop is added
    // again. finalStatus is that of the chain's last URL: 301 for the loops, 0 for /nowhere, which
    // was never crawled. /temp has a 302 but no target, so its chain is itself alone.
    const std::vector<Expected> expected = {
        {at("/gone"), {at("/gone"), at("/nowhere")}, false, {"redirect_to_no_response"}, 0},
        {at("/a"), {at("/a"), at("/b"), at("/a")}, true, {"redirect_chain", "redirect_loop"}, 301},
        {at("/b"), {at("/b"), at("/a"), at("/b")}, true, {"redirect_chain", "redirect_loop"}, 301},
        {at("/temp"), {at("/temp")}, false, {}, 302},
        {"http://ex.test/p", {"http://ex.test/p", at("/p")}, false, {"http_to_https"}, 200},
        {at("/down"), {at("/down"), "http://ex.test/plain"}, false, {"https_to_http"}, 200},
        {at("/to404"), {at("/to404"), at("/missing")}, false, {"redirect_to_4xx_5xx"}, 404},
        {at("/to-noindex"), {at("/to-noindex"), at("/hidden/")}, false, {"redirect_to_non_indexable"}, 200},
    };
    for (const auto& e : expected) {
        const PageResult& row = rowOf(result, e.url);
        EXPECT_EQ(row.RedirectChain, e.chain) << e.url;
        EXPECT_EQ(row.RedirectLoop, e.loop) << e.url;
        EXPECT_EQ(codesFor(result.Tables.redirect, e.url), e.codes) << e.url;
        // A page with two codes has two rows, and each must carry the full chain and the page's
        // own status and depth. /temp has no rows, so the inner checks do not run for it.
        for (const auto& item : result.Tables.redirect) {
            if (item.URL == e.url) {
                EXPECT_EQ(item.Chain, e.chain);
                EXPECT_EQ(item.FinalURL, e.chain.back());
                EXPECT_EQ(item.FinalStatus, e.finalStatus) << e.url;
                EXPECT_EQ(item.Status, row.Status);
                EXPECT_EQ(item.Depth, row.Depth);
            }
        }
        // Redirect codes belong to the table only.
        EXPECT_TRUE(row.CanonicalIssues.empty() && row.HreflangIssues.empty()) << e.url;
    }
    EXPECT_EQ(result.Tables.redirect.front().Detail, "Redirect target did not return a valid HTTP response");
    EXPECT_EQ(result.Tables.redirect.front().Depth, 3);
    // A page that does not redirect keeps whatever chain it had.
    EXPECT_TRUE(rowOf(result, at("/p")).RedirectChain.empty());
}

// The pages /r0 to /r44 redirect one to the next. From /r0 the chain is cut after 40 URLs, /r0 to
// /r39, and the cut is not taken for a loop. The last URL kept is itself a crawled redirect with
// status 301, so no code about the final response joins redirect_chain.
TEST(Redirects, ChainStopsAtFortyURLs)
{
    std::vector<PageResult> rows;
    for (int i = 0; i < 45; ++i) {
        rows.push_back(redirectPage(at("/r" + std::to_string(i)), at("/r" + std::to_string(i + 1))));
    }
    const auto result = enrich(rows);
    const PageResult& first = result.Rows.front();
    ASSERT_EQ(first.RedirectChain.size(), kMaxChainLength);
    EXPECT_EQ(first.RedirectChain.back(), at("/r39"));
    EXPECT_FALSE(first.RedirectLoop);
    EXPECT_EQ(codesFor(result.Tables.redirect, at("/r0")), Strings{"redirect_chain"});
    // The last page leads to an uncrawled URL: chain of 2, no response.
    EXPECT_EQ(codesFor(result.Tables.redirect, at("/r44")), Strings{"redirect_to_no_response"});
}

TEST(Redirects, ChainFromTakesAnyNextStep)
{
    const std::map<std::string, std::string> next = {{"a", " b "}, {"b", "c"}, {"c", "b"}};
    // The map has std::string keys and no transparent comparison, so the view is turned into a
    // string for the lookup. A URL with no entry gives an empty string.
    const auto step = [&](std::string_view url) {
        const auto it = next.find(std::string(url));
        return it == next.end() ? std::string() : it->second;
    };
    // The start and each step are trimmed, so the spaces around a and b are gone from the result.
    // The walk ends as soon as a URL comes up again, and that URL is kept as the last entry, which
    // is why b stands twice.
    const URLChain loop = chainFrom("  a", step);
    EXPECT_EQ(loop.URLs, (Strings{"a", "b", "c", "b"}));
    EXPECT_TRUE(loop.Loop);
    const URLChain none = chainFrom("  ", step);
    EXPECT_TRUE(none.URLs.empty());
    EXPECT_FALSE(none.Loop);
}

// ---------------------------------------------------------------------------
// Canonicals

struct CanonicalRow {
    std::string issue;
    std::string canonicalURL;
    std::int64_t canonicalStatus;
    // Set on the rows about an off-site target, such as canonical_to_external. The
    // missing_self_reference row of the same page keeps false even when its canonical is off the
    // site.
    bool external;

    friend bool operator==(const CanonicalRow&, const CanonicalRow&) = default;
};

std::vector<CanonicalRow> canonicalRows(const EnrichResult& result, const std::string& url)
{
    std::vector<CanonicalRow> out;
    for (const auto& item : result.Tables.canonical) {
        if (item.URL == url) {
            out.push_back({item.Issue, item.CanonicalURL, item.CanonicalStatus, item.External});
        }
    }
    return out;
}

// GoogleTest finds this operator through the argument's namespace and uses it to print rows when a
// comparison fails; without it the failure would show raw bytes.
std::ostream& operator<<(std::ostream& out, const CanonicalRow& r)
{
    return out << "{" << r.issue << " " << r.canonicalURL << " " << r.canonicalStatus << " " << r.external << "}";
}

TEST(Canonicals, RowsInTheirOrder)
{
    const std::string ext = "https://other.test/page";
    const std::string extUnknown = "https://unknown.test/page";

    auto withCanonical = [](PageResult row, std::string canonical, Strings links = {}) {
        row.Canonical = std::move(canonical);
        row.CanonicalLinks = std::move(links);
        return row;
    };
    // HTML in any letter case at status 200 is enough for a page to be examined, and so is a title
    // without a content type. HTML with status 404 is not.
    PageResult bare = page(at("/bare"));
    bare.ContentType = SharedText("TEXT/HTML");
    PageResult titled = page(at("/titled"));
    titled.Title = "T";
    PageResult notFound = page(at("/nf"), 404);
    notFound.ContentType = SharedText("text/html");

    // /dir and /twice show that URLs differing only in the final slash count as one: /dir/ is a
    // self-reference, and /twice/ beside /twice is not a second canonical.
    std::vector<PageResult> rows = {
        bare,
        titled,
        notFound,
        page(at("/image.png")), // 200 without HTML, title, h1 or description: not examined
        withCanonical(htmlPage(at("/dir")), at("/dir/")),
        withCanonical(htmlPage(at("/twice")), at("/twice"), {at("/twice"), at("/twice/")}),
        withCanonical(htmlPage(at("/ext")), ext),
        withCanonical(htmlPage(at("/ext-unknown")), extUnknown),
        withCanonical(htmlPage(at("/second")), at("/second"), {at("/second"), extUnknown}),
        withCanonical(htmlPage(at("/multi")), at("/to-404"), {at("/to-404"), at("/gone"), at("/moved")}),
        htmlPage(at("/to-404"), 404),
        redirectPage(at("/moved"), at("/")),
        withCanonical(htmlPage(at("/A")), at("/B")),
        withCanonical(htmlPage(at("/B")), at("/C")),
        page(at("/C")),
        withCanonical(htmlPage(at("/L1")), at("/L2")),
        withCanonical(htmlPage(at("/L2")), at("/L1")),
    };
    // Row 12 is /A, counted from the top of the list, so a row added before it would change which
    // page is set. Its list names the same URL as Canonical, which does not count as several
    // canonicals.
    rows[12].CanonicalLinks = {at("/B")};
    const auto result = enrich(rows, {}, {}, {page(ext, 200)});

    using R = CanonicalRow;
    // /multi gets its target codes in the order no response, redirected, non-200, not in the order
    // of its links. /second lists the unknown external URL beside itself and gets only
    // canonical_to_external for it, while /ext-unknown, where that URL is the main canonical, also
    // gets canonical_to_no_response. /A passes through /B to /C and gets canonical_chain; /B
    // reaches /C in one step and does not.
    const std::vector<std::pair<std::string, std::vector<R>>> expected = {
        {at("/bare"), {{"missing_self_reference", "", 0, false}}},
        {at("/titled"), {{"missing_self_reference", "", 0, false}}},
        {at("/nf"), {}},
        {at("/image.png"), {}},
        {at("/dir"), {}},
        {at("/twice"), {}},
        {at("/ext"), {{"missing_self_reference", ext, 200, false}, {"canonical_to_external", ext, 200, true}}},
        {at("/ext-unknown"),
         {{"missing_self_reference", extUnknown, 0, false},
          {"canonical_to_no_response", extUnknown, 0, true},
          {"canonical_to_external", extUnknown, 0, true}}},
        {at("/second"),
         {{"multiple_canonicals", at("/second"), 200, false}, {"canonical_to_external", extUnknown, 0, true}}},
        {at("/multi"),
         {{"multiple_canonicals", at("/to-404"), 404, false},
          {"missing_self_reference", at("/to-404"), 404, false},
          {"canonical_to_no_response", at("/gone"), 0, false},
          {"canonical_to_redirected_url", at("/moved"), 301, false},
          {"canonical_to_non_200", at("/to-404"), 404, false}}},
        {at("/A"), {{"missing_self_reference", at("/B"), 200, false}, {"canonical_chain", at("/B"), 200, false}}},
        {at("/B"), {{"missing_self_reference", at("/C"), 200, false}}},
        {at("/C"), {}}, // 200 without HTML, title, h1 or description
        {at("/L1"),
         {{"missing_self_reference", at("/L2"), 200, false},
          {"canonical_chain", at("/L2"), 200, false},
          {"canonical_loop", at("/L2"), 200, false}}},
    };
    // Only the pages listed above are checked; rows about others, such as /L2, are not looked at.
    // The codes kept on the page itself must match its table rows in number and order.
    for (const auto& [url, rowsExpected] : expected) {
        EXPECT_EQ(canonicalRows(result, url), rowsExpected) << url;
        Strings codes;
        for (const auto& r : rowsExpected) {
            codes.push_back(r.issue);
        }
        EXPECT_EQ(rowOf(result, url).CanonicalIssues, codes) << url;
    }

    EXPECT_EQ(rowOf(result, at("/dir")).CanonicalChain, Strings{at("/dir")});
    EXPECT_EQ(rowOf(result, at("/A")).CanonicalChain, (Strings{at("/A"), at("/B"), at("/C")}));
    EXPECT_EQ(rowOf(result, at("/L1")).CanonicalChain, (Strings{at("/L1"), at("/L2"), at("/L1")}));
    EXPECT_TRUE(rowOf(result, at("/L1")).CanonicalLoop);
    for (const auto& item : result.Tables.canonical) {
        const bool chainCode = item.Issue == "canonical_chain" || item.Issue == "canonical_loop";
        // Only the chain and loop rows carry the chain; the other codes leave it empty.
        EXPECT_EQ(item.Chain.empty(), !chainCode) << item.URL << " " << item.Issue;
        if (item.Issue == "canonical_chain" && item.URL == at("/A")) {
            EXPECT_EQ(item.Chain, (Strings{at("/A"), at("/B"), at("/C")}));
        }
    }
}

// A page with no canonical starts no chain, so the chain and loop flag it came with stay as they
// are, while its list of codes is still filled.
TEST(Canonicals, RowsWithoutCanonicalKeepTheirChain)
{
    PageResult row = page(at("/x"));
    row.Title = "X";
    row.CanonicalChain = {"kept"};
    row.CanonicalLoop = true;
    const auto result = enrich({row});
    EXPECT_EQ(result.Rows[0].CanonicalChain, Strings{"kept"});
    EXPECT_TRUE(result.Rows[0].CanonicalLoop);
    EXPECT_EQ(result.Rows[0].CanonicalIssues, Strings{"missing_self_reference"});
}

TEST(Canonicals, ASelfCanonicalPageReplacesAnEarlierChainAndLoop)
{
    PageResult row = page(at("/self"));
    row.Title = "Self";
    row.Canonical = at("/self");
    row.CanonicalLinks = {at("/self")};
    // Both old values must go: the chain becomes the page's own URL alone and the loop flag false.
    // A page with no canonical would keep them.
    row.CanonicalChain = {"stale", "older"};
    row.CanonicalLoop = true;
    const auto result = enrich({row});
    EXPECT_EQ(result.Rows[0].CanonicalChain, Strings{at("/self")});
    EXPECT_FALSE(result.Rows[0].CanonicalLoop);
    EXPECT_TRUE(result.Rows[0].CanonicalIssues.empty());
}

// ---------------------------------------------------------------------------
// Hreflang

TEST(Hreflang, EntriesAndLanguageCodes)
{
    // Entries are split at each bar. The first word is the language and the last one the URL, so
    // middle is dropped from the ru entry. A tab separates words like a space does, and a blank
    // entry or one with a single word, such as fr, is left out.
    EXPECT_EQ(parseHreflangEntries(" en https://a/ | | de\thttps://b/ |fr|ru  middle  https://c/ "),
              (std::vector<hreflangEntry>{{"en", "https://a/"}, {"de", "https://b/"}, {"ru", "https://c/"}}));
    EXPECT_TRUE(parseHreflangEntries("").empty());

    // The accepted codes have two or three letters, in any case, and at most one more part after a
    // hyphen. That part may be digits, as in es-419, but one character (en-a) is too short and
    // nine (en-abcdefghi) too long. An underscore does not separate parts.
    const std::vector<std::pair<const char*, bool>> codes = {
        {"en", true},         {"EN-us", true},    {"zh-Hant", true}, {"es-419", true},
        {"deu-CH", true},     {"english", false}, {"e", false},      {"en_US", false},
        {"X-Default", false}, {"en-", false},     {"en-a", false},   {"en-abcdefghi", false},
        {"en-us-x", false},   {"", false},
    };
    for (const auto& [code, valid] : codes) {
        EXPECT_EQ(isHreflangLanguageCode(code), valid) << code;
    }
}

TEST(Hreflang, RowsPerEntryAndForTheCluster)
{
    auto withHreflang = [](PageResult row, std::string hreflang) {
        row.Hreflang = SharedText(std::move(hreflang));
        return row;
    };
    // Return tags are matched by key: /ru lists /fr/, and that counts as listing /fr. /de has no
    // hreflang at all, so /fr misses one return tag, while /de itself is not judged.
    std::vector<PageResult> rows = {
        // Complete cluster: itself twice, once as x-default.
        withHreflang(htmlPage(at("/en")), "en " + at("/en") + " | x-default " + at("/en/")),
        // Lists /ru, which lists it back, and /de, which does not.
        withHreflang(htmlPage(at("/fr")), "fr " + at("/fr") + "|ru " + at("/ru") + "|de " + at("/de")),
        withHreflang(htmlPage(at("/ru")), "ru " + at("/ru") + "|fr " + at("/fr/")),
        htmlPage(at("/de")),
        // Bad codes and bad targets; X-Default does not count as x-default.
        withHreflang(htmlPage(at("/bad")), "english " + at("/bad") + "|X-Default " + at("/bad") + "|it " +
                                               at("/nowhere") + "|es " + at("/err") + "|pt " + at("/moved")),
        htmlPage(at("/err"), 500),
        withHreflang(redirectPage(at("/moved"), at("/bad")), "pt " + at("/bad")),
    };
    const auto result = enrich(rows);

    struct Row {
        std::string issue;
        std::string hreflangURL;
        std::string lang;
        std::int64_t targetStatus;
    };
    auto rowsFor = [&](const std::string& url) {
        std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> out;
        for (const auto& item : result.Tables.hreflang) {
            if (item.URL == url) {
                out.emplace_back(item.Issue, item.HreflangURL, item.Lang, item.TargetStatus);
            }
        }
        return out;
    };
    using T = std::tuple<std::string, std::string, std::string, std::int64_t>;
    EXPECT_TRUE(rowsFor(at("/en")).empty());
    EXPECT_EQ(rowsFor(at("/fr")), (std::vector<T>{{"missing_return_tag", at("/de"), "de", 200},
                                                  {"missing_x_default", "", "x-default", 0}}));
    EXPECT_EQ(rowsFor(at("/ru")), (std::vector<T>{{"missing_x_default", "", "x-default", 0}}));
    EXPECT_TRUE(rowsFor(at("/de")).empty());
    // Rows follow the entries in turn, with the cluster's own row last. /nowhere and /err each get
    // two rows, one for the response and one for the return tag, as neither lists /bad. /moved
    // does list /bad, so it gets only the redirect row. The two entries that point at /bad itself
    // need no return tag.
    EXPECT_EQ(rowsFor(at("/bad")), (std::vector<T>{
                                       {"invalid_language", at("/bad"), "english", 200},
                                       {"invalid_language", at("/bad"), "X-Default", 200},
                                       {"hreflang_to_no_response", at("/nowhere"), "it", 0},
                                       {"missing_return_tag", at("/nowhere"), "it", 0},
                                       {"hreflang_to_non_200", at("/err"), "es", 500},
                                       {"missing_return_tag", at("/err"), "es", 500},
                                       {"hreflang_to_redirected_url", at("/moved"), "pt", 301},
                                       {"missing_x_default", "", "x-default", 0},
                                   }));
    // A page outside its own cluster: the self-reference row carries the page.
    EXPECT_EQ(rowsFor(at("/moved")), (std::vector<T>{{"missing_self_reference", at("/moved"), "", 301},
                                                     {"missing_x_default", "", "x-default", 0}}));
    EXPECT_EQ(rowOf(result, at("/fr")).HreflangIssues, (Strings{"missing_return_tag", "missing_x_default"}));
}

// ---------------------------------------------------------------------------
// Sitemap

TEST(Sitemap, ListChecksAndCrawledPagesMissingFromIt)
{
    PageResult noindex = htmlPage(at("/noindex"));
    noindex.Indexed = "no";
    PageResult elsewhere = htmlPage(at("/copy"));
    elsewhere.Canonical = at("/orig");
    // This row is among the crawled pages but marked external. The sitemap lacks it, yet it gets
    // no crawled_url_not_in_sitemap row.
    PageResult externalFlag = htmlPage(at("/flagged"));
    externalFlag.IsExternal = true;
    std::vector<PageResult> rows = {
        htmlPage(at("/")),
        htmlPage(at("/dup")),
        htmlPage(at("/err"), 404),
        page(at("/silent"), 0),
        redirectPage(at("/moved"), at("/")),
        noindex,
        elsewhere,
        htmlPage(at("/unlisted")),
        externalFlag,
        page(at("/silent-unlisted"), 0),
    };
    // /dup appears three times, once with a final slash, and all count as one URL, which yields a
    // single duplicate row. The blank entry is skipped and / passes every check, so neither leaves
    // a row. /absent was not crawled but takes its 410 from the external rows.
    const Strings sitemap = {at("/dup"),  " ",           at("/"),      at("/dup/"),
                             at("/err"),  at("/silent"), at("/moved"), at("/noindex"),
                             at("/copy"), at("/dup"),    at("/absent")};
    const auto result = enrich(rows, {}, sitemap, {page(at("/absent"), 410)});

    using T = std::tuple<std::string, std::string, std::int64_t, bool, bool>;
    std::vector<T> got;
    for (const auto& item : result.Tables.sitemap) {
        got.emplace_back(item.URL, item.Issue, item.Status, item.InCrawl, item.InSitemap);
    }
    // Rows for list entries come first, in sitemap order, and crawled pages missing from the
    // sitemap follow. /silent-unlisted is not among them, because a page with status 0 is not
    // reported as missing.
    const std::vector<T> expected = {
        {at("/dup"), "duplicate_sitemap_url", 200, true, true},
        {at("/err"), "sitemap_url_non_200", 404, true, true},
        {at("/silent"), "sitemap_url_no_response", 0, true, true},
        {at("/moved"), "sitemap_url_redirects", 301, true, true},
        {at("/noindex"), "sitemap_url_non_indexable", 200, true, true},
        {at("/copy"), "sitemap_url_canonicalizes_elsewhere", 200, true, true},
        {at("/absent"), "sitemap_url_not_crawled", 410, false, true},
        {at("/unlisted"), "crawled_url_not_in_sitemap", 200, true, false},
    };
    EXPECT_EQ(got, expected);

    EXPECT_EQ(rowOf(result, at("/err")).SitemapIssues, Strings{"sitemap_url_non_200"});
    // The duplicate code is in the table only: /dup has no code on its own row, though it is
    // marked as being in the sitemap.
    EXPECT_TRUE(rowOf(result, at("/dup")).SitemapIssues.empty());
    EXPECT_TRUE(rowOf(result, at("/dup")).InSitemap);
    EXPECT_TRUE(rowOf(result, at("/moved")).InSitemap);
    EXPECT_FALSE(rowOf(result, at("/unlisted")).InSitemap);
}

TEST(Sitemap, RepeatedURLsAndAnEmptyList)
{
    // Three times, not crawled: one duplicate row at the first place, and each
    // occurrence is its own not-crawled row.
    const auto repeated = enrich({}, {}, {at("/x"), at("/x"), at("/x")});
    Strings codes;
    for (const auto& item : repeated.Tables.sitemap) {
        codes.push_back(item.Issue);
    }
    EXPECT_EQ(codes, (Strings{"duplicate_sitemap_url", "sitemap_url_not_crawled", "sitemap_url_not_crawled",
                              "sitemap_url_not_crawled"}));

    PageResult flagged = htmlPage(at("/b"));
    flagged.InSitemap = true; // flagged earlier: stays flagged
    // With an empty list, pages that answered are still reported as missing from the sitemap. /b
    // is reported in spite of its flag, so the check goes by the list and not by InSitemap.
    const auto empty = enrich({htmlPage(at("/a")), flagged, page(at("/c"), 0)});
    EXPECT_EQ(codesFor(empty.Tables.sitemap, at("/a")), Strings{"crawled_url_not_in_sitemap"});
    EXPECT_EQ(codesFor(empty.Tables.sitemap, at("/b")), Strings{"crawled_url_not_in_sitemap"});
    EXPECT_TRUE(codesFor(empty.Tables.sitemap, at("/c")).empty());
    EXPECT_TRUE(rowOf(empty, at("/b")).InSitemap);
}

// A table can hold a row for every page: rows that report alike hold one text
// for their code and sentence, not a copy each.
TEST(IssueTables, RowsThatReportAlikeShareTheirCodeAndSentence)
{
    std::vector<PageResult> pages;
    for (const char* path : {"/a", "/b", "/c"}) {
        PageResult row = page(at(path));
        row.ContentType = SharedText("text/html"); // and no canonical
        pages.push_back(std::move(row));
    }
    const auto result = enrich(pages);
    // Compares the addresses of the texts, not their contents, so separate but equal copies would
    // fail. A failed ASSERT_EQ leaves only this lambda, not the whole test.
    const auto expectShared = [](const auto& table, std::size_t rows) {
        ASSERT_EQ(table.size(), rows);
        for (const auto& item : table) {
            EXPECT_EQ(&item.Issue.str(), &table.front().Issue.str()) << item.URL;
            EXPECT_EQ(&item.Detail.str(), &table.front().Detail.str()) << item.URL;
        }
    };
    expectShared(result.Tables.canonical, 3); // missing_self_reference
    expectShared(result.Tables.sitemap, 3);   // crawled_url_not_in_sitemap
    EXPECT_EQ(result.Tables.canonical.front().Detail, "Page does not declare a self-referencing canonical");
}

// ---------------------------------------------------------------------------
// The whole pass

// One audit with something for every table.
std::vector<PageResult> mixedAudit()
{
    // /a and /b redirect to each other, which gives redirect rows. /de, named below, is never
    // crawled, so the home page gets hreflang rows, and its two canonical links give a canonical
    // row. /plain has no content type and is examined for its canonical only because of the title
    // set below.
    std::vector<PageResult> rows = {htmlPage(at("/")), redirectPage(at("/a"), at("/b")),
                                    redirectPage(at("/b"), at("/a")), page(at("/plain"))};
    rows[0].Hreflang = SharedText("en " + at("/") + "|de " + at("/de"));
    rows[0].CanonicalLinks = {at("/"), at("/other")};
    rows[3].Title = "Plain";
    return rows;
}

TEST(Enrichment, RunningTwiceGivesTheSameResult)
{
    const std::vector<LinkRecord> links = {link(at("/"), at("/plain")), link(at("/plain"), at("/")),
                                           link(at("/"), at("/a"))};
    const Strings sitemap = {at("/"), at("/"), at("/a"), at("/missing")};
    const std::vector<PageResult> external = {page("https://else.test/", 200)};
    const auto once = enrich(mixedAudit(), links, sitemap, external);
    // Two empty tables would also be equal, so each must hold something for the comparisons at the
    // end to mean anything.
    ASSERT_FALSE(once.Tables.redirect.empty());
    ASSERT_FALSE(once.Tables.canonical.empty());
    ASSERT_FALSE(once.Tables.hreflang.empty());
    ASSERT_FALSE(once.Tables.sitemap.empty());
    // Code lists filled by the first run must not pile up in the second.
    ASSERT_FALSE(rowOf(once, at("/")).CanonicalIssues.empty());
    ASSERT_FALSE(rowOf(once, at("/")).HreflangIssues.empty());
    ASSERT_FALSE(rowOf(once, at("/a")).SitemapIssues.empty());

    const auto twice = enrich(once.Rows, once.Links, sitemap, external);
    EXPECT_EQ(twice.Rows, once.Rows);
    EXPECT_EQ(twice.Links, once.Links);
    EXPECT_EQ(twice.Tables.redirect, once.Tables.redirect);
    EXPECT_EQ(twice.Tables.canonical, once.Tables.canonical);
    EXPECT_EQ(twice.Tables.hreflang, once.Tables.hreflang);
    EXPECT_EQ(twice.Tables.sitemap, once.Tables.sitemap);
}

TEST(Enrichment, EnrichAuditStoresEveryResult)
{
    AppState state;
    for (auto& row : mixedAudit()) {
        if (row.URL == at("/plain")) {
            row.ContentType = SharedText("text/html"); // a page, so its title can be shared
        }
        state.addInternal(std::move(row));
    }
    // It shares the title of /plain. TitleDupes counts pages, not groups of pages, so the two
    // together give 2.
    PageResult dupe = page(at("/plain-2"));
    dupe.ContentType = SharedText("text/html");
    dupe.Title = "Plain";
    state.addInternal(dupe);
    state.addExternal(page("https://else.test/", 404));
    state.addLinks({link(at("/"), at("/plain")), link(at("/plain"), "https://else.test/")});
    state.write([](AuditData& d) {
        d.params.UseSitemap = true; // the crawl read its sitemap
        d.report.SitemapURLs = {at("/")};
        // If the pass added to the stored tables instead of replacing them, this blank row would
        // survive and the comparison of the redirect tables would fail.
        d.redirectIssues = {RedirectIssue{}}; // a table of an earlier run
    });
    state.inlinks().Add(at("/"), at("/plain"));

    const EnrichedAudit audit = enrichAudit(state, state.snapInternal());

    // The expected tables are computed from rows and links the store has already enriched. That
    // works only because a second pass over its own output gives the same result.
    const auto expected =
        enrichCrawlData(state.snapInternal(), state.snapExternal(), state.snapLinks(), Strings{at("/")});
    ASSERT_EQ(audit.Rows.size(), 5u);
    EXPECT_EQ(copyRows(audit.Rows), state.snapInternal());
    EXPECT_EQ(audit.Rows[3]->Inlinks, 1);
    EXPECT_EQ(audit.External.size(), 1u);
    EXPECT_EQ(audit.TitleDupes, 2u);
    EXPECT_EQ(audit.DescDupes, 0u);

    const auto links = state.snapLinks();
    ASSERT_EQ(links.size(), 2u);
    EXPECT_EQ(links[1].TargetStatus, 404);
    const IssueTables tables = state.snapIssueTables();
    EXPECT_EQ(tables.redirect, expected.Tables.redirect);
    EXPECT_EQ(codesFor(tables.redirect, at("/a")), (Strings{"redirect_chain", "redirect_loop"}));
    EXPECT_EQ(tables.canonical, expected.Tables.canonical);
    EXPECT_EQ(tables.hreflang, expected.Tables.hreflang);
    EXPECT_EQ(tables.sitemap, expected.Tables.sitemap);
    EXPECT_FALSE(tables.sitemap.empty());
    EXPECT_EQ(state.read([](const AuditData& d) { return d.titleDupes.size(); }), 2u);

    // Settings that read no sitemap judge no page against one.
    for (const bool listMode : {false, true}) {
        state.write([&](AuditData& d) {
            // In the second round UseSitemap is on as well, and the table still has to be empty:
            // list mode overrides the sitemap setting.
            d.params.UseSitemap = listMode;
            d.params.ListMode = listMode;
        });
        (void)enrichAudit(state, state.snapInternal());
        EXPECT_TRUE(state.snapIssueTables().sitemap.empty()) << listMode;
        for (const PageResult& row : state.snapInternal()) {
            EXPECT_TRUE(row.SitemapIssues.empty()) << row.URL;
        }
    }
}

// Records in several batches, one page's links split across a batch boundary,
// with fields the completion must keep or fill.
std::vector<std::vector<LinkRecord>> linkBatches()
{
    LinkRecord shown = link(at("/"), at("/plain"), "");
    shown.LinkType = SharedText("image");
    shown.TargetURL = SharedText("shown");
    LinkRecord uncrawled = link("https://else.test/x", at("/"));
    uncrawled.SourceStatus = 7; // the source is no crawled page: kept
    uncrawled.SourceDepth = 3;
    LinkRecord gone = link(at("/plain"), at("/gone"));
    gone.TargetDepth = 5; // the target is no crawled page: kept
    gone.NormalizedTarget = SharedText("stale");
    // Seven records in batches of two, two, one and two; the home page's three links lie in the
    // first two batches. Laid end to end they have the indexes 0 to 6 that the checks on the plain
    // result use, where 4 is uncrawled and 5 is gone.
    return {{link(at("/"), at("/a")), shown},
            {link(at("/"), at("/plain/")), link(at("/plain"), at("/"))},
            {uncrawled},
            {gone, link(at("/plain"), "https://else.test/", "")}};
}

TEST(Enrichment, SharedBatchesCompletedGiveTheRecordsOfThePlainPass)
{
    const std::vector<PageResult> external = {page("https://else.test/", 404)};
    const Strings sitemap = {at("/")};
    std::vector<LinkRecord> flat;
    LinkList shared;
    for (auto& batch : linkBatches()) {
        // The copy for the plain pass has to be taken first, because the next line moves the batch
        // away.
        flat.insert(flat.end(), batch.begin(), batch.end());
        shared.append(std::move(batch));
    }
    const auto plain = enrich(mixedAudit(), flat, sitemap, external);

    // The answers for the links come back apart from the batches, in result.Links, and complete()
    // below puts them into the shared list.
    LinkEnrichment result =
        enrichSharedLinks(mixedAudit(), shareRows(std::vector<PageResult>(external)), shared, sitemap);
    const LinkApplyStats stats = shared.complete(result.Links);
    // No snapshot of this list is held in the test, and all four batches are completed in place.
    EXPECT_EQ(stats.inPlace, 4u);
    EXPECT_EQ(shared.copy(), plain.Links);
    EXPECT_EQ(result.Rows, plain.Rows); // scores to the last bit
    EXPECT_EQ(result.Tables.redirect, plain.Tables.redirect);
    EXPECT_EQ(result.Tables.canonical, plain.Tables.canonical);
    EXPECT_EQ(result.Tables.hreflang, plain.Tables.hreflang);
    EXPECT_EQ(result.Tables.sitemap, plain.Tables.sitemap);
    const auto& links = plain.Links;
    EXPECT_EQ(links[2].NormalizedTarget, links[1].NormalizedTarget);
    EXPECT_EQ(std::tie(links[4].SourceStatus, links[4].SourceDepth), std::make_tuple(7, 3));
    EXPECT_EQ(links[5].TargetDepth, 5);
    EXPECT_EQ(links[6].TargetStatus, 404);
}

TEST(Enrichment, EnrichAuditLeavesAReadersSnapshotAsItWas)
{
    AppState state;
    for (auto& row : mixedAudit()) {
        state.addInternal(std::move(row));
    }
    for (auto& batch : linkBatches()) {
        state.addLinks(std::move(batch));
    }
    const std::vector<LinkRecord> before = state.snapLinks();
    // A copy of the list taken under the lock and held across the pass, as a running reader would
    // have it. The pass must leave the records it reaches unchanged and still store completed
    // ones.
    const LinkList reader = state.read([](const AuditData& d) { return d.links; });

    (void)enrichAudit(state, state.snapInternal());

    EXPECT_EQ(reader.copy(), before);
    const auto expected = enrichCrawlData(state.snapInternal(), state.snapExternal(), before, Strings{});
    EXPECT_EQ(state.snapLinks(), expected.Links);
    // Had the pass changed no record at all, the check on the reader's list would pass without
    // proving anything.
    EXPECT_NE(state.snapLinks(), before);
}

// An audit of `pages` pages with what each enrichment step looks at: redirects
// (chains and a loop), canonical links within the site and off it, hreflang
// clusters, titles and descriptions that repeat, error pages, a sitemap that
// lists most pages, some twice, and URLs no crawl met, and `perPage` links a
// page in one batch each.
struct StoredAudit {
    std::vector<PageResult> rows;
    std::vector<PageResult> external;
    std::vector<std::vector<LinkRecord>> links;
    Strings sitemap;
};

StoredAudit storedAudit(int pages, int perPage)
{
    const auto url = [](int i) { return at("/p" + std::to_string(i)); };
    StoredAudit audit;
    for (int i = 0; i < pages; ++i) {
        // Page 5 redirects to page 12. In the audit of 9000 pages, page 8998 wraps round to page
        // 5, which makes the chain 8998, 5, 12. In the audit of 40, page 39 is divisible by three
        // and leads to /p40, which has no row.
        PageResult row = i % 17 == 5 ? redirectPage(url(i), url(i % 3 == 0 ? i + 1 : (i + 7) % pages))
                                     : htmlPage(url(i), i % 23 == 4 ? 404 : 200);
        if (i % 31 == 2) {
            row.Canonical = url((i + 1) % pages);
        }
        // This comes after the block above and wins where both apply: page 467 is 2 modulo 31 and
        // 3 modulo 29, and ends with the external canonical. Listing the page itself as well gives
        // it two different canonicals.
        if (i % 29 == 3) {
            row.Canonical = "https://else.test/c" + std::to_string(i);
            row.CanonicalLinks = {row.Canonical, url(i)};
        }
        // Page 6 lists itself, page 19 and page 0. Page 19 has a cluster too, but it lists 19, 32
        // and 0, so page 6 gets no return tag from it.
        if (i % 13 == 6) {
            row.Hreflang = SharedText("en " + url(i) + "|de " + url((i + 13) % pages) + "|x-default " + url(0));
        }
        // With 40 pages all titles differ; with 9000 each title comes up 92 or 93 times. Repeated
        // titles therefore occur only in the large audit.
        row.Title = "Title " + std::to_string(i % 97);
        row.Desc = i % 3 == 0 ? "" : "Desc " + std::to_string(i % 1009);
        row.Indexed = i % 19 == 0 ? "no" : "yes";
        row.Depth = i % 9;
        audit.rows.push_back(std::move(row));
        std::vector<LinkRecord> batch;
        for (int k = 0; k < perPage; ++k) {
            // For 40 pages the modulus is 44, so the targets 40 to 43 name no page.
            const int to = (i * 7 + k * 131 + 1) % (pages + pages / 10); // a tenth of the targets no row
            batch.push_back(link(url(i), url(to), k % 5 == 0 ? "image" : "html"));
            // With four or eight links a page, this marks just the fourth one, k = 3.
            batch.back().Nofollow = k % 11 == 3;
        }
        batch.push_back(link(url(i), "https://else.test/e" + std::to_string(i % 40), ""));
        batch.back().IsInternal = false;
        audit.links.push_back(std::move(batch));
        if (i % 4 != 1) {
            audit.sitemap.push_back(url(i));
        }
        // A multiple of 50 is never 1 modulo 4, so the page was already listed just above, and
        // this second entry makes it a duplicate. The other URL is in the sitemap only and was
        // never crawled.
        if (i % 50 == 0) {
            audit.sitemap.push_back(url(i));
            audit.sitemap.push_back(at("/listed-only-" + std::to_string(i)));
        }
    }
    for (int e = 0; e < 40; ++e) {
        audit.external.push_back(page("https://else.test/e" + std::to_string(e), e % 7 == 0 ? 500 : 200));
    }
    return audit;
}

// Reads the audit without changing it, so two stores filled from the same one start out equal. The
// inlink index is filled by hand here, one entry for each link record, next to addLinks.
void storeAudit(AppState& state, const StoredAudit& audit)
{
    state.replaceInternalRows(audit.rows);
    for (const PageResult& row : audit.external) {
        state.addExternal(row);
    }
    for (const auto& batch : audit.links) {
        state.addLinks(batch);
        for (const LinkRecord& l : batch) {
            state.inlinks().Add(l.Source, l.Target);
        }
    }
    state.write([&](AuditData& d) {
        d.params.UseSitemap = true;
        d.report.SitemapURLs = audit.sitemap;
        d.report.SiteURL = kSite;
    });
}

// The store's rows enriched where they lie end as enrichAudit leaves a copy of
// them stored: every row to the last bit of its score, every link record, the
// issue tables and the lists derived from the rows. A small audit, and one of
// many blocks of rows and of link records; a reader's snapshot taken before
// keeps what it saw, and only the rows it holds are copied.
TEST(Enrichment, StoredRowsEnrichedWhereTheyLieEndAsEnrichAuditLeavesThem)
{
    for (const auto& [pages, perPage] : {std::pair{40, 4}, std::pair{9000, 8}}) {
        SCOPED_TRACE(pages);
        const StoredAudit audit = storedAudit(pages, perPage);
        // This store is the yardstick: enrichAudit works on a copy of its rows and stores the
        // result, and the store enriched in place has to end the same.
        AppState copied;
        storeAudit(copied, audit);
        (void)enrichAudit(copied, copied.snapInternal());

        AppState inPlace;
        storeAudit(inPlace, audit);
        // Holds the first three rows across the pass as shared rows. The deep copy below keeps
        // their values, so a write to a held row would show as a difference.
        const PageRows readerRows =
            inPlace.read([](const AuditData& d) { return PageRows(d.internal.begin(), d.internal.begin() + 3); });
        const std::vector<PageResult> readerSaw = copyRows(readerRows);
        const std::vector<LinkRecord> linksBefore = inPlace.snapLinks();
        const LinkList readerLinks = inPlace.read([](const AuditData& d) { return d.links; });
        // Keeps plain pointers to note where each row lies. Holding PageRow values instead would
        // make this vector a second holder of every row, and the pass would then have to copy them
        // all.
        const std::vector<const PageResult*> before = inPlace.read([](const AuditData& d) {
            std::vector<const PageResult*> rows;
            for (const PageRow& row : d.internal) {
                rows.push_back(row.get());
            }
            return rows;
        });

        const EnrichedAudit enriched = enrichStoredAudit(inPlace);

        EXPECT_EQ(inPlace.snapInternal(), copied.snapInternal());
        EXPECT_EQ(inPlace.snapLinks(), copied.snapLinks());
        const IssueTables got = inPlace.snapIssueTables();
        const IssueTables want = copied.snapIssueTables();
        EXPECT_EQ(got.redirect, want.redirect);
        EXPECT_EQ(got.canonical, want.canonical);
        EXPECT_EQ(got.hreflang, want.hreflang);
        EXPECT_EQ(got.sitemap, want.sitemap);
        // Both stores could agree on empty tables, so these checks make sure there was something
        // to compare.
        EXPECT_FALSE(got.redirect.empty());
        EXPECT_FALSE(got.canonical.empty());
        EXPECT_FALSE(got.hreflang.empty());
        EXPECT_FALSE(got.sitemap.empty());
        const FullSnapshot gotLists = inPlace.fullSnapshot();
        const FullSnapshot wantLists = copied.fullSnapshot();
        EXPECT_EQ(gotLists.errors, wantLists.errors);
        EXPECT_EQ(gotLists.titleDupes, wantLists.titleDupes);
        EXPECT_EQ(gotLists.descDupes, wantLists.descDupes);
        EXPECT_EQ(enriched.TitleDupes, wantLists.titleDupes.size());
        inPlace.read([&](const AuditData& d) {
            EXPECT_EQ(d.report.Rows, d.internal);
            EXPECT_EQ(enriched.Rows, d.internal);
            for (std::size_t i = 0; i < d.internal.size(); ++i) {
                // The first three rows must have a new address, because the reader still holds the
                // old ones. From the fourth on, the address must be the same, which shows that the
                // row was changed where it lay.
                EXPECT_EQ(d.internal[i].get() != before[i], i < 3) << i;
            }
        });

        EXPECT_EQ(copyRows(readerRows), readerSaw);
        EXPECT_EQ(readerLinks.copy(), linksBefore);
    }
}

TEST(UniqueStrings, TrimsDropsRepeatsAndSorts)
{
    // Both spellings of b are trimmed to one entry, and the empty string is dropped. Sorting goes
    // by character code, so the capital B comes before a.
    EXPECT_EQ(uniqueStrings({" b", "a", "b ", "", "a", "\tB\n"}), (Strings{"B", "a", "b"}));
    EXPECT_TRUE(uniqueStrings({}).empty());
}

} // namespace
} // namespace orv
