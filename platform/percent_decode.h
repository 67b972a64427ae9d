#pragma once

// Percent decoding, the one decoder for every layer: the URL parser's paths,
// user information and hosts, the form queries and the window host's request
// paths.

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The value of a hexadecimal digit, or -1 for any other character.
constexpr int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

enum class PercentMode {
    // A URL's path or user information: "+" is itself, and a "%" not followed
    // by two hexadecimal digits stays as written. Never fails.
    Url,
    // The form encoding of a query: "+" is a blank, and a "%" not followed by
    // two hexadecimal digits makes the whole text malformed.
    Form,
    // A URL's host: "+" is itself, and a "%" not followed by two hexadecimal
    // digits makes the whole text malformed.
    Strict,
};

// Each "%XX" becomes the byte it names, with the mode's rules for "+" and for
// a broken escape; nothing only for a malformed text in the form and strict
// modes. The
// bytes that come out are not checked for UTF-8.
std::optional<std::string> percentDecode(std::string_view text, PercentMode mode);

} // namespace orv
