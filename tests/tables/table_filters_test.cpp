/*
 * Checks which rows a table shows: those of a tab by default, those a named filter lets through,
 * and those left when a query joins a filter with a search. Rows are built in memory from a bare
 * HTML page, changed only in the fields a case is about, and handed over as row views, so pages,
 * links and issue records go through the same matching. Single rows are judged directly; whole
 * lists go through the query parser and come back as positions in the list. Duplicates are the
 * exception to judging a row by its own fields, as they need a context with the duplicate groups.
 * The last test holds the list of keys offered by the web page against the rules.
 */
#include "tables/table_filters.h"

#include "core/file_read.h"
#include "core/json.h"
#include "store/audit_records.h"
#include "store/page_records.h"
#include "tables/table_query.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orv {
namespace {

// The base of most rows here: HTML type, no title, description or other extras. With a 2xx status
// it counts as a page, so it is also a page with everything missing; with 404, 500 or 0 the same
// row is no page at all.
PageResult page(std::int64_t status)
{
    PageResult p;
    p.URL = "https://ex.com/p";
    p.Status = status;
    p.ContentType = SharedText("text/html");
    return p;
}

// The letter is a string because one letter can take several bytes: letters(60, "ж") is 60 letters
// but 120 bytes, which tells a limit counted in letters from one counted in bytes.
std::string letters(std::size_t n, const std::string& letter = "a")
{
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        text += letter;
    }
    return text;
}

