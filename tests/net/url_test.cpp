#include "net/url.h"

#include "core/query_string.h"
#include "platform/percent_decode.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

namespace orv {
namespace {

struct ParseCase {
    const char* input;
    const char* scheme;
    const char* host;
    const char* path;
    const char* query;
    const char* fragment;
    const char* text;
};

TEST(ParseURL, ComponentsAndWrittenForm)
{
    const ParseCase cases[] = {
        {"HTTPS://Example.com:8080/a/b?x=1#top", "https", "Example.com:8080", "/a/b", "x=1", "top",
         "https://Example.com:8080/a/b?x=1#top"},
        // Real pages link paths with spaces, Cyrillic and characters RFC 3986 forbids.
        {"http://ex.com/путь", "http", "ex.com", "/%D0%BF%D1%83%D1%82%D1%8C", "", "",
         "http://ex.com/%D0%BF%D1%83%D1%82%D1%8C"},
        {"http://ex.com/a b|c{d}^e`\"<>", "http", "ex.com", "/a%20b%7Cc%7Bd%7D%5Ee%60%22%3C%3E", "", "",
         "http://ex.com/a%20b%7Cc%7Bd%7D%5Ee%60%22%3C%3E"},
        {"http://ex.com/a%2Fb%d0%bf", "http", "ex.com", "/a%2Fb%d0%bf", "", "", "http://ex.com/a%2Fb%d0%bf"},
        {"http://ex.com/100%", "http", "ex.com", "/100%", "", "", "http://ex.com/100%"},
        {"http://ex.com/?q=привет дом&a[]=1", "http", "ex.com", "/",
         "q=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%D0%B4%D0%BE%D0%BC&a[]=1", "",
         "http://ex.com/?q=%D0%BF%D1%80%D0%B8%D0%B2%D0%B5%D1%82%20%D0%B4%D0%BE%D0%BC&a[]=1"},
        {"http://ex.com/#раздел 2", "http", "ex.com", "/", "", "%D1%80%D0%B0%D0%B7%D0%B4%D0%B5%D0%BB%202",
         "http://ex.com/#%D1%80%D0%B0%D0%B7%D0%B4%D0%B5%D0%BB%202"},
        // IDN hosts in any letter case or percent-encoded come out in one ASCII form.
        {"http://пример.рф/", "http", "xn--e1afmkfd.xn--p1ai", "/", "", "", "http://xn--e1afmkfd.xn--p1ai/"},
        {"http://ПРИМЕР.РФ", "http", "xn--e1afmkfd.xn--p1ai", "", "", "", "http://xn--e1afmkfd.xn--p1ai"},
        {"http://%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84/", "http", "xn--e1afmkfd.xn--p1ai", "/", "", "",
         "http://xn--e1afmkfd.xn--p1ai/"},
        {" \thttp://ex.com/a\n/b\r\n ", "http", "ex.com", "/a/b", "", "", "http://ex.com/a/b"},
        {"http:\\\\ex.com\\a\\b", "http", "ex.com", "/a/b", "", "", "http://ex.com/a/b"},
        {"http://[::1]:8080/x", "http", "[::1]:8080", "/x", "", "", "http://[::1]:8080/x"},
        {"http://ex.com:/x", "http", "ex.com", "/x", "", "", "http://ex.com/x"},
        {"http://user:pw@ex.com/", "http", "ex.com", "/", "", "", "http://user:pw@ex.com/"},
        {"http://a/b?", "http", "a", "/b", "", "", "http://a/b?"},
        {"http://a/b#", "http", "a", "/b", "", "", "http://a/b"},
        {"mailto:a@b.ru", "mailto", "", "a@b.ru", "", "", "mailto:a@b.ru"},
        {"//cdn.ex.com/x.js", "", "cdn.ex.com", "/x.js", "", "", "//cdn.ex.com/x.js"},
        {"../a b?x#y", "", "", "../a%20b", "x", "y", "../a%20b?x#y"},
        // Not a scheme (starts with a digit): a relative path that must not read back as one.
        {"1a:b", "", "", "1a:b", "", "", "./1a:b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        const auto url = parseURL(c.input);
        ASSERT_TRUE(url) << url.error().message;
        EXPECT_EQ(url->scheme, c.scheme);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->escapedPath(), c.path);
        EXPECT_EQ(url->query, c.query);
        EXPECT_EQ(url->fragment, c.fragment);
        EXPECT_EQ(url->text(), c.text);
        const auto again = parseURL(url->text());
        ASSERT_TRUE(again);
        EXPECT_EQ(again->text(), url->text());
    }
}

TEST(ParseURL, HostPortAndDecodedPath)
{
    const auto url = parseURL("http://user@[2001:db8::1]:8080/a%2Fb/%D0%BF%zz");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->hostNoPort(), "2001:db8::1");
    EXPECT_EQ(url->port(), "8080");
    EXPECT_EQ(url->userinfo, "user");
    EXPECT_EQ(url->decodedPath(), "/a/b/п%zz");

