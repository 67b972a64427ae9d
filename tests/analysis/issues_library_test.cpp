/*
 * Checks how page rows, a site record and four issue tables become one sorted list of issue
 * records. Many tests start from cleanSite and cleanPage, change what the case is about, pass the
 * result to buildIssuesLibrary and compare the whole set of codes, so a rule that fires too often
 * fails just like one that stays silent. The last test and part of the sitemap one go through
 * AppState and rebuildIssuesFromState, where the inputs must be stored before the rebuild. One
 * test compares with a golden file, which it can also rewrite.
 */
#include "analysis/issues_library.h"

#include "core/json.h"
#include "core/text.h"
#include "store/audit_store.h"
#include "tests/support/record_builders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace orv {
namespace {

using json::field;
using json::Presence;

std::string fixturePath(const std::string& name)
{
    return std::string(ORV_TEST_DATA_DIR) + "/fixtures/" + name;
}

// Reads in binary so that the golden comparison sees the bytes as they are on disk, with no
// line-end conversion. A file that cannot be opened gives an empty string and no error, so the
// failure appears in the caller's check.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The inputs of one audit as the fixture file holds them.
struct AuditFixture {
    SiteInfo site;
    std::vector<PageResult> rows;
    std::vector<RedirectIssue> redirect;
    std::vector<CanonicalIssue> canonical;
    std::vector<HreflangIssue> hreflang;
    std::vector<SitemapIssue> sitemap;

