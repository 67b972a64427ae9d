#include "crawler/crawl_settings.h"

#include "core/base64.h"
#include "core/text.h"
#include "net/url.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>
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
        // An entry that names no host, or completes to an authority that does
        // not parse, is refused and never becomes the start address.
        {"", "/z", "https:", "https:", {}},
        {"", "", "https:", "https:", {}},
        {"https://ex.com:bad/", "/z", "https://ex.com:bad", "https://ex.com:bad", {}},
        {"", "https://admin:pa\tss@a.test/p1", "https://a.test/p1", "https://a.test", {"https://a.test/p1"}},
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

TEST(AdmitURLList, LoginsLeaveTheAddressesAndTheFirstOneOfAnOriginWins)
{
    const ListedAddresses listed = admitURLList("http://crawl%40user:pw%3ASecret-42@127.0.0.1:8080/\n"
                                                "http://127.0.0.1:8080/a\n"
                                                // equal once stripped
                                                "http://crawl%40user:pw%3ASecret-42@127.0.0.1:8080/a\n"
                                                // the origin's second login, and a third: still named once
                                                "http://other:pw@127.0.0.1:8080/b\n"
                                                "http://third:pw@127.0.0.1:8080/c\n"
                                                // the first login, written unescaped
                                                "http://crawl@user:pw:Secret-42@127.0.0.1:8080/d\n"
                                                "HTTPS://Shop:s3cret@Ex.Test:443/x\nhttps://ex.test/y\n"
                                                // another port is another origin
                                                "https://u:p@ex.test:8443/z",
                                                "");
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
    EXPECT_TRUE(listed.refused.empty());
}

// The table the page's tests read too, so that both copies of the rules agree.
nlohmann::json secretCases()
{
    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/../support/secret_cases.json");
    return nlohmann::json::parse(in);
}

constexpr std::string_view kCaseHost = "127.0.0.1:8080";

std::string withHost(std::string text)
{
    for (std::size_t at = text.find("{host}"); at != std::string::npos; at = text.find("{host}", at)) {
        text.replace(at, 6, kCaseHost);
    }
    return text;
}

TEST(AdmitURLList, TheSharedTableOfListEntries)
{
    const nlohmann::json table = secretCases();
    const nlohmann::json& cases = table["entries"];
    ASSERT_GT(cases.size(), 20u);
    for (const nlohmann::json& c : cases) {
        const std::string list = withHost(c["list"].get<std::string>());
        SCOPED_TRACE(list);
        const ListedAddresses listed = admitURLList(list, "");
        std::vector<std::string> urls;
        std::map<std::string, std::string> logins;
        for (const nlohmann::json& admitted : c["admitted"]) {
            urls.push_back(withHost(admitted["address"].get<std::string>()));
            const std::string user = admitted["user"].get<std::string>();
            const std::string password = admitted["password"].get<std::string>();
            if (!user.empty() || !password.empty()) {
                logins.try_emplace(requestOrigin(urls.back()), basic(user + ":" + password));
            }
        }
        std::vector<RefusedEntry> refused;
        for (const nlohmann::json& r : c["refused"]) {
            refused.push_back(
                {r["number"].get<int>(), r["reason"] == "colon" ? ListRefusal::ColonInUser : ListRefusal::MustEncode});
        }
        EXPECT_EQ(listed.urls, urls);
        EXPECT_EQ(listed.logins, logins);
        EXPECT_EQ(listed.refused, refused);
        const std::string stored = listWithoutCredentials(list);
        EXPECT_EQ(stored, withHost(c["stored"].get<std::string>()));
        // What is stored reads back as the same addresses, without a login.
        if (!c["undecidable"].get<bool>()) {
            EXPECT_EQ(admitURLList(stored, "").urls, urls);
            EXPECT_TRUE(admitURLList(stored, "").logins.empty());
        }

        CrawlParams params;
        params.ListMode = true;
        params.URLList = list;
        const CrawlSettings settings = deriveCrawlSettings(params);
        EXPECT_EQ(settings.RefusedEntries, refused);
        if (!urls.empty()) {
            EXPECT_EQ(settings.StartAddress, std::string(withoutTrailing(urls.front(), '/')));
        }
        if (c["undecidable"].get<bool>()) {
            continue;
        }
        // No part of a login in what the crawl shows or keeps.
        for (const nlohmann::json& secret : c["secrets"]) {
            const std::string part = secret.get<std::string>();
            for (const std::string& url : listed.urls) {
                EXPECT_EQ(url.find(part), std::string::npos) << part;
            }
            EXPECT_EQ(stored.find(part), std::string::npos) << part;
            EXPECT_EQ(settings.BaseURL.find(part), std::string::npos) << part;
            for (const RefusedEntry& entry : listed.refused) {
                EXPECT_EQ(refusedEntryLogLine(entry).find(part), std::string::npos) << part;
            }
        }
    }
}

