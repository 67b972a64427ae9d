/*
 * Pins down the URL rules a crawl depends on: which links are followed, which count as external,
 * and which text serves as the key of a page. Links run from a parsed page URL through
 * resolveLinkWithOptions or the simpler resolveLink, and the remaining tests check key building,
 * file extensions, host comparison, rel words and URL issues one by one. Shared CrawlOptions
 * objects sit at the top, and table rows point to them. The expected values are exact strings, so
 * a change in encoding, parameter order or trimming shows up as a failure.
 */
#include "crawler/url_rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

// Parses a URL that a test takes for granted. If parsing fails, the failure is recorded and an
// empty ParsedURL is returned, so the remaining rows of a table still run and the empty optional
// is never read.
ParsedURL page(const char* text)
{
    auto url = parseURL(text);
    EXPECT_TRUE(url) << text;
    return url ? *url : ParsedURL{};
}

// Builds options from the defaults plus the few members a test cares about, which lets the result
// be const. The parameter is a plain function pointer, so only lambdas without captures can be
// passed.
CrawlOptions withFlags(void (*set)(CrawlOptions&))
{
    CrawlOptions options;
    set(options);
    return options;
}

// Rows keep pointers to these objects, which live as long as the program. Each one changes a
// single rule, or one group of switches, so a differing result can be traced to it.
const CrawlOptions kPlain{};
const CrawlOptions kOutsideFolder = withFlags([](CrawlOptions& o) { o.CrawlOutsideStartFolder = true; });
const CrawlOptions kSubdomains = withFlags([](CrawlOptions& o) { o.CrawlAllSubdomains = true; });
const CrawlOptions kNoFragments = withFlags([](CrawlOptions& o) { o.IgnoreFragments = true; });
// The name is compared whole and with its letter case: "utm" is removed, while "UTM" stays.
const CrawlOptions kRemoveUtm = withFlags([](CrawlOptions& o) { o.RemoveURLParams = {"utm"}; });
const CrawlOptions kAllResources = withFlags([](CrawlOptions& o) {
    o.CrawlImages = true;
    o.CrawlCSS = true;
    o.CrawlJS = true;
    o.CrawlPDF = true;
});

// One link on one page, with the start URL that sets the site's scope and the outcome expected
// from it.
struct LinkCase {
    const char* page;
    const char* href;
    const char* base;
    // A pointer, so that rows share the option sets and a row can use them by name.
    const CrawlOptions* options;
    const char* target; // "" when the link is dropped
    // Stays false for a dropped link, since there is no target to classify.
    bool external;
};

