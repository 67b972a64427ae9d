#include "platform/percent_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv {
namespace {

// One row per input: what a URL's path or user information decodes to (the
// crawler's URLs and the window host's request paths), and what a form
// query's name or value decodes to (the crawler's and the core's query
// readers), with nothing where the form reading refuses the text.
struct DecodeCase {
    std::string input;
    std::string url;
    std::optional<std::string> form;
};

TEST(PercentDecode, UrlAndFormModes)
{
    using std::nullopt;
    using namespace std::string_literals;
    const DecodeCase cases[] = {
        {"", "", ""},
        {"plain/path", "plain/path", "plain/path"},
        {"a+b", "a+b", "a b"},
        {"%2B+%2b", "+++", "+ +"},
        {"%41%4a%4A", "AJJ", "AJJ"},
        {"a%2fb%2F", "a/b/", "a/b/"},
        {"%E2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"%ff%C3", "\xFF\xC3", "\xFF\xC3"}, // bytes as named, valid UTF-8 or not
        {"%00x", "\0x"s, "\0x"s},
        {"%20+%20", " + ", "   "},
        // Broken escapes: kept as written in a URL, the whole text refused in a form.
        {"%", "%", nullopt},
        {"100%", "100%", nullopt},
        {"%4", "%4", nullopt},
        {"a%2", "a%2", nullopt},
        {"%4g", "%4g", nullopt},
        {"%g4", "%g4", nullopt},
        {"%%", "%%", nullopt},
        {"%%41", "%A", nullopt},
        {"%41%4g%", "A%4g%", nullopt},
        {"%C3%", "\xC3%", nullopt},
        {"+%zz", "+%zz", nullopt},
        {"% 41", "% 41", nullopt},
        {"%+1", "%+1", nullopt},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(percentDecode(c.input, PercentMode::Url), c.url) << c.input;
        EXPECT_EQ(percentDecode(c.input, PercentMode::Form), c.form) << c.input;
    }
}

} // namespace
} // namespace orv