TEST(AdmitURLList, RefusedEntriesAreLoggedByNumberAndReason)
{
    EXPECT_EQ(refusedEntryLogLine({3, ListRefusal::MustEncode}),
              "адрес из списка № 3 не разобран: символы / ? # \\ в логине или пароле нужно закодировать (%2F, %3F, "
              "%23, %5C)");
    EXPECT_EQ(refusedEntryLogLine({12, ListRefusal::ColonInUser}),
              "адрес из списка № 12 не разобран: имя пользователя с двоеточием нельзя передать в Basic");
}

TEST(SecretHeaders, TheSharedTableOfHeaderNames)
{
    std::string lines;
    std::string expected;
    const nlohmann::json table = secretCases();
    for (const nlohmann::json& c : table["headers"]) {
        const std::string name = c["name"].get<std::string>();
        const bool blanked = c["blanked"].get<bool>();
        EXPECT_EQ(isSecretHeaderName(name), blanked) << name;
        EXPECT_EQ(isSecretHeaderName("  " + name + " "), blanked) << name;
        lines += name + ": value-of-" + name + "\n";
        expected += blanked ? name + ":\n" : name + ": value-of-" + name + "\n";
    }
    EXPECT_EQ(blankSecretHeaderValues(lines), expected);
}

TEST(SecretHeaders, OnlyTheValueGoesAndTheLineStays)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"Authorization: Basic abc", "Authorization:"},
        {"PROXY-AUTHORIZATION : x\nAccept: */*", "PROXY-AUTHORIZATION :\nAccept: */*"},
        {"Cookie: a=b\r\nX-Cookie: c\r\n", "Cookie:\r\nX-Cookie: c\r\n"},
        {"  x-api-key:k:1\n", "  x-api-key:\n"},
        // A line that is never sent still keeps no secret.
        {"# Authorization: Bearer t\n#Cookie: a=b", "# Authorization:\n#Cookie:"},
        {"no colon token line\n: value", "no colon token line\n: value"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(blankSecretHeaderValues(in), out) << in;
    }
}

TEST(CustomHeaderOrigins, TheStartAddressItsUpgradeOrTheListedOrigins)
{
    using Origins = std::set<std::string>;
    struct Case {
        const char* start;
        bool listMode;
        std::vector<std::string> listed;
        Origins origins;
    };
    const Case cases[] = {
        {"http://h", false, {}, {"http://h", "https://h"}},
        {"http://H.Test:80", false, {}, {"http://h.test", "https://h.test"}},
        {"http://h:8080", false, {}, {"http://h:8080"}},
        {"https://h", false, {}, {"https://h"}},
        {"https://h:8443", false, {}, {"https://h:8443"}},
        // Outside list mode the list names nothing.
        {"https://h", false, {"https://other/"}, {"https://h"}},
        {"http://h",
         true,
         {"http://a/x", "http://a/y", "https://b:8443/", "http://c:81/"},
         {"http://a", "https://b:8443", "http://c:81"}},
        {"http://h", true, {}, {"http://h", "https://h"}},
        {"https://", false, {}, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(customHeaderOrigins(c.start, c.listMode, c.listed), c.origins) << c.start;
    }
    const CrawlSettings settings = [] {
        CrawlParams params;
        params.URL = "http://u:p@Ex.Test/shop/";
        params.CustomHeaders = "Cookie: a=b";
        return deriveCrawlSettings(params);
    }();
    EXPECT_EQ(settings.Options.HeaderOrigins, (Origins{"http://ex.test", "https://ex.test"}));
}

TEST(CustomHeaderOrigins, TheLogNamesTenOriginsAndCountsTheRest)
{
    std::set<std::string> origins;
    EXPECT_EQ(customHeaderOriginsLogLine(origins),
              "пользовательские заголовки не отправляются: нет адреса, для которого они заданы");
    origins = {"https://a", "http://a"};
    EXPECT_EQ(customHeaderOriginsLogLine(origins),
              "пользовательские заголовки отправляются только на: http://a, https://a");
    for (int i = 10; i < 22; ++i) {
        origins.insert("http://h" + std::to_string(i));
    }
    const std::string line = customHeaderOriginsLogLine(origins);
    EXPECT_TRUE(line.ends_with(", http://h18 и ещё 4")) << line;
    EXPECT_EQ(headersWithheldLogLine("http://h:81"),
              "пользовательские заголовки не отправлены на http://h:81: это другой адрес, чем стартовый");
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
