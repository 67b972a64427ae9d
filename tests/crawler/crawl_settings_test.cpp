#include "crawler/crawl_settings.h"

#include "core/base64.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace orv {
namespace {

struct StartCase {
    const char* url;
    const char* urlList;
    const char* start;
    const char* base;
    std::vector<std::string> list;
};

TEST(DeriveCrawlSettings, StartAddressBaseAndList)
{
    const StartCase cases[] = {
        {"example.com/shop/", "", "https://example.com/shop", "https://example.com", {}},
        {"  https://user:pw@ex.com:8443/a?b#c  ", "", "https://user:pw@ex.com:8443/a?b#c", "https://ex.com:8443", {}},
        {"",
         "shop.example.com/catalog\nhttps://x.com",
         "https://shop.example.com/catalog",
         "https://shop.example.com",
         {"https://shop.example.com/catalog", "https://x.com"}},
        // The scheme test is case-sensitive: capitals get "https://" in front like
        // a bare host. A host that merely begins with "http" still gets a scheme.
        {"HTTP://Example.com/x", "", "https://HTTP://Example.com/x", "https://HTTP", {}},
        {"httpbin.org", "", "https://httpbin.org", "https://httpbin.org", {}},
        {"пример.рф", "", "https://пример.рф", "https://xn--e1afmkfd.xn--p1ai", {}},
        // Entries written as "/path" complete with the typed address, given a
        // scheme when it was typed without one.
        {"https://ex.com/shop", "/z", "https://ex.com/shop", "https://ex.com", {"https://ex.com/shop/z"}},
        {"ex.com/shop",
         "/z\nx.org",
         "https://ex.com/shop",
         "https://ex.com",
         {"https://ex.com/shop/z", "https://x.org"}},
        {"", "/z", "https:///z", "https:///z", {"https:///z"}},
        {"", "", "https:", "https:", {}},
        {"https://ex.com:bad/", "/z", "https://ex.com:bad", "https://ex.com:bad", {"https://ex.com:bad/z"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " | " + c.urlList);
        CrawlParams params;
        params.URL = c.url;
        params.URLList = c.urlList;
        const auto settings = deriveCrawlSettings(params);
        EXPECT_EQ(settings.StartAddress, c.start);
        EXPECT_EQ(settings.BaseURL, c.base);
        EXPECT_EQ(settings.RootSeed, std::string(c.base) + "/");
        EXPECT_EQ(settings.URLList, c.list);
    }
}

struct LimitCase {
    std::int64_t maxPages, maxDepth, workers, timeoutSec, delayMS;
    std::int64_t wantPages, wantDepth, wantWorkers, wantTimeout, wantDelay;
};

TEST(DeriveCrawlSettings, Limits)
{
    const LimitCase cases[] = {
        {0, 0, 0, 0, 0, 1'000'000'000, 0, 20, 15, 0}, {-5, -1, -3, 3, -1, 1'000'000'000, 0, 20, 15, 0},
        {7, 3, 500, 5, 45'000, 7, 3, 100, 5, 30'000}, {1, 9, 100, 400, 30'000, 1, 9, 100, 180, 30'000},
        {250, 2, 1, 180, 250, 250, 2, 1, 180, 250},
    };
    for (const auto& c : cases) {
        CrawlParams params;
        params.MaxPages = c.maxPages;
        params.MaxDepth = c.maxDepth;
        params.Workers = c.workers;
        params.TimeoutSec = c.timeoutSec;
        params.CrawlDelayMS = c.delayMS;
        const auto settings = deriveCrawlSettings(params);
        EXPECT_EQ(settings.MaxPages, c.wantPages);
        EXPECT_EQ(settings.MaxDepth, c.wantDepth);
        EXPECT_EQ(settings.Workers, c.wantWorkers);
        EXPECT_EQ(settings.Timeout.count(), c.wantTimeout);
        EXPECT_EQ(settings.Delay.count(), c.wantDelay);
    }
}

TEST(DeriveCrawlSettings, Options)
{
    CrawlParams params;
    params.CustomSearch = "  цена ";
    params.CustomExtract = " //h1 ";
    params.UserAgentPreset = "custom";
    params.UserAgent = "  MyAgent/1  ";
    params.CustomHeaders = "Accept-Language: ru\nHost: evil";
    params.StoreImages = true;
    params.StoreCSS = true;
    params.CrawlCSS = true;
    params.StoreJS = true;
    params.StoreHTML = true;
    params.CrawlAllSubdomains = true;
    params.IgnoreURLParams = true;
    params.RemoveURLParams = "utm, UTM;gclid\nfbclid";
    params.IgnoreFragments = true;
    params.CrawlPDF = true;
    const auto settings = deriveCrawlSettings(params);

    CrawlOptions expected;
    expected.CustomSearch = "  цена ";
    expected.CustomExtract = " //h1 ";
    expected.UserAgent = "MyAgent/1";
    expected.Headers = {{"Accept-Language", "ru"}};
    expected.StoreCSS = true;
    expected.StoreHTML = true;
    expected.CrawlAllSubdomains = true;
    expected.IgnoreURLParams = true;
    expected.RemoveURLParams = {"utm", "gclid", "fbclid"};
    expected.IgnoreFragments = true;
    expected.CrawlCSS = true;
    expected.CrawlPDF = true;
    EXPECT_EQ(settings.Options, expected);
    EXPECT_EQ(settings.RejectedHeaders, (std::vector<RejectedHeader>{{"Host", HeaderRejection::Reserved}}));
}

TEST(ResolveUserAgent, PresetsTypedAndDefault)
{
    const std::tuple<const char*, const char*, std::string_view> cases[] = {
        {"  GoogleBot ", "Typed/1", kGooglebotUserAgent},
        {"bingbot", "", kBingbotUserAgent},
        {"BINGBOT\t", "Typed/1", kBingbotUserAgent},
        {"custom", "  Typed/1 ", "Typed/1"},
        {"default", "Typed/1", "Typed/1"},
        {"custom", "   ", kDefaultUserAgent},
        {"", "", kDefaultUserAgent},
        {"yandex", "", kDefaultUserAgent},
    };
    for (const auto& [preset, typed, agent] : cases) {
        EXPECT_EQ(resolveUserAgent(preset, typed), agent) << preset << " / " << typed;
    }
    EXPECT_EQ(kGooglebotUserAgent, "Mozilla/5.0 (compatible; Googlebot/2.1; +http://www.google.com/bot.html)");
    EXPECT_EQ(kBingbotUserAgent, "Mozilla/5.0 (compatible; bingbot/2.0; +http://www.bing.com/bingbot.htm)");
    EXPECT_EQ(defaultUserAgent(), "Mozilla/5.0 (Windows NT 10.0; Win64; x64) Chrome/124.0.0.0 Safari/537.36");
    EXPECT_EQ(botUserAgent(), "Mozilla/5.0 (compatible; WrenletBot/1.0)");
}

TEST(ParseCustomHeaders, ValidLinesOnly)
{
    std::vector<RejectedHeader> rejected;
    const auto headers = parseCustomHeaders("Accept-Language: ru-RU\r\n"
                                            "#Cookie: a=b\n"
                                            "X-Empty:\n"
                                            "Broken line\n"
                                            "X-Token: a:b\n"
                                            "\n"
                                            ": no name\n"
                                            "X-Dup: 1\nX-Dup: 2\nx-dup: 3\n"
                                            "User-Agent: Mine\n"
                                            "Bad Name: x\n"
                                            "Bad\x01Name: x\n"
                                            "X-Ctl: a\x01"
                                            "b\n"
                                            "X-Split: a\rInjected: b\n"
                                            "Host: evil.example\n"
                                            "content-length: 5\n"
                                            "Transfer-Encoding: chunked\n"
                                            "CONNECTION: close\n"
                                            "Expect: 100-continue",
                                            &rejected);
    const std::map<std::string, std::string> expected = {
        {"Accept-Language", "ru-RU"}, {"User-Agent", "Mine"}, {"X-Dup", "2"}, {"X-Token", "a:b"}, {"x-dup", "3"},
    };
    EXPECT_EQ(headers, expected);
    const std::vector<RejectedHeader> expectedRejected = {
        {"Bad Name", HeaderRejection::InvalidName},
        {"Bad\x01Name", HeaderRejection::InvalidName},
        {"X-Ctl", HeaderRejection::ControlCharacter},
        {"X-Split", HeaderRejection::ControlCharacter},
        {"Host", HeaderRejection::Reserved},
        {"content-length", HeaderRejection::Reserved},
        {"Transfer-Encoding", HeaderRejection::Reserved},
        {"CONNECTION", HeaderRejection::Reserved},
        {"Expect", HeaderRejection::Reserved},
    };
    EXPECT_EQ(rejected, expectedRejected);
    EXPECT_TRUE(parseCustomHeaders("\n#x: y\nnothing").empty());
}

TEST(CrawlPatternMatch, RegexOrPlainText)
{
    const std::tuple<const char*, const char*, bool> cases[] = {
        {"/shop/", "https://ex.com/shop/a", true},
        {"/shop/", "https://ex.com/shops", false},
        {"Ab[", "https://ex.com/ab[1]", true},
        {"Ab[", "https://ex.com/ab1", false},
        {"SHOP", "https://ex.com/shop", false},
        {"(?i)SHOP", "https://ex.com/shop", true},
        {"\\.pdf$", "https://ex.com/a.pdf", true},
        {"^https://ex\\.com/$", "  https://ex.com/ ", true},
        {"каталог|товар", "https://ex.com/товар/1", true},
        {"", "anything", true},
        {"   ", "", true},
        {"a", "   ", false},
    };
    for (const auto& [pattern, url, matches] : cases) {
        EXPECT_EQ(crawlPatternMatch(pattern, url), matches) << pattern << " on " << url;
    }
}

TEST(CrawlSettings, IncludeAndExcludeOnCrawlKeys)
{
    CrawlParams params;
    params.IncludePattern = "  /blog/ ";
    params.ExcludePattern = "\\?page=";
    const auto settings = deriveCrawlSettings(params);
    EXPECT_TRUE(settings.Include.isRegex());
    EXPECT_TRUE(settings.admits("https://ex.com/blog/a"));
    EXPECT_FALSE(settings.admits("https://ex.com/blog/a?page=2"));
    EXPECT_FALSE(settings.admits("https://ex.com/shop"));

    const auto open = deriveCrawlSettings(CrawlParams{});
    EXPECT_FALSE(open.Include.enabled());
    EXPECT_TRUE(open.admits("https://ex.com/anything"));
}

TEST(ParseURLList, Cases)
{
    using List = std::vector<std::string>;
    const std::tuple<const char*, const char*, List> cases[] = {
        {"https://a.com/x\n//cdn.ex.com/y\r\n/z\n# comment\n'https://a.com/x'",
         "https://ex.com",
         {"https://a.com/x", "https://cdn.ex.com/y", "https://ex.com/z"}},
        {"https://a.com https://b.com", "", {"https://a.com https://b.com"}},
        {"https://a.com/p/#\n", "", {"https://a.com/p/"}},
        {",,;\t\"ex.com\";;HTTP://EX.com/A", " https://base.ru// ", {"https://ex.com", "HTTP://EX.com/A"}},
        {"/z", "", {"https:///z"}},
        {"/z;  /z  ", "https://ex.com///", {"https://ex.com/z"}},
        {"#\n\"#x\"\n''", "https://ex.com", {}},
        {"https://ex.com/a#b##", "", {"https://ex.com/a#b"}},
    };
    for (const auto& [text, base, expected] : cases) {
        EXPECT_EQ(parseURLList(text, base), expected) << text;
    }
}

TEST(WithoutUserinfoInList, EveryEntryLosesItsLoginAndTheTextStaysAsWritten)
{
    const std::string list = "https://u:p@a.test/x\r\n# staging\n'//u:p@cdn.test/y';u:p@b.test/z,\t/rel\n";
    EXPECT_EQ(listWithoutCredentials(list), "https://a.test/x\r\n# staging\n'//cdn.test/y';b.test/z,\t/rel\n");
    EXPECT_EQ(
        parseURLList(listWithoutCredentials(list), "https://a.test"),
        (std::vector<std::string>{"https://a.test/x", "https://cdn.test/y", "https://b.test/z", "https://a.test/rel"}));
    EXPECT_EQ(listWithoutCredentials(""), "");
    EXPECT_EQ(listWithoutCredentials(";;"), ";;");
}

std::string basic(std::string_view userAndPassword)
{
    return "Basic " + base64Encode(userAndPassword);
}

TEST(AdmitListedAddresses, LoginsLeaveTheAddressesAndTheFirstOneOfAnOriginWins)
{
    const ListedAddresses listed = admitListedAddresses({
        "http://crawl%40user:pw%3ASecret-42@127.0.0.1:8080/", "http://127.0.0.1:8080/a",
        "http://crawl%40user:pw%3ASecret-42@127.0.0.1:8080/a", // equal once stripped
        "http://other:pw@127.0.0.1:8080/b",                    // the origin's second login
        "http://third:pw@127.0.0.1:8080/c",                    // and a third: still named once
        "http://crawl@user:pw:Secret-42@127.0.0.1:8080/d",     // the first login, written unescaped
        "HTTPS://Shop:s3cret@Ex.Test:443/x", "https://ex.test/y",
        "https://u:p@ex.test:8443/z", // another port is another origin
    });
    EXPECT_EQ(listed.urls,
              (std::vector<std::string>{"http://127.0.0.1:8080/", "http://127.0.0.1:8080/a", "http://127.0.0.1:8080/b",
                                        "http://127.0.0.1:8080/c", "http://127.0.0.1:8080/d", "HTTPS://Ex.Test:443/x",
                                        "https://ex.test/y", "https://ex.test:8443/z"}));
    EXPECT_EQ(listed.logins, (std::map<std::string, std::string>{
                                 {"http://127.0.0.1:8080", basic("crawl@user:pw:Secret-42")},
                                 {"https://ex.test", basic("Shop:s3cret")},
                                 {"https://ex.test:8443", basic("u:p")},
                             }));
    EXPECT_EQ(listed.conflictingOrigins, std::vector<std::string>{"http://127.0.0.1:8080"});
}

TEST(DeriveCrawlSettings, OnlyListModeFetchesWithTheListedLogins)
{
    CrawlParams params;
    params.URL = "https://u:p@a.test/";
    params.URLList = "https://u:p@a.test/x\nhttps://a.test/x\nhttps://v:q@a.test/y\n/rel";
    for (const bool listMode : {false, true}) {
        SCOPED_TRACE(listMode);
        params.ListMode = listMode;
        const CrawlSettings settings = deriveCrawlSettings(params);
        EXPECT_EQ(settings.BaseURL, "https://a.test");
        EXPECT_EQ(settings.URLList,
                  (std::vector<std::string>{"https://a.test/x", "https://a.test/y", "https://a.test/rel"}));
        if (listMode) {
            EXPECT_EQ(settings.Options.Logins, (std::map<std::string, std::string>{{"https://a.test", basic("u:p")}}));
            EXPECT_EQ(settings.LoginConflicts, std::vector<std::string>{"https://a.test"});
        }
        else {
            EXPECT_TRUE(settings.Options.Logins.empty());
            EXPECT_TRUE(settings.LoginConflicts.empty());
        }
    }
}

} // namespace
} // namespace orv
