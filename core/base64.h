#pragma once

// Base64 in the standard alphabet with "=" padding (RFC 4648, section 4).

#include <optional>
#include <string>
#include <string_view>

namespace orv {

std::string base64Encode(std::string_view bytes);

// The decoded bytes, or nothing for text that is not canonical Base64: a length
// that is not a multiple of four, a character outside the alphabet (white space
// included), padding anywhere but at the end, or padding bits that are not zero.
std::optional<std::string> base64Decode(std::string_view text);

} // namespace orv
