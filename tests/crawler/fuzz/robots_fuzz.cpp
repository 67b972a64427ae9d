// Feeds arbitrary bytes to the robots.txt readers. Every message names a line
// that exists, the prefixes are sorted longest first and each begins with "/",
// and testing URLs against them never fails.

#include "crawler/sitemap_robots.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto lines = static_cast<std::size_t>(std::count(input.begin(), input.end(), '\n')) + 1;
    for (const std::string& message : orv::validateRobots(input)) {
        if (message.starts_with("строка ")) {
            const std::size_t number = std::strtoull(message.c_str() + std::string_view("строка ").size(), nullptr, 10);
            check(number >= 1 && number <= lines);
        }
        else {
            check(message == "не найден блок User-agent");
        }
    }
    const auto prefixes = orv::robotsDisallowPrefixes(input);
    for (std::size_t i = 0; i < prefixes.size(); ++i) {
        check(prefixes[i].starts_with('/'));
        check(i == 0 || prefixes[i - 1].size() >= prefixes[i].size());
    }
    (void)orv::robotsAllowed("https://ex.com/admin/x?y", prefixes);
    (void)orv::robotsAllowed(input, prefixes);
    return 0;
}
