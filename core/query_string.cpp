#include "core/query_string.h"

#include "platform/percent_decode.h"

#include <optional>

namespace orv {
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
        std::optional<std::string> name = percentDecode(pair.substr(0, eq), PercentMode::Form);
        if (!name || *name != key) {
            continue;
        }
        std::optional<std::string> value =
            percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), PercentMode::Form);
        if (value) {
            return *value;
        }
    }
    return {};
}

} // namespace orv