TEST(ResolveLinkWithOptions, Cases)
{
    // Scope is judged by host and folder, not by port: a page on port 8443 is still on the site.
    // Folders match by whole segments, so with the base "/blog" the path "/blog/x" is inside and
    // "/blogger" is outside. Subdomains count in one direction, from the base downwards: with
    // "shop.ex.com" as base, "ex.com" is external even with kSubdomains. "badex.com" shows that a
    // shared ending without a dot is not enough.
    const LinkCase cases[] = {
        // Links that lead nowhere a crawler goes.
        {"https://ex.com/blog/post", "", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", "  \t ", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", " #top", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", "MAILTO:a@ex.com", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", "Tel:+70000000000", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", "JavaScript:void(0)", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", "DATA:text/plain,x", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", "java\nscript://ex.com/%0Aalert(1)", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", "skype:someone?call", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/blog/post", "http://ex.com:99999/", "https://ex.com", &kPlain, "", false},
        // Fragments are part of the key unless ignored.
        {"https://ex.com/blog/post", "/a#x", "https://ex.com", &kPlain, "https://ex.com/a#x", false},
        {"https://ex.com/blog/post", "/a#y", "https://ex.com", &kPlain, "https://ex.com/a#y", false},
        {"https://ex.com/blog/post", "/a#y", "https://ex.com", &kNoFragments, "https://ex.com/a", false},
        // Scope switches: "www.", subdomains, letter case, folder.
        {"https://ex.com/", "https://www.ex.com/p", "https://ex.com", &kPlain, "https://www.ex.com/p", true},
        {"https://ex.com/", "https://www.ex.com/p", "https://ex.com", &kOutsideFolder, "https://www.ex.com/p", false},
        {"https://ex.com/", "https://www.ex.com/p", "https://ex.com", &kSubdomains, "https://www.ex.com/p", false},
        {"https://ex.com/", "https://shop.ex.com/", "https://ex.com", &kPlain, "https://shop.ex.com/", true},
        {"https://ex.com/", "https://shop.ex.com/", "https://ex.com", &kOutsideFolder, "https://shop.ex.com/", true},
        {"https://ex.com/", "https://shop.ex.com/", "https://ex.com", &kSubdomains, "https://shop.ex.com/", false},
        {"https://shop.ex.com/", "https://ex.com/", "https://shop.ex.com", &kSubdomains, "https://ex.com/", true},
        {"https://ex.com/", "https://badex.com/", "https://ex.com", &kSubdomains, "https://badex.com/", true},
        {"https://ex.com/", "https://EX.com/p", "https://ex.com", &kPlain, "https://EX.com/p", false},
        {"https://ex.com:8443/", "/p", "https://ex.com", &kPlain, "https://ex.com:8443/p", false},
        {"https://ex.com/blog/", "x", "https://ex.com/blog", &kPlain, "https://ex.com/blog/x", false},
        {"https://ex.com/blog/", "/blog", "https://ex.com/blog/", &kPlain, "https://ex.com/blog", false},
        {"https://ex.com/blog/", "/blogger", "https://ex.com/blog", &kPlain, "https://ex.com/blogger", true},
        {"https://ex.com/blog/", "/shop", "https://ex.com/blog", &kOutsideFolder, "https://ex.com/shop", false},
        // Assets on the site are dropped; the same file elsewhere is an external target.
        {"https://ex.com/", "/img/Photo.JPG", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/", "https://cdn.net/Photo.JPG", "https://ex.com", &kPlain, "https://cdn.net/Photo.JPG", true},
        {"https://ex.com/", "/font.woff2", "https://ex.com", &kAllResources, "", false},
        {"https://ex.com/", "/doc.pdf", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/", "/style.css?v=3", "https://ex.com", &kPlain, "", false},
        // Asset files on the site stay dropped whatever the switches say; the
        // switches only drop targets whose text, not path, ends like one.
        {"https://ex.com/", "/doc.PDF", "https://ex.com", &kAllResources, "", false},
        {"https://ex.com/", "/style.css?v=3", "https://ex.com", &kAllResources, "", false},
        {"https://ex.com/", "/photo.webp", "https://ex.com", &kAllResources, "", false},
        {"https://ex.com/", "/page.php?file=a.pdf", "https://ex.com", &kPlain, "", false},
        {"https://ex.com/", "/page.php?file=a.pdf", "https://ex.com", &kAllResources,
         "https://ex.com/page.php?file=a.pdf", false},
        // Crawl-key rules apply to the target.
        {"https://ex.com/", "/p?b=2&utm=x&a=1", "https://ex.com", &kRemoveUtm, "https://ex.com/p?a=1&b=2", false},
        {"https://ex.com/", "/p?UTM=x", "https://ex.com", &kRemoveUtm, "https://ex.com/p?UTM=x", false},
        // Real-world paths and hosts.
        {"https://ex.com/", "/каталог/ ", "https://ex.com", &kPlain,
         "https://ex.com/%D0%BA%D0%B0%D1%82%D0%B0%D0%BB%D0%BE%D0%B3/", false},
        {"https://ex.com/a/b/", "../../../c/./d", "https://ex.com", &kPlain, "https://ex.com/c/d", false},
        {"https://xn--e1afmkfd.xn--p1ai/", "https://ПРИМЕР.РФ/о-нас", "https://пример.рф", &kPlain,
         "https://xn--e1afmkfd.xn--p1ai/%D0%BE-%D0%BD%D0%B0%D1%81", false},
        {"https://ex.com/", "ftp://files.ex.org/a", "https://ex.com", &kPlain, "ftp://files.ex.org/a", true},
        // A base that does not parse falls back to the resolver without settings.
        {"https://ex.com/", "/a#x", "https://ex.com:bad", &kPlain, "https://ex.com/a", true},
        {"https://[::1]/", "/a#x", "https://[::1", &kPlain, "https://[::1]/a", false},
        {"https://ex.com/", "https://ex.com:bad/a", "https://ex.com:bad", &kPlain, "", false},
    };
    for (const auto& c : cases) {
        // The std::string in front makes each "+" join text; two bare char pointers could not be
        // added.
        SCOPED_TRACE(std::string(c.page) + " + " + c.href + " @ " + c.base);
        // The page URL resolves relative links and the base only decides scope, which is why the
        // two can differ within a row.
        const auto got = resolveLinkWithOptions(page(c.page), c.href, c.base, *c.options);
        EXPECT_EQ(got.URL, c.target);
        EXPECT_EQ(got.External, c.external);
    }
}

TEST(ResolveLink, DropsFragmentsAndAssetsOnTheSite)
{
    const auto from = page("https://ex.com/blog/post");
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    // Both fragments lead to the same target, unlike with kPlain in the table above.
    EXPECT_EQ(resolveLink(from, "/a#x", "https://ex.com"), (LinkTarget{"https://ex.com/a", false}));
    EXPECT_EQ(resolveLink(from, "/a#y", "https://ex.com"), (LinkTarget{"https://ex.com/a", false}));
    // Without options no parameter is removed or sorted; only the fragment goes.
    EXPECT_EQ(resolveLink(from, "/a?x=1&utm=2#y", "https://ex.com"), (LinkTarget{"https://ex.com/a?x=1&utm=2", false}));
    // LinkTarget{} stands for a dropped link. The extension is matched in any letter case, and the
    // same kind of file on another host is kept as external.
    EXPECT_EQ(resolveLink(from, "/logo.SVG", "https://ex.com"), LinkTarget{});
    EXPECT_EQ(resolveLink(from, "https://cdn.net/logo.svg", "https://ex.com"),
              (LinkTarget{"https://cdn.net/logo.svg", true}));
    EXPECT_EQ(resolveLink(from, "https://www.ex.com/", "https://ex.com"), (LinkTarget{"https://www.ex.com/", true}));
    EXPECT_EQ(resolveLink(from, "mailto:x@ex.com", "https://ex.com"), LinkTarget{});
    EXPECT_EQ(resolveLink(from, "/a", "https://ex.com/"), (LinkTarget{"https://ex.com/a", false}));
    EXPECT_EQ(resolveLink(from, "/a", "https://ex"), (LinkTarget{"https://ex.com/a", true}));
    // A base that does not parse: on the site when the text begins with the base text.
    EXPECT_EQ(resolveLink(from, "/a", "https://ex.com:x"), (LinkTarget{"https://ex.com/a", true}));
    EXPECT_EQ(resolveLink(page("https://[::1]/"), "/a", "https://[::1"), (LinkTarget{"https://[::1]/a", false}));
}

// A URL, the options in force and the exact key expected for it.
struct KeyCase {
    const char* url;
    const CrawlOptions* options;
    const char* key;
};

TEST(NormalizeCrawlURL, Cases)
{
    const CrawlOptions ignoreParams = withFlags([](CrawlOptions& o) { o.IgnoreURLParams = true; });
    // Two names in different case show that matching is exact: "Y" is removed from the first row
    // that uses this set, while "y" is kept.
    const CrawlOptions removeX = withFlags([](CrawlOptions& o) { o.RemoveURLParams = {"x", "Y"}; });
    // Removing parameters rebuilds the query. From "z=1&x=2&y=a+b%20c&Y=3" the names x and Y go,
    // the rest is sorted by name and spaces become "+", giving "y=a+b+c&z=1". Pieces with a
    // semicolon or a bad escape are lost on the way, and "b" becomes "b=". Without a removal list
    // the query keeps its order. Text that does not parse is only trimmed. Host case and an
    // explicit ":443" stay in the key.
    const KeyCase cases[] = {
        {"", &kPlain, ""},
        {" \t ", &kPlain, ""},
        {" https://ex.com/a#f ", &kPlain, "https://ex.com/a#f"},
        {" https://ex.com/a#f ", &kNoFragments, "https://ex.com/a"},
        {"https://ex.com/a?x=1#f", &ignoreParams, "https://ex.com/a#f"},
        {"https://ex.com/a?", &ignoreParams, "https://ex.com/a"},
        {"https://ex.com/?z=1&x=2&y=a+b%20c&Y=3", &removeX, "https://ex.com/?y=a+b+c&z=1"},
        {"https://ex.com/?x=1&Y=2", &removeX, "https://ex.com/"},
        {"https://ex.com/?a=1;b=2&c=3&d=%zz", &removeX, "https://ex.com/?c=3"},
        {"https://ex.com/?c=1&b", &removeX, "https://ex.com/?b=&c=1"},
        {"https://ex.com/?b=1&a=2", &kPlain, "https://ex.com/?b=1&a=2"},
        {"  http://ex.com:99999/a  ", &kPlain, "http://ex.com:99999/a"},
        {"HTTP://Ex.com/a b", &kPlain, "http://Ex.com/a%20b"},
        {"https://пример.рф/Путь", &kPlain, "https://xn--e1afmkfd.xn--p1ai/%D0%9F%D1%83%D1%82%D1%8C"},
        {"https://ex.com:443/", &kPlain, "https://ex.com:443/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto key = normalizeCrawlURL(c.url, *c.options);
        EXPECT_EQ(key, c.key);
        // A key fed back in must come out unchanged; otherwise a page could be listed under two
        // keys, depending on how often its URL was normalized.
        EXPECT_EQ(normalizeCrawlURL(key, *c.options), key);
    }
}

TEST(ParseRemoveParamList, FirstFormOfEachNameInOrder)
{
    // Commas, semicolons and white space all separate names. Names differing only in case count as
    // repeats and the first spelling wins, so "UTM_SOURCE" is dropped in favour of "utm_source".
    EXPECT_EQ(parseRemoveParamList("utm_source, UTM_SOURCE;gclid\nfbclid"),
              (std::vector<std::string>{"utm_source", "gclid", "fbclid"}));
    // Separators in a row must not produce empty names.
    EXPECT_EQ(parseRemoveParamList(" \r\n\t,;; "), std::vector<std::string>{});
    EXPECT_EQ(parseRemoveParamList("Ref ref REF sid"), (std::vector<std::string>{"Ref", "sid"}));
}

TEST(IsJunk, PathExtensionOnly)
{
    // The extension is read from the last segment of the decoded path: "a%2Epng" counts as
    // "a.png", while a query, a closing slash or a dotted folder name does not count. A URL that
    // does not parse is junk, as port 99999 shows, being above the highest port, 65535.
    const std::pair<const char*, bool> cases[] = {
        {"https://ex.com/a.PNG", true},      {"https://ex.com/a.png?x=1", true},
        {"https://ex.com/a%2Epng", true},    {"https://ex.com/files/a.tar.zip", true},
        {"https://ex.com/a.png/", false},    {"https://ex.com/dir.zip/file", false},
        {"https://ex.com/page.html", false}, {"https://ex.com/?f=a.png", false},
        {"https://ex.com/", false},          {"https://ex.com/a.", false},
        {"http://ex.com:99999/", true},
    };
    for (const auto& [url, junk] : cases) {
        EXPECT_EQ(isJunk(url), junk) << url;
    }
}

TEST(ResourceAllowed, SwitchesLookAtTheWholeTextsExtension)
{
    // Unlike isJunk, the extension is taken from the end of the whole text. "a.css?v=2" therefore
    // ends in "css?v=2", which no switch covers, and passes even with CSS off. An extension
    // without a switch, such as ".html", is allowed.
    const std::tuple<const char*, const CrawlOptions*, bool> cases[] = {
        {"https://ex.com/a.css", &kPlain, false},
        {"https://ex.com/a.js", &kPlain, false},
        {"https://ex.com/a.ICO", &kPlain, false},
        {"https://ex.com/a.css", &kAllResources, true},
        {"https://ex.com/a.jpeg", &kAllResources, true},
        {"https://ex.com/a.html", &kPlain, true},
        {"https://ex.com/", &kPlain, true},
        // The query counts: a page whose text ends like a style sheet is dropped with the switch off.
        {"https://ex.com/?x=a.css", &kPlain, false},
        {"https://ex.com/?x=a.css", &kAllResources, true},
        {"https://ex.com/a.css?v=2", &kPlain, true},
        {"https://ex.com/dir.pdf/page", &kPlain, true},
    };
    for (const auto& [url, options, allowed] : cases) {
        EXPECT_EQ(resourceAllowed(url, *options), allowed) << url;
    }
}

TEST(HostRules, NoWWWAndRegisteredHost)
{
    EXPECT_EQ(hostNoWWW(" WWW.Ex.com "), "ex.com");
    EXPECT_EQ(hostNoWWW("www."), "");
    EXPECT_EQ(hostNoWWW("wwwex.com"), "wwwex.com");
    EXPECT_EQ(hostNoWWW("www.www.ex.com"), "www.ex.com");

    const std::tuple<const char*, const char*, bool> cases[] = {
        {"shop.ex.com", "ex.com", true},  {"a.b.ex.com", "www.ex.com", true},
        {"www.ex.com", "ex.com", true},   {"EX.com", "ex.COM", true},
        {"ex.com", "shop.ex.com", false}, {"badex.com", "ex.com", false},
        {"ex.com.", "", false},           {"", "", true},
    };
    for (const auto& [host, base, same] : cases) {
        EXPECT_EQ(sameRegisteredHost(host, base), same) << host << " vs " << base;
    }
}

TEST(HostRules, InternalAbsoluteAndSameHost)
{
    // Scheme, port, letter case and outer white space do not matter for being internal.
    EXPECT_TRUE(isInternalAbs(" https://EX.COM/a ", "https://ex.com"));
    EXPECT_TRUE(isInternalAbs("http://ex.com:8080/a", "https://ex.com"));
    // A relative link is refused here, so it has to be resolved before the call.
    EXPECT_FALSE(isInternalAbs("/a", "https://ex.com"));
    // The host must be compared as parsed. In this URL "ex.com" is merely the start of a longer
    // host, and in the next it is the user name in front of the real host, "evil.net".
    EXPECT_FALSE(isInternalAbs("https://ex.com.evil.net/", "https://ex.com"));
    EXPECT_FALSE(isInternalAbs("https://ex.com@evil.net/", "https://ex.com"));
    // The base's folder counts too: "/shop" is outside "/blog" although the host is the same.
    EXPECT_FALSE(isInternalAbs("https://ex.com/shop", "https://ex.com/blog"));
    EXPECT_FALSE(isInternalAbs("http://ex.com:99999/", "https://ex.com"));

    EXPECT_TRUE(sameHostOnly("https://www.ex.com/a", "http://ex.com:8080/b"));
    EXPECT_TRUE(sameHostOnly("https://Ex.com", " https://ex.COM "));
    // The prefix is expected in lower case here, unlike in hostNoWWW, although the rest of the
    // host is compared without regard to case.
    EXPECT_FALSE(sameHostOnly("https://WWW.ex.com/", "https://ex.com/"));
    // Two equal texts still do not match when neither has a host.
    EXPECT_FALSE(sameHostOnly("/a", "/a"));
    EXPECT_FALSE(sameHostOnly("https://ex.com/", "https://ex.org/"));
}

TEST(HasRelToken, WholeWordsIgnoringCase)
{
    // The attribute is split at white space and compared word by word, so "nofollowx" does not
    // contain "nofollow". The word searched for is trimmed and may be in any case; a blank one
    // matches nothing.
    EXPECT_TRUE(hasRelToken("Nofollow noopener", "nofollow"));
    EXPECT_TRUE(hasRelToken("noopener\tUGC", " Ugc "));
    EXPECT_FALSE(hasRelToken("nofollowx", "nofollow"));
    EXPECT_FALSE(hasRelToken("", "nofollow"));
    EXPECT_FALSE(hasRelToken("nofollow", " "));
}

TEST(NormalizeURLForCompare, Cases)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"HTTPS://EX.com:443/a/#f", "https://ex.com/a"},
        {"http://ex.com:80", "http://ex.com"},
        {"http://ex.com", "http://ex.com"},
        {"http://ex.com/", "http://ex.com/"},
        {"https://ex.com/a///", "https://ex.com/a"},
        {"https://ex.com//", "https://ex.com"},
        {"https://ex.com:8443/a/", "https://ex.com:8443/a"},
        {"http://ex.com:443/", "http://ex.com:443/"},
        {"https://ex.com:80/", "https://ex.com:80/"},
        {"http://[::1]:80/", "http://[::1]/"},
        {"https://ex.com/A/?b=2&a=1", "https://ex.com/A?b=2&a=1"},
        {" http://ex.com:99999/a// ", "http://ex.com:99999/a"},
        {"https://Пример.рф/", "https://xn--e1afmkfd.xn--p1ai/"},
    };
    for (const auto& [url, key] : cases) {
        EXPECT_EQ(normalizeURLForCompare(url), key) << url;
    }
}

std::string urlOfLength(std::size_t size)
{
    std::string url = "https://ex.com";
    // Each round adds 10 characters. For 115 the text grows from 14 to 114 in ten rounds, and one
    // "x" fills the rest.
    while (url.size() + 10 <= size) {
        url += "/abcdefghi";
    }
    // At most nine characters are added, so the last segment has 18 at most and stays far below
    // the long-slug limit.
    url.append(size - url.size(), 'x');
    return url;
}

TEST(URLIssueList, Cases)
{
    using Codes = std::vector<std::string>;
    // Segments on both sides of the limit: 46 characters are reported, 45 are not.
    const std::string seg46(46, 's');
    const std::string seg45(45, 's');
    // A URL that does not parse gets "invalid_url" alone, even if its path has capitals and
    // underscores. Case and double slashes are judged on the decoded path: the capitals in "%D0"
    // do not count as uppercase, while "%2F%2F" counts as a double slash. A code appears once
    // however many segments cause it; the row with two long segments is 109 characters in total,
    // which keeps "too_long" out.
    const std::pair<std::string, Codes> cases[] = {
        {"https://ex.com/", {}},
        {"http://ex.com:99999/My_Page", {"invalid_url"}},
        {urlOfLength(115), {}},
        {urlOfLength(116), {"too_long"}},
        {"https://ex.com/my_page", {"underscores"}},
        {"https://ex.com/Page", {"uppercase"}},
        {"https://EX.com/page", {}},
        {"https://ex.com/каталог", {"encoded_chars"}},
        {"https://ex.com/Каталог", {"uppercase", "encoded_chars"}},
        {"https://ex.com/%FF", {"encoded_chars"}},
        {"https://ex.com/a?x=1", {"parameters"}},
        {"https://ex.com/a?", {}},
        {"https://ex.com/a?x=%20", {"parameters", "encoded_chars"}},
        {"https://ex.com/a b", {"encoded_chars"}},
        {"https://ex.com/" + seg45 + "/", {}},
        {"https://ex.com/" + seg46, {"long_slug"}},
        {"https://ex.com/" + seg46 + "/" + seg46 + "/", {"long_slug"}},
        {"https://ex.com/a//b", {"double_slash"}},
        {"https://ex.com/a%2F%2Fb", {"encoded_chars", "double_slash"}},
        {"https://ex.com/Мой_" + seg46 + "//x?q=1",
         {"underscores", "uppercase", "parameters", "encoded_chars", "long_slug", "double_slash"}},
    };
    for (const auto& [url, codes] : cases) {
        // Whole vectors are compared, so the order of the codes is part of the contract, as the
        // last row shows with six at once.
        EXPECT_EQ(urlIssueList(url), codes) << url;
    }
}

} // namespace
} // namespace orv