    // Copies the lists as they stand at the moment of the call. A caller that reorders a list
    // afterwards has to call this again to see the change, as the golden test does. The order
    // inside the braces decides which table each list becomes.
    IssueTables tables() const { return IssueTables{redirect, canonical, hreflang, sitemap}; }
};

// Ties the keys of the fixture file to the members of AuditFixture. The table is built on the
// first call and kept for the whole run, because a reference to it is returned. A new input list
// needs a line here as well as a member, or the decoder will not know its key.
const json::Fields<AuditFixture>& jsonFields(json::Tag<AuditFixture>)
{
    using F = AuditFixture;
    static const json::Fields<AuditFixture> fields{
        field<&F::site>("site_info"),
        field<&F::rows, Presence::NullWhenEmpty>("rows"),
        field<&F::redirect, Presence::NullWhenEmpty>("redirect_issues"),
        field<&F::canonical, Presence::NullWhenEmpty>("canonical_issues"),
        field<&F::hreflang, Presence::NullWhenEmpty>("hreflang_issues"),
        field<&F::sitemap, Presence::NullWhenEmpty>("sitemap_issues"),
    };
    return fields;
}

// A site record that raises no site-level code.
SiteInfo cleanSite()
{
    SiteInfo site;
    site.BaseURL = "https://ex.com";
    site.RobotsExists = true;
    site.SitemapExists = true;
    // Any count above zero will do. With 0 the "sitemap" code is raised even though SitemapExists
    // is true.
    site.SitemapCount = 3;
    return site;
}

// A page that raises no code of its own.
PageResult cleanPage(const std::string& path)
{
    // The path goes into the URL, title and description, so pages made with different paths do not
    // group as duplicates of each other.
    PageResult row = test::withURL<PageResult>("https://ex.com" + path);
    row.Status = 200;
    row.ContentType = SharedText("text/html; charset=utf-8");
    row.Title = "Page " + path;
    row.Desc = "About " + path;
    // Equal to the title, which keeps title_h1_mismatch quiet. A test that changes the title to
    // something unrelated has to change the H1 too, or expect that code.
    row.H1 = "Page " + path;
    // Above both word limits: 250, where low_word_count stops, and 180, where boilerplate_heavy
    // stops.
    row.WordCount = 400;
    row.IsHTTPS = true;
    // An HTTPS page at status 200 needs both headers filled, or it raises missing_hsts and
    // missing_csp.
    row.HSTS = SharedText("max-age=31536000");
    row.CSP = SharedText("default-src 'self'");
    return row;
}

// Keeps the library's own order, so the sorting tests can compare the result as a list. codeSet is
// the variant for tests where order does not matter.
std::vector<std::string> codesOf(const std::vector<IssueRecord>& library)
{
    std::vector<std::string> codes;
    for (const IssueRecord& record : library) {
        codes.push_back(record.Code);
    }
    return codes;
}

// Returns a pointer into the vector passed in, so it is valid as long as that vector lives and is
// not changed; do not call it on a temporary and keep the result. A code that is absent gives
// null, which callers check before reading the record.
const IssueRecord* findCode(const std::vector<IssueRecord>& library, const std::string& code)
{
    const auto it = std::find_if(library.begin(), library.end(), [&](const IssueRecord& r) { return r.Code == code; });
    return it == library.end() ? nullptr : &*it;
}

// Turning the list into a set drops both order and repeats. A code listed twice would go unnoticed
// here, which is why the golden test also compares sizes.
std::set<std::string> codeSet(const std::vector<IssueRecord>& library)
{
    const std::vector<std::string> codes = codesOf(library);
    return {codes.begin(), codes.end()};
}

// ---------------------------------------------------------------------------
// The whole library over an audit that raises every code once

TEST(IssuesLibrary, FixtureAuditGivesTheGoldenLibrary)
{
    AuditFixture audit;
    // Stops the test when the fixture cannot be decoded, since everything below would otherwise
    // judge an audit that was not fully read.
    ASSERT_TRUE(json::decodeStrict(readFile(fixturePath("issues_audit.json")), audit));
    const std::vector<IssueRecord> library = buildIssuesLibrary(audit.rows, audit.site, audit.tables());

    // Every named code, and every table code under its table's prefix.
    const std::set<std::string> expected{
        "robots", "sitemap", "no_response", "http_4xx_5xx", "redirects", "missing_title", "missing_description",
        "thin_content", "low_word_count", "title_h1_mismatch", "boilerplate_heavy", "missing_alt", "http_url",
        "missing_hsts", "missing_csp", "mixed_content", "insecure_forms", "duplicate_title", "duplicate_description",
        "duplicate_body_text", "near_duplicate_content", "pagespeed_error", "pagespeed_low_mobile",
        "pagespeed_low_desktop", "uniqueness_low",
        // redirect table
        "redirect_redirect_chain", "redirect_redirect_loop", "redirect_redirect_to_4xx_5xx",
        "redirect_redirect_to_no_response", "redirect_redirect_to_non_indexable", "redirect_http_to_https",
        "redirect_https_to_http",
        // canonical table
        "canonical_multiple_canonicals", "canonical_missing_self_reference", "canonical_canonical_to_external",
        "canonical_canonical_to_non_200", "canonical_canonical_to_no_response", "canonical_canonical_to_redirected_url",
        "canonical_canonical_chain", "canonical_canonical_loop",
        // hreflang table
        "hreflang_invalid_language", "hreflang_hreflang_to_non_200", "hreflang_hreflang_to_no_response",
        "hreflang_hreflang_to_redirected_url", "hreflang_missing_return_tag", "hreflang_missing_self_reference",
        "hreflang_missing_x_default",
        // sitemap table
        "sitemap_sitemap_url_canonicalizes_elsewhere", "sitemap_duplicate_sitemap_url", "sitemap_sitemap_url_non_200",
        "sitemap_sitemap_url_no_response", "sitemap_sitemap_url_redirects", "sitemap_sitemap_url_non_indexable",
        "sitemap_sitemap_url_not_crawled", "sitemap_crawled_url_not_in_sitemap"};
    EXPECT_EQ(codeSet(library), expected);
    // The set comparison above cannot see repeats; equal sizes on top of equal sets mean that each
    // code has exactly one record.
    EXPECT_EQ(library.size(), expected.size()) << "a code appears twice";

    auto actual = json::toIndented(library);
    // The encoder's result may hold no text, so this has to pass before it is dereferenced below.
    ASSERT_TRUE(actual);
    const std::string goldenPath = fixturePath("issues_library.golden.json");
    // Setting the variable, even to an empty value, rewrites the golden file from the current
    // output. The comparison below then reads back what was just written, so a run in this mode
    // says nothing about whether the new content is right; the change in the file has to be read
    // by a person.
    if (std::getenv("ORV_UPDATE_GOLDEN") != nullptr) {
        // The stream is a temporary, so it is closed and its data written out at the end of this
        // statement, before the file is read again below.
        std::ofstream(goldenPath, std::ios::binary) << *actual;
    }
    EXPECT_EQ(*actual, readFile(goldenPath));

    // The feeding order never shows in the result.
    std::vector<PageResult> reversed(audit.rows.rbegin(), audit.rows.rend());
    // The redirect table is turned round together with the rows. The call to tables() in the next
    // line builds the tables anew and so picks up the new order.
    std::reverse(audit.redirect.begin(), audit.redirect.end());
    EXPECT_EQ(buildIssuesLibrary(reversed, audit.site, audit.tables()), library);
}

// ---------------------------------------------------------------------------
// Rules of one page

struct RowCase {
    const char* name;
    // Applied to a fresh cleanPage, so a case states just what differs from a page without
    // findings.
    std::function<void(PageResult&)> change;
    std::set<std::string> codes; // exactly the codes the page raises
};

// Word limits form half-open ranges: 1 to 119 is thin_content, 120 to 249 is low_word_count, and
// 250 or more raises neither. A count of 0 raises neither as well, so a page with no counted words
// is not called thin. Cases sit on both sides of each limit, because an off-by-one there is the
// likeliest slip when a rule is edited.
const std::vector<RowCase>& rowCases()
{
    static const std::vector<RowCase> cases{
        {"clean page", [](PageResult&) {}, {}},
        {"0 words", [](PageResult& r) { r.WordCount = 0; }, {}},
        {"1 word", [](PageResult& r) { r.WordCount = 1; }, {"thin_content"}},
        {"100 words", [](PageResult& r) { r.WordCount = 100; }, {"thin_content"}},
        {"119 words", [](PageResult& r) { r.WordCount = 119; }, {"thin_content"}},
        {"120 words", [](PageResult& r) { r.WordCount = 120; }, {"low_word_count"}},
        {"150 words", [](PageResult& r) { r.WordCount = 150; }, {"low_word_count"}},
        {"249 words", [](PageResult& r) { r.WordCount = 249; }, {"low_word_count"}},
        {"250 words", [](PageResult& r) { r.WordCount = 250; }, {}},
        {"404 of 100 words",
         [](PageResult& r) {
             // At status 200 these 100 words would be thin_content; the error status leaves just
             // the HTTP code.
             r.Status = 404;
             r.WordCount = 100;
         },
         {"http_4xx_5xx"}},
        {"404 of 50 words and 90000 bytes",
         [](PageResult& r) {
             // Both thin_content and boilerplate_heavy would apply to these numbers at status 200.
             // Neither may be raised for the body of an error response.
             r.Status = 404;
             r.WordCount = 50;
             r.Size = 90000;
         },
         {"http_4xx_5xx"}},
        {"179 words at 81921 bytes",
         [](PageResult& r) {
             // boilerplate_heavy needs fewer than 180 words and more than 81920 bytes at once.
             // Here both hold by one, and 179 words also lie in the low_word_count range, so the
             // page carries two codes.
             r.WordCount = 179;
             r.Size = 81921;
         },
         {"boilerplate_heavy", "low_word_count"}},
        {"180 words at 81921 bytes",
         [](PageResult& r) {
             // One word more than the case above reaches the word limit, so the size no longer
             // matters.
             r.WordCount = 180;
             r.Size = 81921;
         },
         {"low_word_count"}},
        {"179 words at 81920 bytes",
         [](PageResult& r) {
             // Exactly 81920 bytes does not count as large; the size test is a strict "greater
             // than".
             r.WordCount = 179;
             r.Size = 81920;
         },
         {"low_word_count"}},
        {"status 299", [](PageResult& r) { r.Status = 299; }, {}},
        {"status 300", [](PageResult& r) { r.Status = 300; }, {"redirects"}},
        {"status 399", [](PageResult& r) { r.Status = 399; }, {"redirects"}},
        {"status 400", [](PageResult& r) { r.Status = 400; }, {"http_4xx_5xx"}},
        {"status 503", [](PageResult& r) { r.Status = 503; }, {"http_4xx_5xx"}},
        {"status 0", [](PageResult& r) { r.Status = 0; }, {"no_response"}},
        {"http page without a response",
         [](PageResult& r) {
             // http_url depends on the scheme alone, so it is raised even where no response came
             // back, next to no_response.
             r.Status = 0;
             r.IsHTTPS = false;
         },
         {"no_response", "http_url"}},
        {"http page at 200 needs no HSTS or CSP",
         [](PageResult& r) {
             // The two header rules look at HTTPS pages. Over plain HTTP the empty headers add
             // nothing to http_url.
             r.IsHTTPS = false;
             r.HSTS.clear();
             r.CSP.clear();
         },
         {"http_url"}},
        {"blank title", [](PageResult& r) { r.Title = " \t "; }, {"missing_title", "title_h1_mismatch"}},
        {"blank title on a 404",
         [](PageResult& r) {
             // The cleared title would give missing_title and title_h1_mismatch at 200, as the
             // case above shows with a blank one.
             r.Title.clear();
             r.Status = 404;
         },
         {"http_4xx_5xx"}},
        {"blank description", [](PageResult& r) { r.Desc = "\n"; }, {"missing_description"}},
        // Content checks read pages only: a download, a redirect or an error body
        // has no title, description or words of the site's own.
        {"text/plain download",
         [](PageResult& r) {
             // Each cleared field and the 3 words would raise a code on an HTML page. None is
             // raised here, which shows that the content type is tested before the content rules.
             r.ContentType = SharedText("text/plain");
             r.Title.clear();
             r.Desc.clear();
             r.H1.clear();
             r.WordCount = 3;
         },
         {}},
        {"no content type",
         [](PageResult& r) {
             // An empty content type is treated as not being a page, so the missing title is not
             // reported.
             r.ContentType.clear();
             r.Title.clear();
         },
         {}},
        {"xhtml page without a title",
         [](PageResult& r) {
             // XHTML counts as a page just as text/html does. The H1 is left in place, so the
             // empty title also gives the mismatch code.
             r.ContentType = SharedText("application/xhtml+xml");
             r.Title.clear();
         },
         {"missing_title", "title_h1_mismatch"}},
        {"204 HTML page without a description",
         [](PageResult& r) {
             // The description rule accepts 204, so it is not tied to status 200 exactly.
             r.Status = 204;
             r.Desc.clear();
         },
         {"missing_description"}},
        {"title holds the H1 in other case",
         [](PageResult& r) {
             // Both sides are trimmed and lower-cased before the search: "купить зимние шины |
             // shop" contains "зимние шины". The Cyrillic letters make sure that case folding is
             // not limited to ASCII.
             r.Title = "Купить ЗИМНИЕ шины | Shop";
             r.H1 = "  зимние шины ";
         },
         {}},
        {"H1 holds the title",
         [](PageResult& r) {
             // The search runs in both directions: "tyres" is found inside "all tyres we sell",
             // although the H1 is not inside the title.
             r.Title = "Tyres";
             r.H1 = "All tyres we sell";
         },
         {}},
        {"no H1", [](PageResult& r) { r.H1.clear(); }, {"title_h1_mismatch"}},
        {"title and H1 apart",
         [](PageResult& r) {
             r.Title = "Blue widgets";
             r.H1 = "Red gadgets";
         },
         {"title_h1_mismatch"}},
        {"mismatch only counts at 200",
         [](PageResult& r) {
             // A missing H1 on an ordinary page is a mismatch, as in the "no H1" case; on this
             // redirect it adds nothing.
             r.H1.clear();
             r.Status = 301;
         },
         {"redirects"}},
        {"image without alt", [](PageResult& r) { r.ImgNoAlt = 1; }, {"missing_alt"}},
        {"blank HSTS", [](PageResult& r) { r.HSTS = SharedText("  "); }, {"missing_hsts"}},
        {"no CSP", [](PageResult& r) { r.CSP.clear(); }, {"missing_csp"}},
        {"no HSTS or CSP on a 301",
         [](PageResult& r) {
             // The header rules do not apply to a redirect, even over HTTPS.
             r.Status = 301;
             r.HSTS.clear();
             r.CSP.clear();
         },
         {"redirects"}},
        {"mixed content", [](PageResult& r) { r.MixedContent = 1; }, {"mixed_content"}},
        {"insecure form", [](PageResult& r) { r.InsecureForms = 2; }, {"insecure_forms"}},
    };
    return cases;
}

TEST(IssuesLibrary, PageRulesAtTheirBoundaries)
{
    for (const RowCase& c : rowCases()) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a change made by one case cannot leak into the next.
        PageResult row = cleanPage("/p");
        c.change(row);
        // A single page and empty tables rule out duplicate groups and table codes, and cleanSite
        // adds no site code. Whatever is raised comes from the changed page.
        const std::vector<IssueRecord> library = buildIssuesLibrary(std::vector<PageResult>{row}, cleanSite(), {});
        EXPECT_EQ(codeSet(library), c.codes);
    }
}

