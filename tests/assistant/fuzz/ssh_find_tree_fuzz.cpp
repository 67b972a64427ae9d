// Feeds arbitrary bytes to the parser of the remote find listing (records ended
// by NUL): entries come back sorted (folders first, then by path), none names
// the root itself or a path that could leave it or hold a control byte, and
// nothing crashes.

#include "assistant/paths.h"
#include "assistant/ssh.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto entries = orv::assistant::parseSSHFindTree(input);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Path.empty() || entries[i].Path == "." || !orv::assistant::listedPathAllowed(entries[i].Path)) {
            std::abort();
        }
        if (i > 0) {
            const bool previousDir = entries[i - 1].Type == "dir";
            const bool dir = entries[i].Type == "dir";
            if ((!previousDir && dir) || (previousDir == dir && entries[i].Path < entries[i - 1].Path)) {
                std::abort();
            }
        }
    }
    return 0;
}
