#pragma once

// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4). The
// decoder takes only the canonical form's shape: a length that is a multiple of
// four, padding only in the last group and nothing outside the alphabet (no
// white space, no URL-safe letters, no missing or extra "="). Bits left over in
// a padded last group are ignored, as RFC 4648 permits. Callers that accept
// wrapped text strip its line breaks first.

#include "core/result.h"

#include <string>
#include <string_view>

namespace orv {

std::string base64Encode(std::string_view bytes);

// The bytes of `text`; an empty text gives no bytes. Errors name the offset of
// the first character that breaks the form.
Result<std::string> decodeBase64(std::string_view text);

} // namespace orv