// ---------------------------------------------------------------------------
// Site-level rules

struct SiteCase {
    const char* name;
    // Applied to a fresh cleanSite, in the same way as RowCase does for pages.
    std::function<void(SiteInfo&)> change;
    std::set<std::string> codes;
};

TEST(IssuesLibrary, SiteRulesAtTheirBoundaries)
{
    // Scores from 1 to 89 are low and 90 is good enough. A score of 0 stands for no measurement
    // and is not reported, so it must not be folded into the low range.
    const std::vector<SiteCase> cases{
        {"clean site", [](SiteInfo&) {}, {}},
        {"no robots.txt", [](SiteInfo& s) { s.RobotsExists = false; }, {"robots"}},
        {"robots.txt with a message", [](SiteInfo& s) { s.RobotsIssues = {"no User-agent"}; }, {"robots"}},
        {"no sitemap", [](SiteInfo& s) { s.SitemapExists = false; }, {"sitemap"}},
        {"sitemap without URLs", [](SiteInfo& s) { s.SitemapCount = 0; }, {"sitemap"}},
        {"PageSpeed error", [](SiteInfo& s) { s.PSError = "quota"; }, {"pagespeed_error"}},
        {"blank PageSpeed error", [](SiteInfo& s) { s.PSError = "  "; }, {}},
        {"mobile 0 means no score", [](SiteInfo& s) { s.PSMobilePerformance = 0; }, {}},
        {"mobile 1", [](SiteInfo& s) { s.PSMobilePerformance = 1; }, {"pagespeed_low_mobile"}},
        {"mobile 89", [](SiteInfo& s) { s.PSMobilePerformance = 89; }, {"pagespeed_low_mobile"}},
        {"mobile 90", [](SiteInfo& s) { s.PSMobilePerformance = 90; }, {}},
        {"desktop 89", [](SiteInfo& s) { s.PSPerformance = 89; }, {"pagespeed_low_desktop"}},
        {"desktop 90", [](SiteInfo& s) { s.PSPerformance = 90; }, {}},
        {"uniqueness 89.9",
         [](SiteInfo& s) {
             // The uniqueness limit is 90 on a fractional value, so 89.9 is low. The percentage
             // counts only when UniqueChecked is set: the last case has 60 without the flag and
             // raises nothing.
             s.UniqueChecked = true;
             s.UniquePercent = 89.9;
         },
         {"uniqueness_low"}},
        {"uniqueness 90",
         [](SiteInfo& s) {
             s.UniqueChecked = true;
             s.UniquePercent = 90;
         },
         {}},
        {"uniqueness 95",
         [](SiteInfo& s) {
             s.UniqueChecked = true;
             s.UniquePercent = 95;
         },
         {}},
        {"uniqueness 60 unchecked", [](SiteInfo& s) { s.UniquePercent = 60; }, {}},
    };
    for (const SiteCase& c : cases) {
        SCOPED_TRACE(c.name);
        SiteInfo site = cleanSite();
        c.change(site);
        // With no rows and no tables, each code in the result comes from the site record.
        const std::vector<IssueRecord> library = buildIssuesLibrary(std::vector<PageResult>{}, site, {});
        EXPECT_EQ(codeSet(library), c.codes);
        for (const IssueRecord& record : library) {
            // A site-level finding belongs to no single page, so its list holds the base URL as
            // one entry.
            EXPECT_EQ(test::plainTexts(record.URLs), std::vector<std::string>{"https://ex.com"});
        }
    }
}

