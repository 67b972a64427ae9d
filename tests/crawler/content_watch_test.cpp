#include "crawler/content_watch.h"

#include "net/outside_services.h"
#include "net/url.h"
#include "tests/support/service_fakes.h"

#include <gtest/gtest.h>

#include <chrono>

namespace orv {
namespace {

using test::FakeReply;
using test::FakeService;
using namespace std::chrono_literals;

constexpr std::string_view kKey = "cw-Secret+Key/1";

HTTPClient lookupClient(std::chrono::milliseconds total = 2000ms)
{
    HTTPClient client = clientFor(ClientUse::SiteLookups);
    client.setTimeout(total);
    return client;
}

TEST(ContentWatch, SendsTheSortedFormWithTheTrimmedKey)
{
    FakeService service;
    service.reply("POST", "/public/api/", {{.body = R"({"percent": 87.5})"}});
    const auto result = checkContentWatchURL("http://127.0.0.1:8080/", "  " + std::string(kKey) + "\t", lookupClient(),
                                             service.origin());
    ASSERT_TRUE(result) << result.error().message;
    EXPECT_DOUBLE_EQ(*result, 87.5);
    const auto seen = service.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].body, "action=CHECK_URL&format=json&ignore=127.0.0.1&key=cw-Secret%2BKey%2F1"
                            "&url=http%3A%2F%2F127.0.0.1%3A8080%2F");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/x-www-form-urlencoded; charset=utf-8");
    EXPECT_EQ(seen[0].header("User-Agent"), "WrenletBot/4.0");
}

TEST(ContentWatch, ReadsThePercentOrReportsWhyNot)
{
    struct Case {
        const char* name;
        FakeReply reply;
        std::optional<double> percent;
        std::string error; // checked when no percent is expected
    };
    const Case cases[] = {
        {"number", {.body = R"({"percent": 87.5})"}, 87.5, ""},
        {"decimal comma", {.body = R"({"percent": "87,5"})"}, 87.5, ""},
        {"blanks and sign", {.body = R"({"percent": " 92 %"})"}, 92, ""},
        {"above a hundred stays", {.body = R"({"percent": 120})"}, 120, ""},
        {"empty error is no error", {.body = R"({"error": "  ", "percent": "64.5abc"})"}, 64.5, ""},
        {"text without a number",
         {.body = R"({"percent": "n/a"})"},
         std::nullopt,
         "Content Watch response has no percent"},
        {"null", {.body = R"({"percent": null})"}, std::nullopt, "Content Watch response has no percent"},
        {"flag", {.body = R"({"percent": true})"}, std::nullopt, "Content Watch response has no percent"},
        {"list", {.body = R"({"percent": [50]})"}, std::nullopt, "Content Watch response has no percent"},
        {"missing", {.body = R"({})"}, std::nullopt, "Content Watch response has no percent"},
        {"error wins over a percent",
         {.body = R"({"error": "Недостаточно средств", "percent": 50})"},
         std::nullopt,
         "Недостаточно средств"},
        {"error taken literally", {.body = R"({"error": "limit %d %s reached"})"}, std::nullopt, "limit %d %s reached"},
        {"redirect is not followed",
         {.status = 302, .headers = {{"Location", "/elsewhere"}}},
         std::nullopt,
         "Content Watch returned HTTP 302"},
        {"server error",
         {.status = 500, .body = R"({"percent": 10})"},
         std::nullopt,
         "Content Watch returned HTTP 500"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.reply("POST", "/public/api/", {c.reply});
        const auto result = checkContentWatchURL("https://site.test", kKey, lookupClient(), service.origin());
        if (c.percent) {
            ASSERT_TRUE(result) << result.error().message;
            EXPECT_DOUBLE_EQ(*result, *c.percent);
        }
        else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().message, c.error);
        }
    }
}

TEST(ContentWatch, FailuresNeverQuoteTheKey)
{
    const std::string escaped = queryEscape(kKey);
    struct Case {
        const char* name;
        FakeReply reply;
    };
    const Case cases[] = {
        {"service echoes the key", {.body = R"({"error": "key cw-Secret+Key/1 is unknown"})"}},
        {"service echoes the escaped key", {.body = R"({"error": "bad key=cw-Secret%2BKey%2F1"})"}},
        {"malformed reply", {.body = "{\"percent\": "}},
        {"oversized reply", {.body = "{\"percent\": 1, \"pad\": \"" + std::string(1100 * 1024, 'x') + "\"}"}},
        {"slow reply", {.body = R"({"percent": 1})", .delay = 3s}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeService service;
        service.reply("POST", "/public/api/", {c.reply});
        const auto result = checkContentWatchURL("https://site.test", kKey, lookupClient(300ms), service.origin());
        ASSERT_FALSE(result);
        EXPECT_FALSE(result.error().message.empty());
        EXPECT_EQ(result.error().message.find(kKey), std::string::npos) << result.error().message;
        EXPECT_EQ(result.error().message.find(escaped), std::string::npos) << result.error().message;
    }
}

TEST(ContentWatch, NoRequestForABlankKeyOrABadURL)
{
    FakeService service;
    const auto noKey = checkContentWatchURL("https://site.test", " \t ", lookupClient(), service.origin());
    ASSERT_FALSE(noKey);
    EXPECT_EQ(noKey.error().message, "Content Watch API key is empty");
    const auto badURL = checkContentWatchURL("http://[::1", kKey, lookupClient(), service.origin());
    ASSERT_FALSE(badURL);
    EXPECT_TRUE(service.requests().empty());
}

TEST(ServiceOrigins, SettingReplacesSchemeAndHostOnly)
{
    struct Case {
        const char* setting;
        bool plainHttpAllowed;
        const char* origin; // nullptr: refused
    };
    const Case cases[] = {
        {nullptr, false, "https://default.test"},
        {"", false, "https://default.test"},
        {"http://127.0.0.1:8081", false, "http://127.0.0.1:8081"},
        {"http://127.0.0.2:9/", false, "http://127.0.0.2:9"},
        {"http://localhost:81", false, "http://localhost:81"},
        {"https://Mirror.Example:444", false, "https://mirror.example:444"},
        {"http://mirror.example", false, nullptr},
        {"http://mirror.example", true, "http://mirror.example"},
        {"ftp://127.0.0.1", true, nullptr},
        {"https://127.0.0.1/api", false, nullptr},
        {"https://127.0.0.1/?x=1", false, nullptr},
        {"https://user@127.0.0.1", false, nullptr},
        {"not a url", false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting == nullptr ? "(unset)" : c.setting);
        const auto origin =
            originFromSetting("ORVANTA_TEST_URL", c.setting, "https://default.test", c.plainHttpAllowed);
        if (c.origin == nullptr) {
            ASSERT_FALSE(origin);
            EXPECT_NE(origin.error().message.find("ORVANTA_TEST_URL"), std::string::npos);
        }
        else {
            ASSERT_TRUE(origin) << origin.error().message;
            EXPECT_EQ(*origin, c.origin);
        }
    }
}

TEST(ServiceOrigins, ScrubsEveryFormOfTheKey)
{
    const std::string key = " a b+c/d ";
    const std::string text =
        "raw  a b+c/d , trimmed a b+c/d, form a+b%2Bc%2Fd, lower a+b%2bc%2fd, spaced a%20b%2Bc%2Fd";
    EXPECT_EQ(scrubKey(text, key), "raw ***, trimmed ***, form ***, lower ***, spaced ***");
    EXPECT_EQ(scrubKey("nothing to hide", "   "), "nothing to hide");
}

} // namespace
} // namespace orv