    const auto plain = parseURL("https://ex.com/");
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->hostNoPort(), "ex.com");
    EXPECT_EQ(plain->port(), "");
    const auto bare = parseURL("http://[::1]/");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->hostNoPort(), "::1");
    EXPECT_EQ(bare->port(), "");
}

TEST(ParseURL, RejectsUnusableAuthorities)
{
    for (const char* input : {
             "http://ex.com:80a/",
             "http://ex.com:99999/",
             "http://ex ample.com/",
             "http://a|b.com/",
             "http://a<b/",
             "http://[::1/",
             "http://[zz]/",
             "http://[::1]x/",
             "http://%zz/",
             "http://%ff/",
             "http://:80/",
         }) {
        EXPECT_FALSE(parseURL(input)) << input;
    }
}

TEST(WithoutUserinfo, TakesOutOnlyTheUserNameAndPassword)
{
    struct Case {
        const char* address;
        const char* shown;
    };
    for (const Case& c : {
             Case{"http://user:pass@example.test/", "http://example.test/"},
             Case{"HTTPS://User:P%40ss@Example.test:8443/a?b=1#c", "HTTPS://Example.test:8443/a?b=1#c"},
             Case{"https://user@example.test", "https://example.test"},
             Case{"http://a@b:c@example.test/x", "http://example.test/x"},
             Case{"http://user:pa;ss,w@example.test", "http://example.test"},
             Case{"user:pass@example.test/path", "example.test/path"},
             Case{"//user:pass@example.test/", "//example.test/"},
             Case{"  'http://u:p@example.test'", "  'http://example.test'"},
             // Unchanged: no user name and password before the host.
             Case{"http://example.test/@user", "http://example.test/@user"},
             Case{"http://example.test/?next=http://u:p@other.test/",
                  "http://example.test/?next=http://u:p@other.test/"},
             Case{"example.test/a@b", "example.test/a@b"},
             Case{"", ""},
         }) {
        EXPECT_EQ(withoutCredentials(c.address), c.shown) << c.address;
    }
}

TEST(SplitLogin, DecodesTheUserNameAndPasswordAndShowsTheAddressWithout)
{
    struct Case {
        const char* address;
        const char* shown;
        const char* user;
        const char* password;
    };
    for (const Case& c : {
             Case{"http://crawl%40user:pw%3ASecret-42@127.0.0.1:8080/a", "http://127.0.0.1:8080/a", "crawl@user",
                  "pw:Secret-42"},
             // The password is everything after the first colon; the last "@" ends the login.
             Case{"https://u:p:q@ex.test/", "https://ex.test/", "u", "p:q"},
             Case{"http://a@b:c@ex.test/x", "http://ex.test/x", "a@b", "c"},
             Case{"https://user@ex.test", "https://ex.test", "user", ""},
             Case{"https://:only-pw@ex.test", "https://ex.test", "", "only-pw"},
             Case{"https://%E2%82%AC:%zz@ex.test", "https://ex.test", "\xE2\x82\xAC", "%zz"},
             Case{"https://@ex.test/", "https://ex.test/", "", ""},
             Case{"https://ex.test/?next=http://u:p@other.test/", "https://ex.test/?next=http://u:p@other.test/", "",
                  ""},
         }) {
        const AddressLogin split = splitLogin(c.address);
        EXPECT_EQ(split.address, c.shown) << c.address;
        EXPECT_EQ(split.user, c.user) << c.address;
        EXPECT_EQ(split.password, c.password) << c.address;
        EXPECT_EQ(split.hasLogin(), *c.user != '\0' || *c.password != '\0') << c.address;
        EXPECT_EQ(withoutCredentials(c.address), c.shown) << c.address;
    }
}

TEST(RequestOrigin, SchemeHostAndPortWithTheDefaultPortLeftOut)
{
    const std::pair<const char*, const char*> cases[] = {
        {"http://127.0.0.1:8080/a?b#c", "http://127.0.0.1:8080"},
        {"HTTP://Ex.Test/a", "http://ex.test"},
        {"http://ex.test:80/", "http://ex.test"},
        {"https://ex.test:443", "https://ex.test"},
        {"https://ex.test:80/", "https://ex.test:80"},
        {"http://ex.test:0080/", "http://ex.test"},
        {"http://[::1]:9000/x", "http://[::1]:9000"},
        {"http://[::1]/x", "http://[::1]"},
        {"/relative", ""},
        {"http://[::1", ""},
    };
    for (const auto& [url, origin] : cases) {
        EXPECT_EQ(requestOrigin(url), origin) << url;
    }
}

