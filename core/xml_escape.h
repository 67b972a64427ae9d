#pragma once

// Escaping of text placed into XML that the program writes (Office packages,
// sitemaps). The result can stand between tags or inside a double-quoted
// attribute value as it is: markup characters, quotes, tab, line feed and
// carriage return become references, so line breaks survive attribute-value
// normalisation, and every character outside XML 1.0's Char production is
// replaced by U+FFFD.

#include <string>
#include <string_view>

namespace orv {

// For Office documents: control characters below U+0020 other than tab, line
// feed and carriage return are dropped, each byte that is not valid UTF-8
// becomes one U+FFFD, then the text is escaped.
std::string xmlEsc(std::string_view text);
// The same, appended to `out`, for writers that build a large part in one buffer.
void appendXmlEsc(std::string& out, std::string_view text);

// For sitemap values: Unicode white space is trimmed at both ends, then the
// text is escaped; a control character keeps its place as U+FFFD.
std::string xmlText(std::string_view text);

} // namespace orv
