// Feeds arbitrary bytes to the passive-reply parser: it must give a port or an
// error, never crash, and give the same answer for the same text.

#include "assistant/ftp.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const orv::Result<std::int64_t> first = orv::assistant::parsePASV(input);
    const orv::Result<std::int64_t> second = orv::assistant::parsePASV(input);
    if (first.has_value() != second.has_value() || (first && *first != *second)) {
        std::abort();
    }
    return 0;
}
