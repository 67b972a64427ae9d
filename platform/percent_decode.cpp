/*
 * Decodes percent escapes in one pass over the text, with the mode deciding the rest.
 */
#include "platform/percent_decode.h"

namespace orv {

std::optional<std::string> percentDecode(std::string_view text, PercentMode mode)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            // An escape needs two more characters: a text ending in "%4" counts as broken.
            const int high = i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
            const int low = i + 2 < text.size() ? hexDigitValue(text[i + 2]) : -1;
            if (high >= 0 && low >= 0) {
                // For "%2F" this is 2 * 16 + 15 = 47, the byte of "/".
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
            if (mode != PercentMode::Url) {
                return std::nullopt;
            }
        }
        out += mode == PercentMode::Form && c == '+' ? ' ' : c;
    }
    return out;
}

} // namespace orv
