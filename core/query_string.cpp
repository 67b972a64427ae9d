#include "core/query_string.h"

#include "core/text.h"

#include <optional>

namespace orv {
namespace {

std::optional<std::string> formUnescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '+') {
            out += ' ';
        }
        else if (c == '%') {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            int hi = hexDigitValue(text[i + 1]);
            int lo = hexDigitValue(text[i + 2]);
            if (hi < 0 || lo < 0) {
                return std::nullopt;
            }
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        }
        else {
            out += c;
        }
    }
    return out;
}

} // namespace

std::string queryValue(std::string_view query, std::string_view key)
{
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
        // A pair holding ";" is malformed in the form encoding and is dropped.
        if (pair.empty() || pair.find(';') != std::string_view::npos) {
            continue;
        }
        std::size_t eq = pair.find('=');
        std::optional<std::string> name = formUnescape(pair.substr(0, eq));
        if (!name || *name != key) {
            continue;
        }
        std::optional<std::string> value =
            formUnescape(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1));
        if (value) {
            return *value;
        }
    }
    return {};
}

} // namespace orv
