#pragma once

// Fills the patterns of the report texts without printf, whose number format
// follows the process locale: each "%d", "%s" or "%.1f" takes the next argument,
// already written out by the caller; "%%" prints one percent sign. A placeholder
// left without an argument stays as it is.

#include <initializer_list>
#include <string>
#include <string_view>

namespace orv::detail {

inline std::string fillPattern(std::string_view pattern, std::initializer_list<std::string_view> args)
{
    std::string out;
    out.reserve(pattern.size() + 32);
    auto next = args.begin();
    for (std::size_t i = 0; i < pattern.size();) {
        if (pattern[i] != '%') {
            const std::size_t plain = pattern.find('%', i);
            const std::size_t end = plain == std::string_view::npos ? pattern.size() : plain;
            out.append(pattern, i, end - i);
            i = end;
            continue;
        }
        const std::string_view rest = pattern.substr(i);
        if (rest.starts_with("%%")) {
            out += '%';
            i += 2;
            continue;
        }
        std::size_t width = 0;
        if (rest.starts_with("%d") || rest.starts_with("%s")) {
            width = 2;
        }
        else if (rest.starts_with("%.1f")) {
            width = 4;
        }
        if (width > 0 && next != args.end()) {
            out += *next++;
            i += width;
            continue;
        }
        out += '%';
        ++i;
    }
    return out;
}

} // namespace orv::detail