// Without a filter each tab applies its own rule to a row. The rule is asked in two ways, through
// a row view and through the page row itself, and both must give the same answer for every case.
TEST(TableTabDefaults, ShowTheRowsEachTabIsAbout)
{
    auto titled = [](std::string title) {
        PageResult p = page(200);
        p.Title = std::move(title);
        return p;
    };
    auto described = [](std::string desc) {
        PageResult p = page(200);
        p.Desc = std::move(desc);
        return p;
    };
    // Has all that the security tab looks for, so the tab leaves it out. The copy below differs
    // only in its status, which proves that an error status alone is enough to put a row on the
    // tab.
    PageResult secure = page(200);
    secure.IsHTTPS = true;
    secure.HSTS = SharedText("max-age=1");
    secure.CSP = SharedText("default-src 'self'");
    secure.XFrame = SharedText("DENY");
    PageResult secure404 = secure;
    secure404.Status = 404;
    PageResult inSitemap = page(200);
    inSitemap.InSitemap = true;
    PageResult script = page(200);
    // Written in capitals to show that the content type is matched without regard to case.
    script.ContentType = SharedText("Application/JavaScript");
    PageResult withH2 = page(200);
    withH2.H2Count = 1;
    PageResult custom = page(200);
    custom.CustomData = {"x"};
    PageResult noindex = page(200);
    noindex.Indexed = "no";
    PageResult paged = page(200);
    paged.RelPrev = SharedText("https://ex.com/1");
    PageResult schema = page(200);
    schema.SchemaTypes = SharedText("Article");
    PageResult amp = page(200);
    amp.AMPHTML = SharedText("https://ex.com/amp");
    PageResult img = page(200);
    img.ImgNoAlt = 2;
    // The counterexample for many tabs: a page with none of their features. It is also shown on
    // the security tab, since it has neither HTTPS nor the headers.
    const PageResult plain = page(200);
    PageResult download = page(200);
    download.ContentType = SharedText("text/plain");
    // Kept out of the table below because matchInternalTab is asked about page rows. A link has no
    // title either, so a rule that looked only for an empty title would wrongly show it on the
    // titles tab.
    LinkRecord link;
    link.Source = SharedText("https://ex.com/");

    struct Case {
        const char* name;
        std::string_view tab;
        PageResult row;
        bool shown;
    };
    // Limits are tested on both sides: titles show below 10 and above 70 letters, descriptions
    // below 50 and above 170. The sitemap tab matches the word in a title by exact case, so
    // "Sitemap" is shown and "sitemap" is not. A tab name is exact too: "Titles" is an unknown tab
    // and shows every row, even a title of 30 letters that "titles" would hide.
    const Case cases[] = {
        {"title 9", "titles", titled(letters(9)), true},
        {"title 10", "titles", titled(letters(10)), false},
        {"title 70", "titles", titled(letters(70)), false},
        {"title 71", "titles", titled(letters(71)), true},
        {"no title", "titles", titled(""), true},
        {"404 without a title is no page", "titles", page(404), false},
        {"301 without a title is no page", "titles", page(301), false},
        {"text/plain download", "descriptions", download, false},
        {"Cyrillic title of 60 letters", "titles", titled(letters(60, "ж")), false},
        {"description 49", "descriptions", described(letters(49)), true},
        {"description 50", "descriptions", described(letters(50)), false},
        {"description 170", "descriptions", described(letters(170)), false},
        {"description 171", "descriptions", described(letters(171)), true},
        {"secure page", "security", secure, false},
        {"secure page answering 404", "security", secure404, true},
        {"plain http page", "security", plain, true},
        {"in sitemap", "sitemaps", inSitemap, true},
        {"titled Sitemap", "sitemaps", titled("Sitemap"), true},
        {"titled sitemap", "sitemaps", titled("sitemap"), false},
        {"javascript type", "javascript", script, true},
        {"html page on javascript", "javascript", plain, false},
        {"h2", "h2", withH2, true},
        {"no h2", "h2", plain, false},
        {"custom extract", "custom", custom, true},
        {"no custom", "custom", plain, false},
        {"noindex", "directives", noindex, true},
        {"indexed", "directives", plain, false},
        {"rel prev", "pagination", paged, true},
        {"schema types", "structured", schema, true},
        {"amphtml", "amp", amp, true},
        {"images without alt", "images", img, true},
        {"no images", "images", plain, false},
        {"no keywords key on pages", "keywords", plain, false},
        {"every row on h1", "h1", plain, true},
        {"every row on an unknown tab", "Titles", titled(letters(30)), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(matchesTabDefault(c.tab, viewRow(c.row)), c.shown) << c.name;
        EXPECT_EQ(matchInternalTab(c.tab, c.row), c.shown) << c.name;
    }
    EXPECT_FALSE(matchesTabDefault("titles", viewRow(link))) << "a link record is no page";
}

// The content type decides when there is one, so page.js sent as text/html is html. Without a type
// the extension of the address decides, whatever its case and without the query: photo.JPG is an
// image and a.css?v=1 is css. A type that fits no kind gives "other", while no type and no listed
// extension gives "unknown", as for photo.jpeg.
TEST(TableContentKinds, TypeFirstThenAddress)
{
    struct Case {
        const char* url;
        const char* type;
        const char* kind;
    };
    const Case cases[] = {
        {"https://ex.com/data.json", "", "javascript"},   {"https://ex.com/", "application/xhtml+xml", "html"},
        {"https://ex.com/photo.jpeg", "", "unknown"},     {"https://ex.com/photo.JPG", "", "images"},
        {"https://ex.com/a.css?v=1", "", "css"},          {"https://ex.com/clip", "video/mp4", "media"},
        {"https://ex.com/f.woff2", "", "fonts"},          {"https://ex.com/sitemap.xml", "", "xml"},
        {"https://ex.com/doc", "application/pdf", "pdf"}, {"https://ex.com/file.zip", "application/zip", "other"},
        {"https://ex.com/page.js", "text/html", "html"},
    };
    for (const Case& c : cases) {
        PageResult p = page(200);
        p.URL = c.url;
        // Set even when the case has an empty type, because page() would otherwise leave text/html
        // in place and hide the extension.
        p.ContentType = SharedText(c.type);
        EXPECT_EQ(contentKindFromRow(viewRow(p)), c.kind) << c.url << " " << c.type;
    }
}

// One row of every table, each shaped for the filters that read it.
struct Fixture {
    // Page rows for the filters. Several of them serve more than one tab, so before a field is
    // changed here, look up all the cases that use the row in the table of EveryNamedFilter.
    PageResult ok200, redirect301, notFound, serverError, noAnswer, image, titled9, titleLong, descShort, thin,
        words200, words499, words500, richPage, readable30, unscored, urlIssues, withViewport, noindex404,
        canonicalOnly, hreflangOnly, canonical404, nextOnly, wordy404, wordy500, wordyPDF;
    // Links start with nothing set, so a status or target status that the constructor does not
    // assign counts as 0 in the filters.
    LinkRecord internalLink, externalLink, nofollowLink, zeroLink, zeroToOk, linkTo404, imageLink, redirectLink;
    // Redirect records, told apart by their issue code, their detail text, their final status or
    // the length of their chain.
    RedirectIssue chain, loop, httpToHttps, httpsToHttp, toNonIndexable, noFinal, finalOk, toError;
    // For the canonical, hreflang and sitemap records the issue code is in most cases the only
    // field set, so the filter has nothing else to go by.
    CanonicalIssue canonicalExternal, canonicalPlain, canonicalRedirected, multiple, missingSelf;
    HreflangIssue missingReturn, hreflangRedirected, invalidLang, missingXDefault;
    SitemapIssue notCrawled, notInSitemap, duplicateURL, sitemapRedirects, nonIndexable, canonicalized;

    Fixture()
    {
        // The good page: HTTPS, all three security headers, a title and a description. It has no
        // canonical, hreflang or schema, so it is the failing case for the security filters and
        // the passing one for "missing" on the other tabs.
        ok200 = page(200);
        ok200.IsHTTPS = true;
        ok200.HSTS = SharedText("max-age=1");
        ok200.CSP = SharedText("x");
        ok200.XFrame = SharedText("DENY");
        ok200.Title = "A fine title for the page";
        ok200.Desc = "d";
        ok200.ContentType = SharedText("text/html");
        redirect301 = page(301);
        notFound = page(404);
        serverError = page(503);
        noAnswer = page(0);
        // Takes away the text/html that page() sets; otherwise the row would be of kind html and
        // not "unknown".
        noAnswer.ContentType.clear();
        noindex404 = page(404);
        noindex404.Indexed = "no";
        // One row for the image, mixed content and insecure form filters. Its status is 200 but
        // its type is no HTML, so its empty description must not count as missing.
        image = page(200);
        image.URL = "https://ex.com/a.png";
        image.ContentType = SharedText("image/png");
        image.ImgCount = 3;
        image.ImgNoAlt = 1;
        image.MixedContent = 2;
        image.InsecureForms = 1;
        // One letter under the limit of 10. Its description is empty, so it also passes "missing"
        // on the descriptions tab.
        titled9 = page(200);
        titled9.Title = letters(9);
        titleLong = page(200);
        // 71 letters, one over the limit, in 142 bytes. The description of 156 is one over the
        // limit of the over155 filter, though the descriptions tab by default starts only above
        // 170; filter and tab have separate limits.
        titleLong.Title = letters(71, "я");
        titleLong.Desc = letters(156);
        descShort = page(200);
        // One letter under the limit of below70, while the tab by default shows descriptions only
        // below 50.
        descShort.Desc = letters(69);
        // The word limits from both sides: 199 words is thin and low, 200 and 499 are only low,
        // and 500 is neither.
        thin = page(200);
        thin.WordCount = 199;
        words200 = page(200);
        words200.WordCount = 200;
        words499 = page(200);
        words499.WordCount = 499;
        words500 = page(200);
        words500.WordCount = 500;
        // This row and the next two have word counts that would be thin, but an error status or a
        // PDF type, so they are no pages and the content filters must pass them over.
        wordy404 = page(404);
        wordy404.WordCount = 150;
        wordy500 = page(500);
        wordy500.WordCount = 60;
        wordyPDF = page(200);
        wordyPDF.ContentType = SharedText("application/pdf");
        wordyPDF.WordCount = 150;
        // This row and the one after it have one thing each, to show that "missing" and "present"
        // read the field of the tab they are asked on: a canonical alone still leaves hreflang
        // missing, and the other way round.
        canonicalOnly = page(200);
        canonicalOnly.Canonical = "https://ex.com/c";
        hreflangOnly = page(200);
        hreflangOnly.Hreflang = SharedText("en");
        // Has a canonical but is an error page, so it is not listed as present.
        canonical404 = page(404);
        canonical404.Canonical = "https://ex.com/c";
        // The next link alone must be enough for the pagination tab, which otherwise would be
        // tested only with both links set.
        nextOnly = page(200);
        nextOnly.RelNext = SharedText("https://ex.com/2");
        // Has every optional field, so it passes each "present" filter and fails each "missing"
        // one. It is a 200 page marked noindex as well, the passing partner of noindex404.
        richPage = page(200);
        richPage.Title = "t";
        richPage.Desc = "d";
        richPage.Canonical = "c";
        richPage.Hreflang = SharedText("en");
        richPage.AMPHTML = SharedText("a");
        richPage.HasSchema = true;
        richPage.RelPrev = SharedText("p");
        richPage.RelNext = SharedText("n");
        richPage.Indexed = "no";
        readable30 = page(200);
        readable30.Readability = 30;
        // Left without a readability score, which must not be taken for a very low one.
        unscored = page(200);
        urlIssues = page(200);
        // All six codes in one row, so each address filter has to find its own code among the
        // others.
        urlIssues.URLIssues = {"too_long", "uppercase", "underscores", "parameters", "encoded_chars", "long_slug"};
        withViewport = page(200);
        withViewport.Viewport = SharedText("width=device-width");

        // No rel value is set, which makes this the passing case for "follow".
        internalLink.IsInternal = true;
        internalLink.Status = 200;
        internalLink.Type = SharedText("html");
        externalLink.Status = 200;
        externalLink.Type = SharedText("html");
        // Mixed case and a second word next to it: the filter has to find nofollow inside the
        // value, whatever its case.
        nofollowLink.Rel = SharedText("NoFollow ugc");
        nofollowLink.Status = 200;
        // Neither status is set here, while the next link has a target status of 200. The pair
        // shows that "zero" on links needs both to be 0.
        zeroLink.Type = SharedText("html");
        zeroToOk.TargetStatus = 200;
        linkTo404.TargetStatus = 404;
        // The type is html but the link type is Image, in capitals at the start; the image filter
        // must read the second field and ignore case.
        imageLink.Type = SharedText("html");
        imageLink.LinkType = SharedText("Image");
        imageLink.Status = 200;
        // The link's own status is 200, so only the 302 of its target can make it pass the
        // redirect filter.
        redirectLink.Status = 200;
        redirectLink.TargetStatus = 302;

        chain.Issue = SharedText("redirect_chain");
        chain.FinalStatus = 200;
        loop.Issue = SharedText("redirect_loop");
        loop.FinalStatus = 301;
        httpToHttps.Issue = SharedText("http_to_https");
        httpToHttps.FinalStatus = 200;
        // The code says nothing about the protocols, so the filter can find this row only by its
        // detail text.
        httpsToHttp.Issue = SharedText("x");
        httpsToHttp.Detail = SharedText("HTTPS -> HTTP ");
        httpsToHttp.FinalStatus = 200;
        toNonIndexable.Issue = SharedText("redirect_to_non_indexable");
        toNonIndexable.FinalStatus = 200;
        // The final status stays unset, which is what "toNoResponse" accepts; the other records
        // with a final status of 200 fail it.
        noFinal.Issue = SharedText("redirect_to_no_response");
        // A code of no meaning to the filters, yet three chain entries are enough to make it a
        // chain.
        finalOk.Issue = SharedText("other");
        finalOk.FinalStatus = 200;
        finalOk.Chain = {"a", "b", "c"};
        toError.Issue = SharedText("redirect_to_4xx_5xx");
        toError.FinalStatus = 500;

        canonicalExternal.Issue = SharedText("canonical_to_external");
        canonicalExternal.External = true;
        // Not flagged as external, so it also serves as the failing case for the external filter.
        canonicalPlain.Issue = SharedText("canonical_to_non_200");
        canonicalPlain.CanonicalStatus = 404;
        canonicalRedirected.Issue = SharedText("canonical_to_redirected_url");
        multiple.Issue = SharedText("multiple_canonicals");
        missingSelf.Issue = SharedText("missing_self_reference");
        missingReturn.Issue = SharedText("missing_return_tag");
        hreflangRedirected.Issue = SharedText("hreflang_to_redirected_url");
        invalidLang.Issue = SharedText("invalid_language");
        missingXDefault.Issue = SharedText("missing_x_default");
        notCrawled.Issue = SharedText("sitemap_url_not_crawled");
        notInSitemap.Issue = SharedText("crawled_url_not_in_sitemap");
        duplicateURL.Issue = SharedText("duplicate_sitemap_url");
        sitemapRedirects.Issue = SharedText("sitemap_url_redirects");
        nonIndexable.Issue = SharedText("sitemap_url_non_indexable");
        canonicalized.Issue = SharedText("sitemap_url_canonicalizes_elsewhere");
    }
};

// One row judged by one filter on one tab. The last field is shown only in the failure message and
// says which trait of the row decides.
struct FilterCase {
    std::string_view tab;
    std::string_view filter;
    RowView row;
    bool passes;
    const char* what;
};

// Each row is judged on its own and without duplicate groups. Many filters come as a pair, one row
// that passes and a near one that does not, so that a rule which accepts everything would be
// noticed.
TEST(TableFilters, EveryNamedFilter)
{
    const Fixture f;
    auto v = [](const auto& row) { return viewRow(row); };
    // The same filter name can mean different things by tab: "external" reads the flag of a link
    // or canonical record, and "missing" reads the tab's own field. A name without a rule lets
    // every row pass, as do "Missing" with a capital and "redirected" on links. On "internal",
    // though, "missing" and "present" have a rule and pass nothing, as that tab has no field of
    // its own. Spaces around a filter name are trimmed.
    const FilterCase cases[] = {
        {"internal", "2xx", v(f.ok200), true, "200"},
        {"internal", "2xx", v(f.redirect301), false, "301"},
        {"internal", "3xx", v(f.redirect301), true, "301"},
        {"response", "redirect", v(f.ok200), false, "a 200 page without an issue"},
        {"links", "redirect", v(f.redirectLink), true, "target status 302"},
        {"sitemap-issues", "redirects", v(f.sitemapRedirects), true, "issue with redirect"},
        {"internal", "4xx", v(f.notFound), true, "404"},
        {"internal", "4xx", v(f.serverError), false, "503"},
        {"internal", "5xx", v(f.serverError), true, "503"},
        {"internal", "zero", v(f.noAnswer), true, "status 0"},
        {"internal", "zero", v(f.ok200), false, "status 200"},
        {"links", "zero", v(f.zeroLink), true, "status and target status 0"},
        {"links", "zero", v(f.zeroToOk), false, "status 0, target 200"},
        {"links", "broken", v(f.linkTo404), true, "status 0, target 404"},
        {"links", "broken", v(f.zeroToOk), false, "status 0, target 200"},
        {"internal", "broken", v(f.notFound), true, "404 page"},
        {"canonical-issues", "non200", v(f.canonicalPlain), true, "canonical status 404"},
        {"redirect-chains", "toError", v(f.toError), true, "final status 500"},
        {"redirect-chains", "toError", v(f.chain), false, "final status 200"},
        {"redirect-chains", "toNoResponse", v(f.noFinal), true, "no final status"},
        {"redirect-chains", "toNoResponse", v(f.finalOk), false, "final status 200"},
        {"internal", "html", v(f.ok200), true, "text/html"},
        {"internal", "images", v(f.image), true, ".png"},
        {"internal", "unknown", v(f.noAnswer), true, "no type, no extension"},
        {"internal", "css", v(f.ok200), false, "html"},
        {"security", "http", v(f.notFound), true, "not https"},
        {"security", "http", v(f.ok200), false, "https"},
        {"security", "missingHsts", v(f.notFound), true, "no hsts"},
        {"security", "missingCsp", v(f.ok200), false, "csp"},
        {"security", "missingXFrame", v(f.notFound), true, "no x-frame"},
        {"security", "mixed", v(f.image), true, "mixed content 2"},
        {"security", "insecureForms", v(f.image), true, "insecure form"},
        {"security", "errors", v(f.notFound), true, "404"},
        {"security", "errors", v(f.ok200), false, "200"},
        {"mobile", "hasViewport", v(f.withViewport), true, "viewport"},
        {"mobile", "missingViewport", v(f.withViewport), false, "viewport"},
        {"images", "hasImages", v(f.image), true, "3 images"},
        {"images", "missingAlt", v(f.image), true, "1 without alt"},
        {"images", "missingAlt", v(f.ok200), false, "no images"},
        {"titles", "over70", v(f.titleLong), true, "71 letters of two bytes"},
        {"titles", "below10", v(f.titled9), true, "9 letters"},
        {"titles", "below10", v(f.noAnswer), false, "no title"},
        {"titles", "missing", v(f.unscored), true, "a page without a title"},
        {"titles", "missing", v(f.noAnswer), false, "no answer is no page"},
        {"titles", "missing", v(f.notFound), false, "a 404 is no page"},
        {"descriptions", "missing", v(f.redirect301), false, "a redirect is no page"},
        {"descriptions", "missing", v(f.image), false, "a png is no page"},
        {"descriptions", "over155", v(f.titleLong), true, "156"},
        {"descriptions", "below70", v(f.descShort), true, "69"},
        {"descriptions", "below70", v(f.noAnswer), false, "none"},
        {"canonicals", "missing", v(f.richPage), false, "everything present"},
        {"canonicals", "missing", v(f.ok200), true, "no canonical"},
        {"canonicals", "missing", v(f.canonicalOnly), false, "a canonical, nothing else"},
        {"canonicals", "present", v(f.richPage), true, "everything present"},
        {"canonicals", "present", v(f.noAnswer), false, "nothing present"},
        {"canonicals", "present", v(f.hreflangOnly), false, "hreflang is not the canonical"},
        {"canonicals", "present", v(f.canonical404), false, "a 404 is no page"},
        {"titles", "missing", v(f.ok200), false, "a title, no canonical"},
        {"descriptions", "missing", v(f.titled9), true, "no description"},
        {"descriptions", "missing", v(f.ok200), false, "a description"},
        {"hreflang", "missing", v(f.canonicalOnly), true, "no hreflang"},
        {"hreflang", "present", v(f.hreflangOnly), true, "hreflang"},
        {"amp", "missing", v(f.richPage), false, "amphtml"},
        {"amp", "present", v(f.richPage), true, "amphtml"},
        {"structured", "missing", v(f.ok200), true, "no schema"},
        {"structured", "present", v(f.richPage), true, "schema"},
        {"pagination", "missing", v(f.ok200), true, "neither link"},
        {"pagination", "missing", v(f.nextOnly), false, "rel next"},
        {"pagination", "present", v(f.nextOnly), true, "rel next"},
        {"internal", "missing", v(f.unscored), false, "no field of its own on this tab"},
        {"internal", "present", v(f.richPage), false, "no field of its own on this tab"},
        {"canonicals", "Missing", v(f.richPage), true, "a capital letter is another name"},
        {"directives", "noindex", v(f.richPage), true, "indexed no"},
        {"directives", "noindex", v(f.noindex404), false, "a 404 with noindex is no page"},
        {"directives", "nofollow", v(f.richPage), false, "page rows carry no nofollow flag"},
        {"content", "thin", v(f.thin), true, "199 words"},
        {"content", "thin", v(f.words200), false, "200 words"},
        {"content", "lowContent", v(f.thin), true, "199 words"},
        {"content", "lowContent", v(f.words200), true, "200 words"},
        {"content", "lowContent", v(f.words499), true, "499 words"},
        {"content", "lowContent", v(f.words500), false, "500 words"},
        {"content", "lowContent", v(f.noAnswer), false, "0 words"},
        {"content", "thin", v(f.noAnswer), false, "0 words"},
        {"content", "thin", v(f.wordy404), false, "a worded 404 is no page"},
        {"content", "thin", v(f.wordy500), false, "a worded 500 is no page"},
        {"content", "lowContent", v(f.wordy404), false, "a worded 404 is no page"},
        {"content", "lowContent", v(f.wordy500), false, "a worded 500 is no page"},
        {"content", "lowContent", v(f.wordyPDF), false, "a download is no page"},
        {"content", "lowReadability", v(f.readable30), true, "score 30"},
        {"content", "lowReadability", v(f.unscored), false, "no score"},
        {"pagination", "prev", v(f.richPage), true, "rel prev"},
        {"pagination", "next", v(f.ok200), false, "no rel next"},
        {"url", "tooLong", v(f.urlIssues), true, "too_long"},
        {"url", "uppercase", v(f.urlIssues), true, "uppercase"},
        {"url", "underscores", v(f.urlIssues), true, "underscores"},
        {"url", "parameters", v(f.urlIssues), true, "parameters"},
        {"url", "encoded", v(f.urlIssues), true, "encoded_chars"},
        {"url", "longSlug", v(f.urlIssues), true, "long_slug"},
        {"url", "longSlug", v(f.ok200), false, "no url issues"},
        {"links", "internal", v(f.internalLink), true, "internal link"},
        {"links", "external", v(f.externalLink), true, "is_internal false"},
        {"links", "external", v(f.internalLink), false, "internal link"},
        {"canonical-issues", "external", v(f.canonicalExternal), true, "flagged external"},
        {"canonical-issues", "external", v(f.canonicalPlain), false, "not flagged"},
        {"internal", "external", v(f.ok200), false, "internal page"},
        {"links", "nofollow", v(f.nofollowLink), true, "rel NoFollow"},
        {"links", "follow", v(f.nofollowLink), false, "rel NoFollow"},
        {"links", "follow", v(f.internalLink), true, "no rel"},
        {"links", "image", v(f.imageLink), true, "link type Image"},
        {"links", "canonical", v(f.imageLink), false, "image link"},
        {"links", "hreflang", v(f.internalLink), false, "html link"},
        {"redirect-chains", "chain", v(f.chain), true, "redirect_chain"},
        {"redirect-chains", "chain", v(f.finalOk), true, "three chain entries"},
        {"redirect-chains", "loop", v(f.loop), true, "redirect_loop"},
        {"redirect-chains", "httpHttps", v(f.httpToHttps), true, "http_to_https"},
        {"redirect-chains", "httpsHttp", v(f.httpToHttps), false, "http_to_https"},
        {"redirect-chains", "httpsHttp", v(f.httpsToHttp), true, "detail HTTPS -> HTTP"},
        {"redirect-chains", "toNonIndexable", v(f.toNonIndexable), true, "redirect_to_non_indexable"},
        {"redirect-chains", "toNonIndexable", v(f.chain), false, "redirect_chain"},
        {"titleDupes", "duplicate", v(f.ok200), true, "every row of a duplicate table"},
        {"descDupes", "duplicate", v(f.noAnswer), true, "every row of a duplicate table"},
        {"sitemap-issues", "duplicate", v(f.duplicateURL), true, "duplicate_sitemap_url"},
        {"sitemap-issues", "duplicate", v(f.notCrawled), false, "not crawled"},
        {"sitemap-issues", "notCrawled", v(f.notCrawled), true, "not crawled"},
        {"sitemap-issues", "notInSitemap", v(f.notInSitemap), true, "not in sitemap"},
        {"sitemap-issues", "nonIndexable", v(f.nonIndexable), true, "non indexable"},
        {"sitemap-issues", "canonicalized", v(f.canonicalized), true, "canonicalizes elsewhere"},
        {"canonical-issues", "missingSelf", v(f.missingSelf), true, "missing self"},
        {"canonical-issues", "redirected", v(f.canonicalRedirected), true, "canonical to redirected"},
        {"canonical-issues", "redirected", v(f.multiple), false, "multiple"},
        {"canonical-issues", "multiple", v(f.multiple), true, "multiple"},
        {"hreflang-issues", "redirected", v(f.hreflangRedirected), true, "hreflang to redirected"},
        {"hreflang-issues", "redirected", v(f.canonicalRedirected), false, "a canonical code"},
        {"links", "redirected", v(f.internalLink), true, "no rule on this tab"},
        {"hreflang-issues", "missingReturn", v(f.missingReturn), true, "missing return"},
        {"hreflang-issues", "invalidLang", v(f.invalidLang), true, "invalid language"},
        {"hreflang-issues", "invalidLang", v(f.missingReturn), false, "missing return"},
        {"hreflang-issues", "missingXDefault", v(f.missingXDefault), true, "missing x-default"},
        {"pagespeed", "done", v(f.ok200), false, "no PageSpeed keys"},
        {"pagespeed", "error", v(f.ok200), false, "no PageSpeed keys"},
        {"internal", "noSuchFilter", v(f.ok200), true, "a name without a rule"},
        {"internal", " all ", v(f.noAnswer), true, "all, trimmed"},
    };
    for (const FilterCase& c : cases) {
        EXPECT_EQ(matchesTableFilter(c.tab, c.filter, c.row), c.passes) << c.tab << " / " << c.filter << ": " << c.what;
    }
}

// "Is a duplicate" is membership of the store's duplicate groups, never a
// comparison of the rows at hand: the titles tab and its filter read the same
// groups, on the titles and descriptions tabs alike.
TEST(TableFilters, DuplicateOnTitlesAndDescriptionsReadsTheDuplicateGroups)
{
    // Four pages with equal titles and equal descriptions, so that any comparison of texts would
    // call all of them duplicates.
    std::vector<PageResult> rows(4, page(200));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].URL = "https://ex.com/" + std::to_string(i);
        rows[i].Title = letters(30);      // a normal length: no length fault
        rows[i].Desc = letters(100, "b"); // the same, but in no group below
    }
    // Only rows 0 and 2 are put into the title group; rows 1 and 3 share their title but must not
    // count. The description group stays empty.
    const PageRows titleGroup = shareRows({rows[0], rows[2]});
    const PageRows descGroup;
    const auto titleDupes = dupeMembers(titleGroup);
    const auto descDupes = dupeMembers(descGroup);
    // The context holds pointers to the two member sets, so they have to live as long as it is
    // used.
    const FilterContext context{&titleDupes, &descDupes};
    const auto views = viewRows(rows);

    // Runs the whole path from query text to result. The positions are indexes into the views, not
    // row contents.
    auto positions = [&](std::string_view query, std::string_view tab, const FilterContext& c) {
        return filterSortPage(parseTableQuery(query, tab), views, c).positions;
    };
    const std::vector<std::size_t> group{0, 2};
    // With titles of 30 letters no length rule applies, so both the filter and the tab itself can
    // show rows 0 and 2 only because of the group.
    EXPECT_EQ(positions("filter=duplicate", "titles", context), group);
    EXPECT_EQ(positions("", "titles", context), group) << "the tab holds its duplicates";
    EXPECT_TRUE(positions("filter=duplicate", "descriptions", context).empty()) << "equal texts in no group";
    EXPECT_TRUE(positions("", "descriptions", context).empty());
    EXPECT_TRUE(positions("filter=duplicate", "titles", {}).empty()) << "no groups, no duplicates";
    EXPECT_TRUE(positions("filter=duplicate", "internal", context).empty()) << "page rows carry no issue";
    EXPECT_TRUE(matchInternalTab("titles", rows[2], context));
    // Has the same title as row 2 but stands in no group, which is the whole difference between
    // the two answers.
    EXPECT_FALSE(matchInternalTab("titles", rows[1], context));

    // A copy of a group's row (the per-tab file's rows are copies) is judged as the row.
    const PageResult copy = rows[0];
    // Membership therefore cannot hang on where a row lies in memory.
    EXPECT_TRUE(matchesTableFilter("titles", "duplicate", viewRow(copy), context));
}

