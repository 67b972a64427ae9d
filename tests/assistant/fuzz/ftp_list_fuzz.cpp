// Feeds arbitrary bytes to the FTP listing parser as a server would send them
// (lines ending at LF): whatever a listing holds, every entry must name a path
// below the listed folder with a known type, its owner and date must be fields
// of its own line, and nothing may crash.

#include "assistant/ftp.h"

#include <algorithm>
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
    // The read compares the date fields of two listings: they are the line's
    // own, the owner's field before them and the name right after them.
    for (const auto& line : orv::assistant::parseFTPListDetails(lines, "").lines) {
        const std::string tail = line.date + " " + line.name;
        const bool fromALine = std::any_of(lines.begin(), lines.end(), [&](const std::string& text) {
            for (std::size_t at = text.find(tail); at != std::string::npos; at = text.find(tail, at + 1)) {
                const std::size_t end = at + tail.size();
                const bool nameEnds = end == text.size() || text.compare(end, 4, " -> ") == 0;
                if (nameEnds && text.find(line.owner) < at) {
                    return true;
                }
            }
            return false;
        });
        if (line.owner.empty() || line.date.empty() || !fromALine) {
            std::abort();
        }
    }
    return 0;
}