// Without a base URL there is no address to list. PageSpeed and uniqueness findings are then
// dropped, while robots and sitemap are kept under the word "site".
TEST(IssuesLibrary, BlankBaseURLStandsAsSiteOnlyForRobotsAndSitemap)
{
    SiteInfo site;
    // Spaces alone count as blank. The robots and sitemap fields stay at their defaults here,
    // which is enough to raise both codes.
    site.BaseURL = "   ";
    site.PSError = "quota";
    // This score, the error text above and the 10 percent below would each raise a code if a base
    // URL were present, so their absence from the result is due to the blank URL.
    site.PSMobilePerformance = 40;
    site.UniqueChecked = true;
    site.UniquePercent = 10;
    const std::vector<IssueRecord> library = buildIssuesLibrary(std::vector<PageResult>{}, site, {});
    EXPECT_EQ(codeSet(library), (std::set<std::string>{"robots", "sitemap"}));
    for (const IssueRecord& record : library) {
        EXPECT_EQ(test::plainTexts(record.URLs), std::vector<std::string>{"site"});
    }

    // The same findings come back once there is an address, and the padding is trimmed off before
    // it is listed.
    site.BaseURL = " https://ex.com ";
    const std::vector<IssueRecord> trimmed = buildIssuesLibrary(std::vector<PageResult>{}, site, {});
    // Keeps the next line from reading through a null pointer if the code is absent.
    ASSERT_NE(findCode(trimmed, "pagespeed_error"), nullptr);
    EXPECT_EQ(test::plainTexts(findCode(trimmed, "pagespeed_error")->URLs), std::vector<std::string>{"https://ex.com"});
    EXPECT_EQ(test::plainTexts(findCode(trimmed, "robots")->URLs), std::vector<std::string>{"https://ex.com"});
}

// A crawl that read no sitemap (the reading off, or a URL list) makes no
// sitemap finding: not the site-level "sitemap" of a record without one, not a
// "sitemap_..." entry of any sitemap table row; everything else stays. In the
// store the audit's settings say which.
TEST(IssuesLibrary, NoSitemapFindingWhenTheCrawlReadNoSitemap)
{
    // The site record is set up to raise both "sitemap" and "robots", so the test can see the
    // first one disappear and the second one stay.
    SiteInfo site = cleanSite();
    site.SitemapExists = false;
    site.SitemapCount = 0;
    site.RobotsExists = false;
    SitemapIssue notInSitemap = test::withURL<SitemapIssue>("https://ex.com/a");
    notInSitemap.Issue = SharedText("crawled_url_not_in_sitemap");
    RedirectIssue chain = test::withURL<RedirectIssue>("https://ex.com/old");
    chain.Issue = SharedText("redirect_chain");
    const IssueTables tables{{chain}, {}, {}, {notInSitemap}};
    PageResult gone = cleanPage("/gone");
    gone.Status = 404;
    const std::vector<PageResult> rows{cleanPage("/a"), gone};

    // One code from each other origin: the site record, a page and the redirect table. These have
    // to survive whichever way the sitemap was switched off.
    const std::set<std::string> others{"robots", "http_4xx_5xx", "redirect_redirect_chain"};
    std::set<std::string> read = others;
    read.insert({"sitemap", "sitemap_crawled_url_not_in_sitemap"});
    // Without a fourth argument the sitemap findings are included.
    EXPECT_EQ(codeSet(buildIssuesLibrary(rows, site, tables)), read);
    EXPECT_EQ(codeSet(buildIssuesLibrary(rows, site, tables, SitemapReading::TurnedOff)), others);
    // This call takes the shared-row form of the input. It is given a copy of rows, because the
    // original vector is used again in the loop below.
    EXPECT_EQ(
        codeSet(buildIssuesLibrary(shareRows(std::vector<PageResult>(rows)), site, tables, SitemapReading::URLList)),
        others);

    // The store takes no SitemapReading argument; the outcome has to follow from the stored
    // params. The last setting has UseSitemap and ListMode both on, and the list mode wins.
    const struct {
        const char* what;
        // A plain function pointer, so the lambdas in the table cannot capture anything.
        void (*set)(CrawlParams&);
        std::set<std::string> codes;
    } settings[] = {
        {"read", [](CrawlParams& p) { p.UseSitemap = true; }, read},
        {"turned off", [](CrawlParams& p) { p.UseSitemap = false; }, others},
        {"a URL list", [](CrawlParams& p) { p.UseSitemap = p.ListMode = true; }, others},
    };
    for (const auto& c : settings) {
        SCOPED_TRACE(c.what);
        AppState state;
        for (const PageResult& row : rows) {
            state.addInternal(row);
        }
        state.replaceIssueTables({chain}, {}, {}, {notInSitemap});
        // Site record and params go in under one write, before the rebuild that reads them.
        state.write([&](AuditData& d) {
            d.siteInfo = site;
            c.set(d.params);
        });
        EXPECT_EQ(codeSet(rebuildIssuesFromState(state)), c.codes);
    }
}

// ---------------------------------------------------------------------------
// Duplicate groupings

