// Feeds arbitrary bytes to the FTP listing parser as a server would send them
// (lines ending at LF): whatever a listing holds, every entry must name a path
// below the listed folder with a known type, and nothing may crash.

#include "assistant/ftp.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= input.size()) {
        const std::size_t feed = input.find('\n', start);
        lines.emplace_back(input.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start));
        if (feed == std::string_view::npos) {
            break;
        }
        start = feed + 1;
    }
    for (const auto& entry : orv::assistant::parseFTPList(lines, "/var/www/")) {
        if (!entry.Path.starts_with("var/www/") || entry.Path.size() == 8) {
            std::abort();
        }
        if (entry.Type != "dir" && entry.Type != "file" && entry.Type != "link") {
            std::abort();
        }
    }
    (void)orv::assistant::parseFTPList(lines, "");
    return 0;
}