// The AMP, hreflang, pagination and structured data tabs show the pages that
// have their thing; "missing" there lists every page the tab leaves out, so
// each page stands in exactly one of the two, and rows that are no pages in
// neither. The other keys keep to the tab's rows.
TEST(TableFilters, MissingOnTheTabsOfThingsListsThePagesTheTabLeavesOut)
{
    // A tab and the way to give a page what that tab is about. The lambdas below capture nothing,
    // which is why they fit a plain function pointer.
    struct Thing {
        std::string_view tab;
        void (*give)(PageResult&);
    };
    const Thing things[] = {
        {"amp", [](PageResult& p) { p.AMPHTML = SharedText("https://ex.com/amp"); }},
        {"hreflang", [](PageResult& p) { p.Hreflang = SharedText("en https://ex.com/"); }},
        {"pagination", [](PageResult& p) { p.RelPrev = SharedText("https://ex.com/1"); }},
        {"structured",
         [](PageResult& p) {
             // In the tests above, the types alone put a page on the tab and the flag alone passes
             // "present". Setting both lets the tab and the filter agree on the row.
             p.HasSchema = true;
             p.SchemaTypes = SharedText("Article");
         }},
    };
    for (const Thing& thing : things) {
        SCOPED_TRACE(thing.tab);
        // 0 and 2 have the thing, 1 and 3 do not; 4 and 5 are error pages, 6 no answer.
        std::vector<PageResult> rows{page(200), page(200), page(200), page(200), page(404), page(500), page(0)};
        for (std::size_t i = 0; i < rows.size(); ++i) {
            rows[i].URL = "https://ex.com/" + std::to_string(i);
        }
        // Row 5 gets the thing although it is an error page, so it can show where the tab and its
        // filters part.
        for (std::size_t i : {0, 2, 5}) {
            thing.give(rows[i]);
        }
        const auto views = viewRows(rows);
        // Also checks for each query that the total equals the number of positions, so none of
        // these results may be cut to a page.
        auto positions = [&](std::string_view query) {
            const TablePage page = filterSortPage(parseTableQuery(query, thing.tab), views);
            EXPECT_EQ(page.total, static_cast<std::int64_t>(page.positions.size())) << query;
            return page.positions;
        };
        // The tab itself shows row 5, as it asks only for the thing. "present" and "missing" ask
        // for a page first, so row 5 is in neither, and rows 4 and 6 are in none of the three.
        EXPECT_EQ(positions(""), (std::vector<std::size_t>{0, 2, 5}));
        EXPECT_EQ(positions("filter=missing"), (std::vector<std::size_t>{1, 3})) << "every page outside the tab";
        EXPECT_EQ(positions("filter=present"), (std::vector<std::size_t>{0, 2})) << "the tab's pages";
        EXPECT_EQ(positions("filter=missing&q=ex.com/3"), (std::vector<std::size_t>{3})) << "searched within them";
        // Row 6 has status 0 but lacks the thing. The zero filter only narrows the rows the tab
        // shows, so it finds nothing.
        EXPECT_TRUE(positions("filter=zero").empty()) << "no answer is not in the tab";
        // With ownRows set, a filter chooses from all the rows and not from those the tab shows by
        // default. Without it, "missing" would search among pages that have the thing and always
        // come back empty.
        EXPECT_TRUE(resolveTableFilter(thing.tab, "missing").ownRows);
        EXPECT_FALSE(resolveTableFilter(thing.tab, "present").ownRows);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            // The check of a single row must come to the same choice as the query over the whole
            // list.
            EXPECT_EQ(matchesTableRow(thing.tab, "missing", "", views[i]), i == 1 || i == 3) << i;
        }
    }
    EXPECT_FALSE(resolveTableFilter("canonicals", "missing").ownRows) << "the canonicals tab holds every row";
    EXPECT_FALSE(resolveTableFilter("titles", "missing").ownRows);
}

