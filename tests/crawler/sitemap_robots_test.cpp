/*
 * Checks the robots.txt and sitemap parsers on text held in memory, without any network.
 * validateRobots turns a file into messages, while robotsDisallowPrefixes turns it into a rule
 * list that robotsAllowed then applies to a URL, so the RobotsAllowed test feeds the output of one
 * into the other. parseSitemapDocument returns a kind and a list of locs, which are compared
 * separately. Most tests are tables whose rows carry a name that is printed when a row fails.
 */
#include "crawler/sitemap_robots.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Strings = std::vector<std::string>;

TEST(RobotsValidation, Messages)
{
    // Known directives appear in lower case in a message, unknown ones as written, with quotes,
    // tabs and invalid bytes escaped but Cyrillic kept. The User-agent line may stand anywhere,
    // even after the rules. One with an empty value gets its own message and still counts as a
    // block, so the missing-block message is not added.
    const struct {
        const char* name;
        std::string content;
        Strings messages;
    } cases[] = {
        {"empty content", "", {"не найден блок User-agent"}},
        {"only white space and comments", "  \n# note\n", {"не найден блок User-agent"}},
        {"clean file", "User-agent: *\nDisallow: /admin\nAllow: /admin/public\nSitemap: https://x/s.xml\n", {}},
        {"accepted directives", "User-agent: *\nHost: x.ru\nClean-param: utm /\nCrawl-delay: 2\nsitemap: /s.xml\n", {}},
        {"value without slash", "Disallow: *.php\nUser-agent: *", {"строка 1: disallow должен начинаться с /"}},
        {"directive case lowered in the message",
         "User-agent: *\nALLOW: page",
         {"строка 2: allow должен начинаться с /"}},
        {"backslash", "User-agent: *\n\nDisallow: /a\\b", {"строка 3: найден обратный слеш в правиле"}},
        {"both messages in order",
         "User-agent: *\nDisallow: a\\b",
         {"строка 2: disallow должен начинаться с /", "строка 2: найден обратный слеш в правиле"}},
        {"empty values", "User-agent: *\nDisallow:\nAllow:   # nothing", {}},
        {"empty user agent", "User-agent:\nDisallow: /", {"строка 1: пустой User-agent"}},
        {"unknown directive", "User-agent: *\nFoo: bar", {"строка 2: неизвестная директива \"Foo\""}},
        {"unknown keeps its case and trailing space",
         "User-agent: *\nNo Index :x",
         {"строка 2: неизвестная директива \"No Index \""}},
        {"unknown with quote and tab", "User-agent: *\nA\"\tb: x", {"строка 2: неизвестная директива \"A\\\"\\tb\""}},
        {"unknown with invalid byte", "User-agent: *\n\xff: x", {"строка 2: неизвестная директива \"\\xff\""}},
        {"unknown cyrillic kept", "User-agent: *\nПуть: x", {"строка 2: неизвестная директива \"Путь\""}},
        {"no colon after two comments",
         "# one\n# two\nDisallow /x\nUser-agent: *",
         {"строка 3: нет двоеточия в директиве"}},
        {"carriage returns", "User-agent: *\r\nDisallow: x\r\n", {"строка 2: disallow должен начинаться с /"}},
        {"no user agent at the end",
         "Disallow: /x\nFoo: y",
         {"строка 2: неизвестная директива \"Foo\"", "не найден блок User-agent"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(validateRobots(c.content), c.messages) << c.name;
    }
}

// The latest User-agent line alone decides whether a Disallow is collected. With "*" followed by
// "Googlebot", the rule after them belongs to Googlebot and the list stays empty.
TEST(RobotsPrefixes, AllAgentsGroupOnly)
{
    const struct {
        const char* name;
        std::string content;
        Strings prefixes;
    } cases[] = {
        {"star group, trailing star dropped", "User-agent: *\nDisallow: /admin\nDisallow: /tmp*", {"/admin", "/tmp"}},
        {"second agent line clears the group", "User-agent: *\nUser-agent: Googlebot\nDisallow: /x", {}},
        {"other agent group ignored", "User-agent: Yandex\nDisallow: /y\nUser-agent: *\nDisallow: /z", {"/z"}},
        {"allow never collected", "User-agent: *\nAllow: /a\nDisallow: /a/b", {"/a/b"}},
        {"slash star is the root", "User-agent: *\nDisallow: /*", {"/"}},
        {"inner star and dollar kept", "User-agent: *\nDisallow: /a*b$", {"/a*b$"}},
        {"only one star dropped", "User-agent: *\nDisallow: /a**", {"/a*"}},
        {"empty and relative values skipped", "User-agent: *\nDisallow:\nDisallow: x", {}},
        {"longest first", "User-agent: *\nDisallow: /a\nDisallow: /abc\nDisallow: /ab", {"/abc", "/ab", "/a"}},
        {"comments and case", "USER-AGENT: * # all\nDISALLOW: /p # private", {"/p"}},
        {"no agent line", "Disallow: /x", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(robotsDisallowPrefixes(c.content), c.prefixes) << c.name;
    }
}

TEST(RobotsAllowed, PrefixTest)
{
    // The rules come from the real parser, so the list holds "/tmp" without its star and nothing
    // for the Allow line.
    const Strings rules = robotsDisallowPrefixes("User-agent: *\nDisallow: /admin\nDisallow: /tmp*\nAllow: /admin/ok\n"
                                                 "Disallow: /каталог");
    // A rule matches as a plain prefix from the start of the path, with letter case respected.
    // "/admin" therefore also blocks "/administrator", but neither "/Admin" nor a query that
    // contains "/admin". A URL that does not parse is allowed.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://ex.com/admin/users", false},
        {"https://ex.com/administrator", false},
        {"https://ex.com/admin/ok", false}, // Allow never lifts a rule
        {"https://ex.com/Admin", true},
        {"https://ex.com/tmpfile", false},
        {"https://ex.com/?q=/admin", true},
        {"https://ex.com", true},
        {"https://ex.com/каталог", true}, // compared percent-encoded
        {"http://[::1", true},            // does not parse
    };
    for (const auto& c : cases) {
        EXPECT_EQ(robotsAllowed(c.url, rules), c.allowed) << c.url;
    }
    // Counterpart of the Cyrillic row above: a rule already written percent-encoded does match,
    // since both sides then hold the same bytes.
    EXPECT_FALSE(
        robotsAllowed("https://ex.com/%D0%BA%D0%B0", robotsDisallowPrefixes("User-agent: *\nDisallow: /%D0%BA%D0%B0")));

    // A URL without a path is tested as "/", so the root rule blocks it too.
    const Strings root = robotsDisallowPrefixes("User-agent: *\nDisallow: /");
    EXPECT_FALSE(robotsAllowed("https://ex.com/", root));
    EXPECT_FALSE(robotsAllowed("https://ex.com", root));
    EXPECT_TRUE(robotsAllowed("https://ex.com/anything", {}));
    // An empty string is a prefix of any path, so without special handling this rule would block
    // the whole site.
    EXPECT_TRUE(robotsAllowed("https://ex.com/x", {""}));
}

TEST(SitemapDocuments, Shapes)
{
    using Kind = SitemapDocument::Kind;
    // The root element's local name picks the kind, with or without a namespace prefix. Locs keep
    // their order, repeats and outer white space, while empty ones are dropped. An invalid
    // document must give no locs even when a complete one came before the error, as in the
    // truncated row. The gzip row passes its length of 10 because the zero bytes would otherwise
    // end the string early.
    const struct {
        const char* name;
        std::string xml;
        Kind kind;
        Strings locs;
    } cases[] = {
        {"urlset in the standard namespace",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?><urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">"
         "<url><loc>https://ex.com/a</loc><lastmod>2024-01-01</lastmod></url><url><loc>https://ex.com/b</loc></url>"
         "</urlset>",
         Kind::URLSet,
         {"https://ex.com/a", "https://ex.com/b"}},
        {"repeats and white space kept, empty locs dropped",
         "<urlset><url><loc> https://ex.com/a\n</loc></url><url><loc>https://ex.com/a</loc></url><url><loc></loc></url>"
         "<url/></urlset>",
         Kind::URLSet,
         {" https://ex.com/a\n", "https://ex.com/a"}},
        {"prefixed names and CDATA",
         "<sm:urlset xmlns:sm=\"http://www.sitemaps.org/schemas/sitemap/0.9\"><sm:url><sm:loc><![CDATA[https://ex.com/"
         "?a=1&b=2]]></sm:loc></sm:url></sm:urlset>",
         Kind::URLSet,
         {"https://ex.com/?a=1&b=2"}},
        {"escapes decoded",
         "<urlset><url><loc>https://ex.com/?a=1&amp;b=2</loc></url></urlset>",
         Kind::URLSet,
         {"https://ex.com/?a=1&b=2"}},
        {"index",
         "<sitemapindex><sitemap><loc>https://ex.com/s1.xml</loc></sitemap><sitemap><loc>s2</loc></sitemap>"
         "</sitemapindex>",
         Kind::Index,
         {"https://ex.com/s1.xml", "s2"}},
        {"empty index", "<sitemapindex></sitemapindex>", Kind::Index, {}},
        {"other root", "<html><url><loc>https://ex.com/</loc></url></html>", Kind::Invalid, {}},
        {"not well formed", "<urlset><url><loc>https://ex.com/</url></urlset>", Kind::Invalid, {}},
        {"truncated", "<urlset><url><loc>https://ex.com/</loc>", Kind::Invalid, {}},
        {"other encoding declared",
         "<?xml version=\"1.0\" encoding=\"windows-1251\"?><urlset><url><loc>https://ex.com/</loc></url></urlset>",
         Kind::Invalid,
         {}},
        {"encoding in lower case",
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><urlset><url><loc>x</loc></url></urlset>",
         Kind::URLSet,
         {"x"}},
        {"invalid UTF-8", "<urlset><url><loc>https://ex.com/\xff</loc></url></urlset>", Kind::Invalid, {}},
        {"gzip bytes", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10), Kind::Invalid, {}},
        {"empty", "", Kind::Invalid, {}},
        {"nested url not read", "<urlset><group><url><loc>x</loc></url></group></urlset>", Kind::URLSet, {}},
    };
    // Kind and locs need separate checks: an empty index and an invalid document both have no locs
    // and differ only in kind.
    for (const auto& c : cases) {
        const SitemapDocument doc = parseSitemapDocument(c.xml);
        EXPECT_EQ(doc.kind, c.kind) << c.name;
        EXPECT_EQ(doc.locs, c.locs) << c.name;
    }
}

// A parser that calls itself for each level could run out of stack here. The test passes only if
// the parser comes back and rejects the text.
TEST(SitemapDocuments, DeepNestingDoesNotCrash)
{
    std::string xml = "<urlset>";
    // None of the 200,000 elements is closed, and neither is the urlset, so the document is not
    // well formed whatever depth the parser accepts.
    for (int i = 0; i < 200'000; ++i) {
        xml += "<a>";
    }
    const SitemapDocument doc = parseSitemapDocument(xml);
    EXPECT_EQ(doc.kind, SitemapDocument::Kind::Invalid);
    EXPECT_THAT(doc.locs, IsEmpty());
}

} // namespace
} // namespace orv
