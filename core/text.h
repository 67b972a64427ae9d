#pragma once

// Text helpers shared by every subsystem. Texts are UTF-8 byte strings; a byte
// that does not start a valid sequence counts as one character and reads as
// U+FFFD, the way a decoder that takes one byte at a time sees it.

#include <cstddef>
#include <string>
#include <string_view>

namespace orv {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the character at `pos` and advances `pos` past it. An invalid or
// truncated sequence, an encoded surrogate and an overlong form give U+FFFD and
// advance by one byte. `pos` must be below text.size().
char32_t decodeUtf8(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `cp`; surrogates and values past U+10FFFF append U+FFFD.
void appendUtf8(std::string& out, char32_t cp);

} // namespace orv
