// Feeds arbitrary bytes, line by line, to the FTP reply reader as a hostile
// server could send them: every reply it gives has a three-digit code of at
// least 100 and a message no longer than the input, and nothing crashes.

#include "assistant/detail/ftp_reply.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    orv::assistant::detail::FTPReplyReader reader;
    std::size_t start = 0;
    while (start < input.size()) {
        const std::size_t feed = input.find('\n', start);
        std::string_view line =
            input.substr(start, feed == std::string_view::npos ? std::string_view::npos : feed - start);
        start = feed == std::string_view::npos ? input.size() : feed + 1;
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (auto reply = reader.feed(line)) {
            if (*reply && ((*reply)->code < 100 || (*reply)->code > 999 || (*reply)->message.size() > input.size())) {
                std::abort();
            }
        }
    }
    return 0;
}