TEST(ResolveReference, RFC3986Examples)
{
    // Section 5.4 of RFC 3986, normal and abnormal examples; "http:g" takes the
    // non-strict reading browsers use.
    const std::pair<const char*, const char*> cases[] = {
        {"g:h", "g:h"},
        {"g", "http://a/b/c/g"},
        {"./g", "http://a/b/c/g"},
        {"g/", "http://a/b/c/g/"},
        {"/g", "http://a/g"},
        {"//g", "http://g"},
        {"?y", "http://a/b/c/d;p?y"},
        {"g?y", "http://a/b/c/g?y"},
        {"#s", "http://a/b/c/d;p?q#s"},
        {"g#s", "http://a/b/c/g#s"},
        {"g?y#s", "http://a/b/c/g?y#s"},
        {";x", "http://a/b/c/;x"},
        {"g;x", "http://a/b/c/g;x"},
        {"g;x?y#s", "http://a/b/c/g;x?y#s"},
        {"", "http://a/b/c/d;p?q"},
        {".", "http://a/b/c/"},
        {"./", "http://a/b/c/"},
        {"..", "http://a/b/"},
        {"../", "http://a/b/"},
        {"../g", "http://a/b/g"},
        {"../..", "http://a/"},
        {"../../", "http://a/"},
        {"../../g", "http://a/g"},
        {"../../../g", "http://a/g"},
        {"../../../../g", "http://a/g"},
        {"/./g", "http://a/g"},
        {"/../g", "http://a/g"},
        {"g.", "http://a/b/c/g."},
        {".g", "http://a/b/c/.g"},
        {"g..", "http://a/b/c/g.."},
        {"..g", "http://a/b/c/..g"},
        {"./../g", "http://a/b/g"},
        {"./g/.", "http://a/b/c/g/"},
        {"g/./h", "http://a/b/c/g/h"},
        {"g/../h", "http://a/b/c/h"},
        {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
        {"g;x=1/../y", "http://a/b/c/y"},
        {"g?y/./x", "http://a/b/c/g?y/./x"},
        {"g?y/../x", "http://a/b/c/g?y/../x"},
        {"g#s/./x", "http://a/b/c/g#s/./x"},
        {"g#s/../x", "http://a/b/c/g#s/../x"},
        {"http:g", "http://a/b/c/g"},
        {"https:g", "https:g"},
        {"\\\\other\\x", "http://other/x"},
        {"%2e%2e/g", "http://a/b/c/%2e%2e/g"},
    };
    const auto base = parseURL("http://a/b/c/d;p?q");
    ASSERT_TRUE(base);
    for (const auto& [ref, expected] : cases) {
        const auto parsed = parseURL(ref);
        ASSERT_TRUE(parsed) << ref;
        EXPECT_EQ(resolveReference(*base, *parsed).text(), expected) << ref;
    }
}

TEST(ResolveReference, EmptyBasePathAndOpaqueBase)
{
    const auto host = parseURL("https://ex.com");
    const auto ref = parseURL("page");
    ASSERT_TRUE(host && ref);
    EXPECT_EQ(resolveReference(*host, *ref).text(), "https://ex.com/page");

    // Dot removal may leave "//" at the start of a path without authority; the
    // written form keeps it from reading back as a host.
    const auto opaque = parseURL("x:/a/b");
    const auto up = parseURL("..//evil");
    ASSERT_TRUE(opaque && up);
    const auto text = resolveReference(*opaque, *up).text();
    EXPECT_EQ(text, "x:/.//evil");
    const auto again = parseURL(text);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->host.empty());
}

TEST(AbsoluteLocation, Cases)
{
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"https://ex.com/a/b", "../c#x", "https://ex.com/c"},
        {"https://ex.com/a/b", "  ", ""},
        {"https://ex.com/a/b", " //cdn.ex.com/x ", "https://cdn.ex.com/x"},
        {"https://ex.com/a/b", "/путь?q=да", "https://ex.com/%D0%BF%D1%83%D1%82%D1%8C?q=%D0%B4%D0%B0"},
        {"https://ex.com/a/b", "http://ex.com:bad/", "http://ex.com:bad/"},
        {"http://ex.com:99999/", " /x ", "/x"},
        {"https://ex.com/a?q", "?r", "https://ex.com/a?r"},
    };
    for (const auto& [from, address, expected] : cases) {
        EXPECT_EQ(absoluteLocation(from, address), expected) << from << " + " << address;
    }
}

TEST(FormQuery, ReadAndWrite)
{
    const auto values = parseFormQuery("b=2&a=1&a=0&;x=1&k;=v&c=%zz&&d&e=&=v&f=a+b%2Bc");
    const FormValues expected = {{"b", "2"}, {"a", "1"}, {"a", "0"}, {"d", ""}, {"e", ""}, {"", "v"}, {"f", "a b+c"}};
    EXPECT_EQ(values, expected);
    EXPECT_EQ(encodeFormQuery(values), "=v&a=1&a=0&b=2&d=&e=&f=a+b%2Bc");

    EXPECT_EQ(queryEscape("a b/ж~-_.*"), "a+b%2F%D0%B6~-_.%2A");
    EXPECT_EQ(percentDecode("a+b%2f", PercentMode::Form), "a b/");
    EXPECT_EQ(percentDecode("%4", PercentMode::Form), std::nullopt);
    EXPECT_EQ(percentDecode("%41%4g%", PercentMode::Url), "A%4g%");
}

} // namespace
} // namespace orv
