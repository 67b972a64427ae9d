// The crawl resolves each link once with a LinkResolver and queues the target
// as its own crawl key. Before, it parsed the base URL again for every link,
// printed the target, then parsed every internal target again to key it
// (normalizeCrawlURL). These tests hold the new path to that old one, written
// out below as it stood, over a table of links that probe where the two steps
// could part (fragments, percent escapes, dot segments, default ports, hosts
// in another letter case or script, user names, a base with a folder or a
// query) and over a generated set.

#include "core/text.h"
#include "crawler/url_rules.h"
#include "net/url.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace orv {
namespace {

// ---------------------------------------------------------------------------
// The old path, as it stood.

namespace before {

// Tests for a scheme by prefix, colon included, so that tel:1 is dead while a relative path such
// as telephone is not. parseHref uses it twice, on the raw text and on the parsed scheme with its
// colon put back.
bool isDeadScheme(std::string_view text)
{
    for (std::string_view prefix : {"mailto:", "tel:", "javascript:", "data:"}) {
        if (startsWithIgnoreAsciiCase(text, prefix)) {
            return true;
        }
    }
    return false;
}

// Walks back from the end and stops at whichever comes first, a slash or a dot. /a.b/c therefore
// has no extension, /x.tar.gz gives .gz, and /x.jpeg/ gives none because its last character is
// already a slash. The result keeps the dot and is lowercased.
std::string pathExtension(std::string_view decodedPath)
{
    // The index runs one past the character being read, so the unsigned counter stops at zero
    // without wrapping and an empty path skips the loop.
    for (std::size_t i = decodedPath.size(); i > 0; --i) {
        const char c = decodedPath[i - 1];
        if (c == '/') {
            return {};
        }
        if (c == '.') {
            return asciiLowered(decodedPath.substr(i - 1));
        }
    }
    return {};
}

// Unlike pathExtension, this reads the whole printed address, query and fragment included.
// /x?y.css gives .css, while /x.js?y gives .js?y, which matches none of the extensions in
// resourceAllowed.
std::string textExtension(std::string_view text)
{
    const auto dot = text.rfind('.');
    const auto slash = text.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return asciiLowered(text.substr(dot));
}

// The scheme and port take no part here: a link is on the site when the host names match and its
// path lies in the base's folder.
bool onSite(const ParsedURL& url, const ParsedURL& base)
{
    if (!equalsIgnoreAsciiCase(url.hostNoPort(), base.hostNoPort())) {
        return false;
    }
    // A base with no path, or just a slash, leaves an empty folder, and then the whole host counts
    // as the site.
    const auto folder = withoutTrailing(base.escapedPath(), '/');
    if (folder.empty()) {
        return true;
    }
    // The slash put back makes the folder match end on a segment boundary. With folder /catalog,
    // the path /catalog becomes /catalog/ and passes, while /catalogue/x has a u at index 8, where
    // a slash is required, and fails.
    std::string path(withoutTrailing(url.escapedPath(), '/'));
    path += '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool sameSite(const ParsedURL& url, const Result<ParsedURL>& base, std::string_view baseText)
{
    // A base that does not parse has no host or folder to compare, so the printed address is
    // matched against the base's raw text, byte for byte.
    if (!base) {
        return url.text().starts_with(baseText);
    }
    return onSite(url, *base);
}

// Expects text that is already trimmed, since the empty and # tests look at the first byte. A dead
// link and a parse failure both come back as an error, and the callers drop the two alike.
Result<ParsedURL> parseHref(std::string_view href)
{
    if (href.empty() || href.front() == '#' || isDeadScheme(href)) {
        return makeError("no link");
    }
    auto ref = parseURL(href);
    // The raw prefix test misses a scheme with a tab inside it, as in the table's JAVA\tSCRIPT:x,
    // so the scheme is tested again as the parser read it.
    if (ref && isDeadScheme(ref->scheme + ":")) {
        return makeError("no link");
    }
    return ref;
}

// The extension picks the switch, and an address with any other extension, or none, is allowed.
bool resourceAllowed(std::string_view url, const CrawlOptions& options)
{
    const auto ext = textExtension(url);
    if (ext == ".css") {
        return options.CrawlCSS;
    }
    if (ext == ".js") {
        return options.CrawlJS;
    }
    if (ext == ".pdf") {
        return options.CrawlPDF;
    }
    if (ext == ".gif" || ext == ".ico" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".svg" ||
        ext == ".webp") {
        return options.CrawlImages;
    }
    return true;
}

// Resolves without crawl options. An empty LinkTarget means the link is dropped, and the flag in a
// filled one is true for an external link.
LinkTarget resolveLink(const ParsedURL& page, std::string_view href, std::string_view baseURL)
{
    const auto ref = parseHref(trimSpace(href));
    if (!ref) {
        return {};
    }
    ParsedURL resolved = resolveReference(page, *ref);
    // The fragment has to go before the site test as well as before printing, because with an
    // unparsable base that test reads the printed text.
    resolved.fragment.clear();
    if (sameSite(resolved, parseURL(baseURL), baseURL)) {
        // The asset check applies to links on the site alone; an external image or archive is
        // still returned as a target.
        if (isAssetExtension(pathExtension(resolved.decodedPath()))) {
            return {};
        }
        return {resolved.text(), false};
    }
    if (resolved.host.empty()) {
        return {};
    }
    return {resolved.text(), true};
}

// The main reference for LinkResolver. The order matters: the site and asset verdicts are taken
// from the resolved address, then the key rules are applied, and the resource switches are read
// from the text printed after that.
LinkTarget resolveLinkWithOptions(const ParsedURL& page, std::string_view href, std::string_view baseURL,
                                  const CrawlOptions& options)
{
    const auto trimmed = trimSpace(href);
    const auto ref = parseHref(trimmed);
    if (!ref) {
        return {};
    }
    ParsedURL resolved = resolveReference(page, *ref);
    if (options.IgnoreFragments) {
        resolved.fragment.clear();
    }
    const auto base = parseURL(baseURL);
    if (!base) {
        // With an unparsable base the options have no effect: the fragment goes even when
        // IgnoreFragments is off, and no key rules or resource switches apply.
        return before::resolveLink(page, trimmed, baseURL);
    }
    const auto host = resolved.hostNoPort();
    const auto baseHost = base->hostNoPort();
    const bool internal = onSite(resolved, *base) ||
                          (options.CrawlOutsideStartFolder && hostNoWWW(host) == hostNoWWW(baseHost)) ||
                          (options.CrawlAllSubdomains && sameRegisteredHost(host, baseHost));
    const bool hasHost = !resolved.host.empty();
    const bool asset = isAssetExtension(pathExtension(resolved.decodedPath()));
    applyCrawlKeyRules(resolved, options);
    if (internal) {
        std::string target = resolved.text();
        // An asset is dropped whatever the resource switches say; they decide just for the
        // extensions that isAssetExtension lets through.
        if (asset || !before::resourceAllowed(target, options)) {
            return {};
        }
        return {std::move(target), false};
    }
    if (!hasHost) {
        return {};
    }
    // External targets get the key rules too, but neither the asset check nor the resource
    // switches.
    return {resolved.text(), true};
}

// An address that does not parse counts as junk, just like an asset.
bool isJunk(std::string_view url)
{
    const auto parsed = parseURL(url);
    return !parsed || isAssetExtension(pathExtension(parsed->decodedPath()));
}

// Needs a host of its own: a relative address is not internal here, even if it would resolve onto
// the site.
bool isInternalAbs(std::string_view url, std::string_view baseURL)
{
    const auto parsed = parseURL(trimSpace(url));
    if (!parsed || parsed->host.empty()) {
        return false;
    }
    return sameSite(*parsed, parseURL(baseURL), baseURL);
}

} // namespace before

// ---------------------------------------------------------------------------
// What the two paths are run over.

CrawlOptions optionsWith(void (*set)(CrawlOptions&))
{
    // Takes a plain function pointer, so the lambdas passed in must not capture anything.
    CrawlOptions options;
    set(options);
    return options;
}

const std::vector<CrawlOptions>& optionVariants()
{
    // Built once and handed out by reference. With the 17 bases these 8 variants make 136
    // resolvers in expectSamePaths.
    static const std::vector<CrawlOptions> variants = {
        CrawlOptions{},
        optionsWith([](CrawlOptions& o) { o.IgnoreFragments = true; }),
        optionsWith([](CrawlOptions& o) { o.IgnoreURLParams = true; }),
        optionsWith([](CrawlOptions& o) {
            o.IgnoreFragments = true;
            // The empty name is there for queries whose parameter has no name, such as /x?=&=.
            o.RemoveURLParams = {"utm_source", "utm_medium", "a", ""};
        }),
        optionsWith([](CrawlOptions& o) {
            // The capital B meets /x?B=1&b=2, where letter case tells two names apart, and the
            // name with a space meets both of its spellings in /x?x+y=1&x%20y=2.
            o.RemoveURLParams = {"B", "x y"};
        }),
        optionsWith([](CrawlOptions& o) { o.CrawlOutsideStartFolder = true; }),
        optionsWith([](CrawlOptions& o) {
            o.CrawlAllSubdomains = true;
            o.IgnoreFragments = true;
        }),
        optionsWith([](CrawlOptions& o) {
            o.CrawlImages = true;
            o.CrawlCSS = true;
            o.CrawlJS = true;
            o.CrawlPDF = true;
            o.CrawlOutsideStartFolder = true;
            o.CrawlAllSubdomains = true;
        }),
    };
    return variants;
}

// The crawl's base: validated to parse with an http(s) host, but the resolver
// takes any text, so a few that do not parse stand here too.
const std::vector<std::string>& bases()
{
    // The catalog folder stands with and without its trailing slash, since onSite must treat both
    // the same.
    static const std::vector<std::string> list = {
        "https://example.com",
        "https://example.com/",
        "https://example.com/catalog",
        "https://example.com/catalog/",
        "https://example.com/catalog/phones/",
        "https://www.example.com",
        "https://EXAMPLE.com",
        "https://example.com:8443",
        "https://example.com:443",
        "https://example.com/?q=1",
        "https://example.com/catalog?q=1#top",
        "http://example.com",
        "https://user:pw@example.com/",
        "https://пример.рф",
        "https://www.",
        "https://example.com:bad",
        "https://[::1",
    };
    return list;
}

// The page a link stands on (or its base element's address).
const std::vector<std::string>& pages()
{
    // Every entry must parse, because the tests dereference the result of parseURL without
    // looking. Relative links resolve against these addresses, not against the base.
    static const std::vector<std::string> list = {
        "https://example.com/catalog/phones/item-1",
        "https://example.com/",
        "https://example.com",
        "https://example.com/a/b?q=1#f",
        "https://www.example.com/catalog/",
        "https://user@example.com:8443/a/",
        "http://sub.example.com/x/y.html?z",
        "https://xn--e1afmkfd.xn--p1ai/путь/",
    };
    return list;
}

const std::vector<std::string>& trickyLinks()
{
    // Every link here meets all 136 resolvers, so one new entry adds 136 comparisons, 17 on each
    // of the 8 pages.
    static const std::vector<std::string> list = {
        // Fragments and queries.
        "#top",
        "a#b",
        "/p#",
        "/p?#",
        "/p?#f",
        "?q",
        "?",
        "",
        "/x?",
        "?a=1#f",
        "#",
        "/x#a#b",
        "/x#y?z",
        // Blanks, tabs and line breaks.
        " /x ",
        "\t/a\n/b\r",
        "/a b",
        " \f/x",
        "/x\v",
        // Dot segments, escaped or not.
        "../../x",
        "./a/../b",
        "..",
        ".",
        "/a/./b/../c/",
        "/../x",
        "a/..",
        "%2e%2e/x",
        "/%2E/x",
        "/a/%2e%2E/",
        "/a/.%2e/b",
        "./",
        "../",
        "/./",
        "/..",
        // Extensions as the asset check and the resource switches read them.
        "/a%2Fb.JPG",
        "/x.Jp%47",
        "/x%2Ejpg",
        "/x.jpg%3Fa",
        "/x.woff2",
        "/x.WOFF2?v=1",
        "/x.jpeg/",
        "/a.b/c",
        "/x.%",
        "/x.%4",
        "/%%41",
        "/x.%6Apg",
        "/x%2F.jpg",
        "/x.jpg%2F",
        "/x.jpgg",
        "/x.",
        "/.jpg",
        "/x.tar.gz",
        "/x.css",
        "/x.js?y",
        "/x?y.css",
        "/x.png#frag.css",
        "/x.PDF",
        "/doc.pdf?a",
        "/x/.webp",
        "/img.svg#a",
        "/a.ico",
        "/b.GIF",
        "/x.mp4",
        "/%D1%84.zip",
        "/x.eot",
        "/x.ttf",
        // Queries the key rules rewrite.
        "/x/?utm_source=a&b=2",
        "/x?b=2&a=1&utm_medium=x",
        "/x?a=1;b=2",
        "/x?a=%zz",
        "/x?+=+",
        "/x?a+b=c%20d",
        "/x?=&=",
        "/x?B=1&b=2",
        "/x?x+y=1&x%20y=2",
        "/x?a",
        "/x?a&&b",
        "/x?%41=1",
        "/x?utm_source",
        "/x?c=3&a=1&b=2#f",
        "/x?a=1&a=0",
        // Hosts: letter case, IDN, ports, user names, subdomains, literals.
        "https://пример.рф/доставка",
        "https://EXAMPLE.com/X",
        "https://example.com:443/",
        "https://example.com:/x",
        "http://example.com/",
        "https://example.com:8443/p",
        "https://www.example.com/x",
        "https://WWW.example.com",
        "https://sub.example.com/x",
        "https://a.b.example.com/",
        "https://badexample.com/",
        "https://example.com./",
        "https://user:pw@example.com/x",
        "https://@example.com/",
        "https://u@p@example.com/",
        "//example.com/x",
        "///x",
        "\\\\example.com\\x",
        "/\\x",
        "\\x",
        "https://[::1]/x",
        "https://[::1]:80/",
        "https://exa mple.com/",
        "https://ex%41mple.com/",
        "https://example.com:99999/",
        "https://ex.com:0080/",
        "https://xn--e1afmkfd.xn--p1ai",
        "https://www./",
        "https:///x",
        "http://example.com:80/a",
        "https://ПРИМЕР.РФ/О-нас",
        // Schemes.
        "http:x",
        "https:x",
        "https:/x",
        "HTTPS://example.com/X",
        "javascript:void(0)",
        "JAVA\tSCRIPT:x",
        "mailto:",
        "data:,x",
        "tel:1",
        "ftp://example.com/x",
        "foo:bar",
        "foo://example.com/x",
        "foo:/..//x",
        "foo:a:b",
        "skype:x?call",
        "file:///etc/passwd",
        "a:b/c",
        // Paths that read back another way unless written with care.
        "//x//y",
        "/a//b",
        "a:b",
        "./a:b",
        "/путь/файл.PDF",
        "/каталог/ ",
        "/%",
        "/%zz",
        "/a%",
        "/~user/",
        "/a|b{c}^",
        "/a\"b<c>",
        "/a`b",
        "/\x01x",
        "/\x7fx",
        "/x\xff",
        "/%C3%A9t%C3%A9",
    };
    return list;
}

// Links put together from pieces that each probe one rule.
std::vector<std::string> generatedLinks()
{
    const std::vector<std::string> starts = {"",         "/",          "//",           "http://", "https://",
                                             "HTTPS://", "//www.",     "../",          "./",      "https://www.",
                                             "\\\\",     "http:",      "ftp://",       " ",       "?",
                                             "#",        "https://u@", "https://u:p@", "foo:",    "https:///"};
    const std::vector<std::string> hosts = {
        "example.com",  "www.example.com", "EXAMPLE.COM",           "sub.example.com",
        "other.net",    "example.com:443", "example.com:8443",      "example.com.",
        "[::1]",        "пример.рф",       "xn--e1afmkfd.xn--p1ai", "",
        "example.com:", "Example.Com:080"};
    const std::vector<std::string> segments = {"a",        "catalog", "..",     ".",      "%2e",     "%2E%2e", "x.jpg",
                                               "X.PDF",    "y.css",   "файл",   "a b",    "%2F",     "%",      "%4",
                                               "~",        "a:b",     "p.html", "",       "x.woff2", "q.jpeg", "z.js",
                                               "catalog.", "%2Ejpg",  "phones", "item-1", "a.b.c",   "\\"};
    // The repeated empty string is a weight: 2 picks in 14 leave the link without a query, and in
    // the next list 2 in 8 leave it without a fragment.
    const std::vector<std::string> queries = {"",        "",     "?",        "?a=1",         "?utm_source=x&b=2",
                                              "?b=2&a=", "?a;b", "?x=%zz",   "?a+b=c d",     "?.css",
                                              "?B=1",    "?=",   "?q=a.pdf", "?utm_medium=1"};
    const std::vector<std::string> fragments = {"", "", "#", "#f", "#a.css", "#x?y", "#/b", "#%41"};
    // The fixed seed repeats the same links from run to run. Another standard library may draw a
    // different set, because the standard does not fix how uniform_int_distribution maps the
    // generator's numbers.
    std::mt19937 random(66);
    // Each pick advances the shared generator, so adding, removing or reordering a draw, or
    // changing a list's length, changes the links that follow. The return type is spelled out
    // because a deduced one would copy the string.
    const auto pick = [&random](const std::vector<std::string>& from) -> const std::string& {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    std::vector<std::string> links;
    for (int i = 0; i < 3000; ++i) {
        const std::string& start = pick(starts);
        std::string link = start;
        if (start.find("//") != std::string::npos || start == "\\\\") {
            link += pick(hosts);
        }
        const int depth = std::uniform_int_distribution<int>(0, 4)(random);
        for (int k = 0; k < depth; ++k) {
            // An empty link gets no separator before its first segment, which is what makes
            // relative links: an empty start with segments a and .. gives a/.. and not /a/..
            // instead.
            if (k > 0 || !link.empty()) {
                // About one separator in eight is a backslash, to probe how the parser reads it.
                link += random() % 8 == 0 ? "\\" : "/";
            }
            link += pick(segments);
        }
        link += pick(queries);
        link += pick(fragments);
        links.push_back(std::move(link));
    }
    return links;
}

// ---------------------------------------------------------------------------
// The comparison.

struct Counts {
    // These count link and resolver pairs, not distinct links, and a pair is added after its
    // checks have passed.
    std::size_t internal = 0;
    std::size_t external = 0;
    std::size_t dropped = 0;
};

// One resolver per base and options, as a walk keeps one per page, asked for
// link after link on pages in turn: what one link leaves in its buffers must
// not reach the next. Each resolver takes every `stride`-th link, from a
// starting point of its own, so that a large set meets every base and option
// without being run against each.
void expectSamePaths(const std::vector<std::string>& links, std::size_t stride, Counts& counts)
{
    // Raised before its first use, so it runs from 1 to 136. It shifts both the starting link and
    // the page, which spreads the pages over the resolvers.
    std::size_t resolverIndex = 0;
    for (const std::string& baseURL : bases()) {
        // Parsed just to know whether the key check below applies.
        const Result<ParsedURL> base = parseURL(baseURL);
        for (const CrawlOptions& options : optionVariants()) {
            LinkResolver resolver(baseURL, options);
            ++resolverIndex;
            // With stride 12 and 3000 links, resolver 1 takes links 1, 13, 25 and so on, 250 in
            // all. The 136 resolvers make 34000 comparisons, and each link meets 11 or 12 of them.
            for (std::size_t i = resolverIndex % stride; i < links.size(); i += stride) {
                const std::string& href = links[i];
                const std::string& pageURL = pages()[(i + resolverIndex) % pages().size()];
                const ParsedURL page = *parseURL(pageURL);
                const LinkTarget old = before::resolveLinkWithOptions(page, href, baseURL, options);
                const LinkScope scope = resolver.resolve(page, href);
                const std::string trace = pageURL + " + \"" + href + "\" @ " + baseURL;
                // For a dropped link this also requires target() to be empty, not left over from
                // the link before. A failed ASSERT leaves this helper alone, so the calling test
                // still runs its count checks, which may then fail as well.
                ASSERT_EQ(resolver.target(), old.URL) << trace;
                ASSERT_EQ(scope == LinkScope::Dropped, old.URL.empty()) << trace;
                ASSERT_EQ(scope == LinkScope::External, !old.URL.empty() && old.External) << trace;
                // The one-shot function is held to the same answer, External flag included.
                ASSERT_EQ(resolveLinkWithOptions(page, href, baseURL, options), old) << trace;
                // Left out for an unparsable base, where the reference returns a target that the
                // options' key rules were not applied to.
                if (scope == LinkScope::Internal && base) {
                    // The old path keyed the printed target again.
                    ASSERT_EQ(normalizeCrawlURL(old.URL, options), resolver.target()) << trace;
                }
                if (!old.URL.empty()) {
                    ASSERT_EQ(resourceAllowed(old.URL, options), before::resourceAllowed(old.URL, options)) << trace;
                }
                // The conditional yields one of the three fields itself, so the increment lands in
                // counts.
                ++(scope == LinkScope::Internal   ? counts.internal
                   : scope == LinkScope::External ? counts.external
                                                  : counts.dropped);
            }
        }
    }
}

TEST(LinkResolver, TargetsAndKeysAreTheOldPathsOnTrickyLinks)
{
    Counts counts;
    // Stride 1 runs the full product of links, bases and options.
    expectSamePaths(trickyLinks(), 1, counts);
    // The table reaches every outcome, not only drops.
    EXPECT_GT(counts.internal, 2000U);
    EXPECT_GT(counts.external, 2000U);
    EXPECT_GT(counts.dropped, 2000U);
}

TEST(LinkResolver, TargetsAndKeysAreTheOldPathsOnGeneratedLinks)
{
    Counts counts;
    expectSamePaths(generatedLinks(), 12, counts);
    // The floors guard against a set that passes because nearly all of its links are dropped,
    // which would compare little more than empty strings.
    EXPECT_GT(counts.internal, 2000U);
    EXPECT_GT(counts.external, 2000U);
    EXPECT_GT(counts.dropped, 2000U);
}

// The redirect resolver, the junk test and the internal test share the asset
// check and the site test with the crawl's resolver.
TEST(LinkResolver, RedirectJunkAndInternalTestsAreTheOldOnes)
{
    // A copy, since the generated links are appended and the shared table must stay as it is.
    std::vector<std::string> links = trickyLinks();
    const std::vector<std::string> generated = generatedLinks();
    links.insert(links.end(), generated.begin(), generated.end());
    std::size_t baseIndex = 0;
    for (const std::string& baseURL : bases()) {
        LinkResolver resolver(baseURL, CrawlOptions{});
        ++baseIndex;
        // With stride 4 and 17 bases, each link meets 4 or 5 bases.
        for (std::size_t i = baseIndex % 4; i < links.size(); i += 4) {
            const std::string& href = links[i];
            const std::string& pageURL = pages()[(i + baseIndex) % pages().size()];
            const ParsedURL page = *parseURL(pageURL);
            const std::string trace = pageURL + " + \"" + href + "\" @ " + baseURL;
            ASSERT_EQ(resolveLink(page, href, baseURL), before::resolveLink(page, href, baseURL)) << trace;
            // The junk test gets both the address made from page and link and the raw link, so
            // relative and unparsable texts reach it too.
            const std::string absolute = absoluteLocation(pageURL, href);
            ASSERT_EQ(isJunk(absolute), before::isJunk(absolute)) << trace;
            ASSERT_EQ(isJunk(href), before::isJunk(href)) << trace;
            // Called without a resolve() before it, so the answer must depend on the base and the
            // given address alone.
            ASSERT_EQ(resolver.internalAbs(absolute), before::isInternalAbs(absolute, baseURL)) << trace;
            ASSERT_EQ(isInternalAbs(absolute, baseURL), before::isInternalAbs(absolute, baseURL)) << trace;
        }
    }
}

} // namespace
} // namespace orv