TEST(IssuesLibrary, GroupsTitlesAndDescriptionsIgnoringCaseAndSpaces)
{
    PageResult a = cleanPage("/a");
    PageResult b = cleanPage("/b");
    PageResult c = cleanPage("/c");
    // Trimmed and lower-cased, this title and the one of /b both become "зимние шины" and form a
    // group. The title of /c differs in its first word and stays outside.
    a.Title = "Зимние Шины";
    // "шины" is part of each of the three titles, so title_h1_mismatch stays out of the expected
    // set.
    a.H1 = "шины";
    b.Title = "  ЗИМНИЕ шины\t";
    b.H1 = "шины";
    // Both descriptions fold to "über uns", which needs lower-casing of a non-ASCII letter and
    // trimming of the trailing space in /b.
    a.Desc = "Über uns";
    b.Desc = "über UNS ";
    c.Title = "Летние шины";
    c.H1 = "шины";
    const std::vector<IssueRecord> library = buildIssuesLibrary(std::vector<PageResult>{a, b, c}, cleanSite(), {});
    EXPECT_EQ(codeSet(library), (std::set<std::string>{"duplicate_title", "duplicate_description"}));
    const std::vector<std::string> both{"https://ex.com/a", "https://ex.com/b"};
    EXPECT_EQ(test::plainTexts(findCode(library, "duplicate_title")->URLs), both);
    EXPECT_EQ(test::plainTexts(findCode(library, "duplicate_description")->URLs), both);
}

