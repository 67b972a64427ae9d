/*
 * Cuts pairs off the front of a shrinking view and decodes them into owned strings; a single-key
 * lookup repeats that whole parse on each call.
 */
#include "core/query_string.h"

#include "platform/percent_decode.h"

#include <optional>

namespace orv {

FormValues parseFormQuery(std::string_view query)
{
    FormValues values;
    while (!query.empty()) {
        const auto amp = query.find('&');
        const auto pair = query.substr(0, amp);
        // For the last pair, npos + 1 would wrap to 0, remove nothing and loop forever.
        query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        // A pair holding ";" is malformed in the form encoding and is dropped.
        if (pair.empty() || pair.find(';') != std::string_view::npos) {
            continue;
        }
        const auto eq = pair.find('=');
        std::optional<std::string> name = percentDecode(pair.substr(0, eq), PercentMode::Form);
        // Without "=", eq + 1 would wrap to 0 and reuse the name as value: "a&b=1=2" gives ("a",
        // "") and ("b", "1=2").
        std::optional<std::string> value =
            percentDecode(eq == std::string_view::npos ? std::string_view{} : pair.substr(eq + 1), PercentMode::Form);
        if (!name || !value) {
            continue;
        }
        values.emplace_back(std::move(*name), std::move(*value));
    }
    return values;
}

std::string queryValue(std::string_view query, std::string_view key)
{
    for (auto& [name, value] : parseFormQuery(query)) {
        if (name == key) {
            return std::move(value);
        }
    }
    return {};
}

} // namespace orv