// The page offers these keys in its filter lists and sends them as they stand;
// a key without a rule here would pass every row of its tab unnoticed. The
// PageSpeed tab is built and filtered in the page alone.
TEST(TableFilters, EveryKeyThePageOffersHasARule)
{
    auto text = readRegularFile(std::string(ORV_TEST_DATA_DIR) + "/../web/filter_keys.json");
    // Reading and decoding are asserted, because with no keys the loop below would have nothing to
    // check.
    ASSERT_TRUE(text) << text.error().message;
    std::map<std::string, std::vector<std::string>> vocabulary;
    ASSERT_TRUE(json::decodeStrict(text.value(), vocabulary));
    // Fixes the number of tabs in the file, so a tab added or dropped there has to be matched
    // here.
    EXPECT_EQ(vocabulary.size(), 30U);
    std::size_t keys = 0;
    for (const auto& [tab, filters] : vocabulary) {
        if (tab == "pagespeed") {
            continue;
        }
        for (const std::string& filter : filters) {
            ++keys;
            // A null rule is what an unknown filter name resolves to; the match itself would not
            // show it, since such a name passes every row.
            EXPECT_NE(resolveTableFilter(tab, filter).rule, nullptr) << tab << " / " << filter;
        }
    }
    // Makes sure the loop really saw the keys, as empty lists under the right tabs would pass
    // everything above.
    EXPECT_GT(keys, 100U);
}

} // namespace
} // namespace orv