TEST(IssuesLibrary, BodyHashesGroupAsStoredAndFingerprintsOnlyWhenLong)
{
    // 80 words of 1 byte each with their spaces make a 159-byte fingerprint; words
    // past the 80th do not count.
    std::string eighty;
    for (int i = 0; i < 80; ++i) {
        // The separator goes before each word except the first, so the text has no space at either
        // end.
        eighty += (i == 0 ? "" : " ") + std::string(1, static_cast<char>('a' + i % 26));
    }
    struct Case {
        const char* name;
        std::string hashA, hashB, snippetA, snippetB;
        std::set<std::string> codes;
    };
    // Hashes are compared byte for byte, so "abc" and "ABC" stay apart, while snippets are
    // compared through a fingerprint that folds case and spacing. A fingerprint has to be longer
    // than 80 bytes to group: the two strings of 81 letters match and the two of 80 do not, though
    // each pair is equal. The limit is on bytes, not words, since both strings are a single word.
    const std::vector<Case> cases{
        {"same hash", "abc", "abc", "", "", {"duplicate_body_text"}},
        {"hash letter case counts", "abc", "ABC", "", "", {}},
        {"same long text", "", "", eighty + " tail one", eighty + " other tail", {"near_duplicate_content"}},
        {"long text in other case and spacing",
         "",
         "",
         eighty,
         "  " + toUpperText(eighty) + "\n",
         {"near_duplicate_content"}},
        {"81-byte fingerprint", "", "", std::string(81, 'x'), std::string(81, 'x'), {"near_duplicate_content"}},
        {"80-byte fingerprint", "", "", std::string(80, 'x'), std::string(80, 'x'), {}},
        {"short equal text", "", "", "same short text", "same short text", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageResult a = cleanPage("/a");
        PageResult b = cleanPage("/b");
        // In the snippet cases both hashes are empty. Two empty hashes must not count as equal, or
        // duplicate_body_text would appear there too.
        a.TextHash = c.hashA;
        b.TextHash = c.hashB;
        a.TextSnippet = c.snippetA;
        b.TextSnippet = c.snippetB;
        EXPECT_EQ(codeSet(buildIssuesLibrary(std::vector<PageResult>{a, b}, cleanSite(), {})), c.codes);
    }
}

// ---------------------------------------------------------------------------
// Table codes

TEST(IssuesLibrary, TableCodesTakeTheTablePrefixAndTheirFamily)
{
    // Each case carries a complete set of tables with one row in one of them, so the record that
    // comes out can be traced to that table.
    struct Case {
        IssueTables tables;
        const char* code;
        const char* severity;
        const char* source;
    };
    // The four helpers differ in the row type and in the position of the row inside the braces;
    // that position selects the table and with it the prefix.
    auto redirect = [](const char* issue) {
        RedirectIssue r = test::withURL<RedirectIssue>("https://ex.com/r");
        r.Issue = SharedText(issue);
        return IssueTables{{r}, {}, {}, {}};
    };
    auto canonical = [](const char* issue) {
        CanonicalIssue r = test::withURL<CanonicalIssue>("https://ex.com/c");
        r.Issue = SharedText(issue);
        return IssueTables{{}, {r}, {}, {}};
    };
    auto hreflang = [](const char* issue) {
        HreflangIssue r = test::withURL<HreflangIssue>("https://ex.com/h");
        r.Issue = SharedText(issue);
        return IssueTables{{}, {}, {r}, {}};
    };
    auto sitemap = [](const char* issue) {
        SitemapIssue r = test::withURL<SitemapIssue>("https://ex.com/s");
        r.Issue = SharedText(issue);
        return IssueTables{{}, {}, {}, {r}};
    };
    // The prefix is added even when the issue name already starts with the same word:
    // "redirect_chain" becomes "redirect_redirect_chain". The prefix does not settle the source,
    // though. The sitemap row about canonicalizing elsewhere is filed under canonical with
    // severity high.
    const std::vector<Case> cases{
        {redirect("redirect_chain"), "redirect_redirect_chain", "high", "redirect"},
        {redirect("https_to_http"), "redirect_https_to_http", "high", "redirect"},
        {canonical("canonical_loop"), "canonical_canonical_loop", "high", "canonical"},
        {canonical("missing_self_reference"), "canonical_missing_self_reference", "high", "canonical"},
        {hreflang("missing_self_reference"), "hreflang_missing_self_reference", "medium", "hreflang"},
        {hreflang("hreflang_to_non_200"), "hreflang_hreflang_to_non_200", "medium", "hreflang"},
        {sitemap("sitemap_url_canonicalizes_elsewhere"), "sitemap_sitemap_url_canonicalizes_elsewhere", "high",
         "canonical"},
        {sitemap("crawled_url_not_in_sitemap"), "sitemap_crawled_url_not_in_sitemap", "medium", "sitemap"},
        {sitemap("duplicate_sitemap_url"), "sitemap_duplicate_sitemap_url", "medium", "sitemap"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::vector<IssueRecord> library = buildIssuesLibrary(std::vector<PageResult>{}, cleanSite(), c.tables);
        // Checked with ASSERT because the lines below index the first element.
        ASSERT_EQ(library.size(), 1u);
        EXPECT_EQ(library[0].Code, c.code);
        // These codes have no named row in the catalogue, so the code doubles as the title.
        EXPECT_EQ(library[0].Title, c.code);
        EXPECT_EQ(library[0].Severity, c.severity);
        EXPECT_EQ(library[0].Source, c.source);
    }
}

// ---------------------------------------------------------------------------
// Records: URLs, sample, report text, order

TEST(IssuesLibrary, RecordCountsDistinctURLsAndSamplesTheFirstTen)
{
    IssueTables tables;
    // Fed from 12 down to 1, so an ascending result cannot come from the feeding order.
    for (int i = 12; i >= 1; --i) {
        RedirectIssue r = test::withURL<RedirectIssue>("https://ex.com/p" + std::to_string(i));
        r.Issue = SharedText("redirect_chain");
        tables.redirect.push_back(r);
    }
    // Repeats, also padded, and blank URLs add nothing.
    for (const char* url : {"https://ex.com/p3", "  https://ex.com/p3 ", "", "   "}) {
        RedirectIssue r = test::withURL<RedirectIssue>(url);
        r.Issue = SharedText("redirect_chain");
        tables.redirect.push_back(r);
    }
    const std::vector<IssueRecord> library = buildIssuesLibrary(std::vector<PageResult>{}, cleanSite(), tables);
    ASSERT_EQ(library.size(), 1u);
    const IssueRecord& record = library[0];
    // Sixteen rows went in; the two forms of p3 fold into the one already there and the two blank
    // ones are dropped, which leaves 12.
    EXPECT_EQ(record.Count, 12);
    ASSERT_EQ(record.URLs.size(), 12u);
    EXPECT_TRUE(std::is_sorted(record.URLs.begin(), record.URLs.end()));
    EXPECT_EQ(record.URLs.front(), "https://ex.com/p1");
    EXPECT_EQ(record.URLs[1], "https://ex.com/p10"); // byte order, not numeric
    // The sample is taken after sorting: p1, p10, p11, p12, then p2 to p7. p8 and p9 are in the
    // list but not in the sample.
    const std::vector<std::string> sample(record.URLs.begin(), record.URLs.begin() + 10);
    EXPECT_EQ(record.Evidence, (json::Object{{"sample_urls", json::Value(sample)}}));
    EXPECT_TRUE(record.Data.empty());
    // The text is made of the title, the full count of 12 rather than the sample size, and the
    // advice of the redirect family.
    EXPECT_EQ(record.ReportText, "redirect_redirect_chain — 12 URL. Исправить цепочку, убрать лишние hops, loops и "
                                 "редиректы на ошибки.");
}

// A page listed under many codes is one text in all of them, whether its
// URL came from its row or from a table, and padded or not.
TEST(IssuesLibrary, APageListedUnderSeveralCodesIsOneTextInAll)
{
    PageResult page = cleanPage("/a");
    // The empty title and description bring the page into several records by way of its row; the
    // table entry below brings it in once more from another source.
    page.Title.clear();
    page.Desc.clear();
    IssueTables tables;
    // The padded URL has to be trimmed before the shared text is looked up, or this entry would
    // get a text of its own.
    RedirectIssue chain = test::withURL<RedirectIssue>(" https://ex.com/a ");
    chain.Issue = SharedText("redirect_chain");
    tables.redirect.push_back(chain);
    const std::vector<IssueRecord> library =
        buildIssuesLibrary(std::vector<PageResult>{page, cleanPage("/b")}, cleanSite(), tables);
    // Holds pointers into the library, which is const and outlives them.
    std::vector<const SharedText*> listed;
    for (const IssueRecord& record : library) {
        for (const SharedText& url : record.URLs) {
            if (url == "https://ex.com/a") {
                listed.push_back(&url);
            }
        }
    }
    ASSERT_GE(listed.size(), 3u); // missing title, missing description, the redirect chain
    for (const SharedText* url : listed) {
        // Compares addresses, not contents. Equal strings stored twice would fail here, which is
        // the point of the test.
        EXPECT_EQ(&url->str(), &listed.front()->str());
    }
}

TEST(IssuesLibrary, ReportTextsJoinTitleCountAndAdvice)
{
    PageResult a = cleanPage("/a");
    PageResult b = cleanPage("/b");
    a.Title.clear();
    a.H1.clear();
    b.Title.clear();
    b.H1.clear();
    // Makes http_url apply to one of the two pages, so the cases cover counts of both 1 and 2.
    b.IsHTTPS = false;
    SiteInfo site = cleanSite();
    site.UniqueChecked = true;
    site.UniquePercent = 42.5;
    const std::vector<IssueRecord> library = buildIssuesLibrary(std::vector<PageResult>{a, b}, site, {});
    // The shape is title, dash, count, the word URL, then the advice. The uniqueness text reports
    // its one listed URL and not the 42.5 percent.
    const struct {
        const char* code;
        const char* text;
    } cases[] = {
        {"missing_title", "Missing Title — 2 URL. Добавить уникальный title под интент страницы."},
        {"title_h1_mismatch", "Title / H1 Mismatch — 2 URL. Согласовать основной заголовок страницы с title без "
                              "полного копирования."},
        {"http_url", "HTTP URLs — 1 URL. Перевести URL на HTTPS и обновить внутренние ссылки."},
        {"uniqueness_low", "Low Text Uniqueness — 1 URL. Переписать или расширить контент с учётом ключевых запросов."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        const IssueRecord* record = findCode(library, c.code);
        // Ends the test on an absent code, since the next line reads through the pointer.
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->ReportText, c.text);
    }
}

TEST(IssuesLibrary, SortsBySeverityThenMoreURLsThenCode)
{
    IssueTables tables;
    auto addCanonical = [&](const char* issue, int urls) {
        for (int i = 0; i < urls; ++i) {
            CanonicalIssue r =
                test::withURL<CanonicalIssue>("https://ex.com/" + std::string(issue) + std::to_string(i));
            r.Issue = SharedText(issue);
            tables.canonical.push_back(r);
        }
    };
    auto addHreflang = [&](const char* issue, int urls) {
        for (int i = 0; i < urls; ++i) {
            HreflangIssue r = test::withURL<HreflangIssue>("https://ex.com/" + std::string(issue) + std::to_string(i));
            r.Issue = SharedText(issue);
            tables.hreflang.push_back(r);
        }
    };
    // zeta goes in before alpha with the same number of URLs, so the tie has to be broken by the
    // code and not by the order of arrival.
    addHreflang("zeta", 5);
    addHreflang("alpha", 5);
    addHreflang("many", 9);
    addCanonical("two", 2);
    addCanonical("three", 3);
    PageResult gone = cleanPage("/gone");
    gone.Status = 404;
    PageResult noAlt = cleanPage("/img");
    noAlt.ImgNoAlt = 4;
    SiteInfo site = cleanSite();
    // Without a base URL the PageSpeed error gives no finding, while robots is still listed. With
    // its one URL it falls behind canonical_three and canonical_two, which have the same severity
    // and more URLs.
    site.BaseURL.clear();
    site.PSError = "ignored: no base URL";
    site.RobotsExists = false;
    // The page whose finding must come last is passed first.
    const std::vector<IssueRecord> library = buildIssuesLibrary(std::vector<PageResult>{noAlt, gone}, site, tables);
    EXPECT_EQ(codesOf(library),
              (std::vector<std::string>{"http_4xx_5xx", "canonical_three", "canonical_two", "robots", "hreflang_many",
                                        "hreflang_alpha", "hreflang_zeta", "missing_alt"}));
}

// ---------------------------------------------------------------------------
// Helpers

TEST(IssuesLibrary, TextFingerprint)
{
    EXPECT_EQ(textFingerprint("", 80), "");
    EXPECT_EQ(textFingerprint(" \t\n ", 80), "");
    // Leading and trailing spaces vanish and each inner run of blanks becomes one space, so texts
    // that differ just in layout get the same fingerprint.
    EXPECT_EQ(textFingerprint("  Один   ДВА\nthree ", 80), "один два three");
    // The second argument is a limit on words; what follows the last one taken is dropped along
    // with its space.
    EXPECT_EQ(textFingerprint("a b c d", 2), "a b");
    EXPECT_EQ(textFingerprint("a\u00a0b", 80), "a b");                 // no-break space separates words
    // The byte 0xFF comes out as the three bytes of the replacement character U+FFFD, and the
    // limit of one word cuts off the last letter.
    EXPECT_EQ(textFingerprint("ЁЛКА\xFFХ Б", 1), "ёлка\xEF\xBF\xBDх"); // a bad byte is part of its word
    EXPECT_EQ(textFingerprint("a b", 0), "");
}

// The fingerprint is built word by word; it must be what lower-casing the whole
// text and then cutting its words gives, whatever the text's letters and bytes.
TEST(IssuesLibrary, TextFingerprintIsTheLowerCasedTextsFirstWords)
{
    // An array of std::string rather than char pointers, because the last text contains a zero
    // byte and needs its length of 13 given explicitly.
    const std::string texts[] = {
        "Ὀδυσσεύς ΣΟΦΌΣ Ѡмега ѢТЬ ÀÉÎ İSTANBUL ǅemal",        // Greek, old Cyrillic, Latin beyond ASCII
        "ЁЖ\u3000ЁЖ\u2028x\u0085y\u00a0z",                    // spaces of other scripts
        "bad\xC0\x80 \xED\xA0\x80sur \xF0\x9F\x98\x80 EMOJI", // overlong, surrogate, four-byte letters
        "cut\xE2\x82 \xD0 Z\xD1",                             // sequences cut short
        "\xFF\xFE\xFD",                                       // nothing but bad bytes
        std::string("nul\0BYTE here", 13),
    };
    for (const std::string& text : texts) {
        // A limit of 1 cuts right after the first word, 3 cuts inside the longer texts, and 80 is
        // more than any of them has, so the end of the text is reached first.
        for (std::size_t words : {std::size_t{1}, std::size_t{3}, std::size_t{80}}) {
            SCOPED_TRACE(text + " / " + std::to_string(words));
            std::string expected;
            // Kept in a named variable because the loop takes the words as string views, and their
            // characters have to stay alive while it runs.
            const std::string lowered = toLowerText(text);
            std::size_t taken = 0;
            for (std::string_view word : splitWords(lowered)) {
                if (taken == words) {
                    break;
                }
                // Puts a space before each word but the first and counts the word in the same
                // step.
                expected += taken++ > 0 ? " " : "";
                expected += word;
            }
            EXPECT_EQ(textFingerprint(text, words), expected);
        }
    }
}

TEST(IssuesLibrary, TitleH1Mismatch)
{
    // A blank on either side is a mismatch, even when both are blank. That needs a check of its
    // own: an empty string is contained in any string, so the containment search alone would
    // accept these pairs. With text on both sides, one has to contain the other after trimming and
    // lower-casing.
    const struct {
        const char* title;
        const char* h1;
        bool mismatch;
    } cases[] = {
        {"Shop", "shop", false},
        {"  Best Shop ", "SHOP", false},
        {"Shop", "Shop and more", false},
        {"", "Shop", true},
        {"Shop", "  ", true},
        {"", "", true},
        {"Blue", "Red", true},
        {"ПРИВЕТ мир", "привет", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.title) + " / " + c.h1);
        EXPECT_EQ(titleH1Mismatch(c.title, c.h1), c.mismatch);
    }
}

TEST(IssuesLibrary, UniqueStringsTrimsDropsRepeatsAndSortsBytes)
{
    // Trimming comes before the comparison, so " b" and "b " are one entry, and an entry that is
    // empty is dropped.
    EXPECT_EQ(uniqueStrings({" b", "a", "b ", "", "a"}), (std::vector<std::string>{"a", "b"}));
    // Bytes decide the order: Z is 0x5A, z is 0x7A, and é starts with 0xC3 in UTF-8. No language
    // rules are applied.
    EXPECT_EQ(uniqueStrings({"é", "z", "Z"}), (std::vector<std::string>{"Z", "z", "é"}));
    EXPECT_TRUE(uniqueStrings({}).empty());
}

// ---------------------------------------------------------------------------
// The store's library

// Enough rows to be judged in parallel chunks: groups whose rows lie far
// apart (in different chunks) are found whole, each code lists the rows its
// rule gives (worked out here over the same rows one after the other), and
// the library does not depend on where the chunks fall.
TEST(IssuesLibrary, ManyRowsJudgedInChunksGiveTheCodesOfTheirRules)
{
    constexpr int kRows = 20000;
    std::string longText;
    // A hundred words, more than the 80 that earlier cases show to count, and long enough in bytes
    // to pass the length limit.
    for (int w = 0; w < 100; ++w) {
        longText += "слово" + std::to_string(w % 13) + " ";
    }
    std::vector<PageResult> rows;
    for (int i = 0; i < kRows; ++i) {
        PageResult row = cleanPage("/p" + std::to_string(i));
        // The number in the title repeats every 1000 rows: rows 10, 1010, 2010 and so on up to
        // 19010 get the same title, so members of one group lie far apart.
        if (i % 10 == 0) {
            row.Title = (i % 20 == 0 ? "Twin " : " TWIN ") + std::to_string(i % 1000);
            // Keeps H1 and title equal, so that these rows do not raise a mismatch as well.
            row.H1 = row.Title;
        }
        // Comes after the twin titles and overrides them. Row 70 is first given "Twin 70" and then
        // loses it, so it moves from its title group to missing_title.
        if (i % 13 == 5) {
            row.Title = "  ";
        }
        // Error rows keep their titles, hashes and snippets, which checks that such rows are left
        // out of the groups.
        if (i % 17 == 2) {
            row.Status = 404;
        }
        // The remainder by 90 takes ten values here (1, 10, 19 up to 82), so ten hash groups run
        // through the whole set with their members 90 rows apart.
        if (i % 9 == 1) {
            row.TextHash = "hash" + std::to_string(i % 90);
        }
        if (i % 7 == 3) {
            row.TextSnippet = longText;
        }
        else if (i % 11 == 4) {
            // The row number in the first word makes each of these fingerprints different, so the
            // long shared rest must not bring the rows together.
            row.TextSnippet = "другое" + std::to_string(i) + " " + longText;
        }
        rows.push_back(std::move(row));
    }

    std::map<std::string, std::vector<std::string>> byTitle, byHash, byText;
    std::set<std::string> missingTitle, errors;
    for (const PageResult& row : rows) {
        // An error row counts for http_4xx_5xx and nothing else in this reckoning; the jump keeps
        // it out of the groups below.
        if (row.Status == 404) {
            errors.insert(row.URL);
            continue;
        }
        const std::string title = toLowerText(trimSpace(row.Title));
        if (title.empty()) {
            missingTitle.insert(row.URL);
        }
        else {
            byTitle[title].push_back(row.URL);
        }
        if (!row.TextHash.empty()) {
            byHash[row.TextHash].push_back(row.URL);
        }
        // No length check is needed in this copy of the rule, because the snippets made above all
        // give fingerprints well over 80 bytes.
        if (row.TextSnippet.size() > 0) {
            byText[textFingerprint(row.TextSnippet.str(), kNearDuplicateWords)].push_back(row.URL);
        }
    }
    // A group counts from two members on. Collecting the URLs in a set removes repeats and puts
    // them in byte order, which is the order the library's lists have.
    const auto duplicates = [](const std::map<std::string, std::vector<std::string>>& groups) {
        std::set<std::string> urls;
        for (const auto& [key, members] : groups) {
            if (members.size() >= 2) {
                urls.insert(members.begin(), members.end());
            }
        }
        return std::vector<std::string>(urls.begin(), urls.end());
    };
    const auto listed = [](const std::set<std::string>& urls) {
        return std::vector<std::string>(urls.begin(), urls.end());
    };

    const std::vector<IssueRecord> library = buildIssuesLibrary(rows, cleanSite(), {});
    // An absent code gives an empty list, so it shows up as a failed comparison and not as a null
    // read.
    const auto urlsOf = [&](const std::string& code) {
        const IssueRecord* record = findCode(library, code);
        return record != nullptr ? test::plainTexts(record->URLs) : std::vector<std::string>{};
    };
    EXPECT_EQ(urlsOf("duplicate_title"), duplicates(byTitle));
    EXPECT_EQ(urlsOf("duplicate_body_text"), duplicates(byHash));
    EXPECT_EQ(urlsOf("near_duplicate_content"), duplicates(byText));
    EXPECT_EQ(urlsOf("missing_title"), listed(missingTitle));
    EXPECT_EQ(urlsOf("http_4xx_5xx"), listed(errors));
    // Guards the three group comparisons above. Had the generated rows formed no groups, an empty
    // expected list would match the empty list that urlsOf returns for an absent code, and the
    // test would pass without checking anything.
    EXPECT_FALSE(duplicates(byTitle).empty());
    EXPECT_FALSE(duplicates(byHash).empty());
    EXPECT_FALSE(duplicates(byText).empty());

    // Row i moves to position 19999 - i, so the rows meet different neighbours while the result
    // has to stay the same in every field compared.
    std::vector<PageResult> reversed(rows.rbegin(), rows.rend());
    EXPECT_EQ(buildIssuesLibrary(reversed, cleanSite(), {}), library);
}

TEST(IssuesLibrary, RebuildStoresTheLibraryAndTheReportCopy)
{
    AppState state;
    PageResult gone = cleanPage("/gone");
    gone.Status = 404;
    state.addInternal(cleanPage("/"));
    state.addInternal(gone);
    RedirectIssue chain = test::withURL<RedirectIssue>("https://ex.com/old");
    chain.Issue = SharedText("redirect_chain");
    state.replaceIssueTables({chain}, {}, {}, {});
    state.write([](AuditData& d) {
        d.siteInfo = cleanSite();
        // Below the limit of 90, so the first library has a code that the later score of 95 can
        // remove.
        d.siteInfo.PSMobilePerformance = 50;
    });

    // Without a report record only the store's list changes.
    const std::vector<IssueRecord> first = rebuildIssuesFromState(state);
    EXPECT_EQ(codesOf(first),
              (std::vector<std::string>{"http_4xx_5xx", "pagespeed_low_mobile", "redirect_redirect_chain"}));
    // The returned list and the stored one have to agree, since callers may use either.
    EXPECT_EQ(state.snapIssues(), first);
    EXPECT_TRUE(state.read([](const AuditData& d) { return d.report.Issues.empty(); }));

    state.write([](AuditData& d) {
        // The site URL is what makes the report count as present; from here on a rebuild also
        // fills its copy of the issues.
        d.report.SiteURL = "https://ex.com";
        d.siteInfo.PSMobilePerformance = 95;
    });
    // The new score removes pagespeed_low_mobile. The rebuild has to replace the earlier list,
    // since adding to it would leave the old code behind.
    const std::vector<IssueRecord> second = rebuildIssuesFromState(state);
    EXPECT_EQ(codesOf(second), (std::vector<std::string>{"http_4xx_5xx", "redirect_redirect_chain"}));
    EXPECT_EQ(state.snapIssues(), second);
    EXPECT_EQ(state.read([](const AuditData& d) { return d.report.Issues; }), second);

    // The store-only rebuild stores the same library in both places.
    state.write([](AuditData& d) { d.siteInfo.PSMobilePerformance = 50; });
    // The result is read back from the store here, not taken from a return value, and the report
    // copy is compared with it below.
    refreshStoredIssues(state);
    const std::vector<IssueRecord> third = state.snapIssues();
    EXPECT_EQ(codesOf(third),
              (std::vector<std::string>{"http_4xx_5xx", "pagespeed_low_mobile", "redirect_redirect_chain"}));
    EXPECT_EQ(state.read([](const AuditData& d) { return d.report.Issues; }), third);
    // A full rebuild on unchanged inputs gives the same list again, so the two ways of rebuilding
    // agree.
    EXPECT_EQ(rebuildIssuesFromState(state), third);
}

} // namespace
} // namespace orv
