#include "platform/percent_decode.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace orv {
namespace {

// One row per input: what a URL's path or user information decodes to (the
// URL parser and the window host's request paths), what a form query's name
// or value decodes to (the form query reader), and what a URL's host decodes
// to (the URL parser), with nothing where the form or the host reading
// refuses the text.
struct DecodeCase {
    std::string input;
    std::string url;
    std::optional<std::string> form;
    std::optional<std::string> strict;
};

TEST(PercentDecode, UrlFormAndStrictModes)
{
    using std::nullopt;
    using namespace std::string_literals;
    const DecodeCase cases[] = {
        {"", "", "", ""},
        {"plain/path", "plain/path", "plain/path", "plain/path"},
        {"a+b", "a+b", "a b", "a+b"},
        {"%2B+%2b", "+++", "+ +", "+++"},
        {"%41%4a%4A", "AJJ", "AJJ", "AJJ"},
        {"a%2fb%2F", "a/b/", "a/b/", "a/b/"},
        {"%E2%82%AC", "\xE2\x82\xAC", "\xE2\x82\xAC", "\xE2\x82\xAC"},
        {"%ff%C3", "\xFF\xC3", "\xFF\xC3", "\xFF\xC3"}, // bytes as named, valid UTF-8 or not
        {"%00x", "\0x"s, "\0x"s, "\0x"s},
        {"%20+%20", " + ", "   ", " + "},
        // Broken escapes: kept as written in a URL, the whole text refused in a form
        // and a host.
        {"%", "%", nullopt, nullopt},
        {"100%", "100%", nullopt, nullopt},
        {"%4", "%4", nullopt, nullopt},
        {"a%2", "a%2", nullopt, nullopt},
        {"%4g", "%4g", nullopt, nullopt},
        {"%g4", "%g4", nullopt, nullopt},
        {"%%", "%%", nullopt, nullopt},
        {"%%41", "%A", nullopt, nullopt},
        {"%41%4g%", "A%4g%", nullopt, nullopt},
        {"%C3%", "\xC3%", nullopt, nullopt},
        {"+%zz", "+%zz", nullopt, nullopt},
        {"% 41", "% 41", nullopt, nullopt},
        {"%+1", "%+1", nullopt, nullopt},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(percentDecode(c.input, PercentMode::Url), c.url) << c.input;
        EXPECT_EQ(percentDecode(c.input, PercentMode::Form), c.form) << c.input;
        EXPECT_EQ(percentDecode(c.input, PercentMode::Strict), c.strict) << c.input;
    }
}

} // namespace
} // namespace orv
