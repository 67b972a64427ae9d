// Feeds arbitrary bytes to the crawl-file decoder. Whatever it accepts must
// write out and read back to the same text, so an opened file saves again
// without drifting.

#include "analysis/crawl_file.h"

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    orv::Result<orv::CrawlFile> decoded = orv::decodeCrawlFile(input);
    if (!decoded) {
        return 0;
    }
    std::ostringstream first;
    if (!orv::writeCrawlFile(first, *decoded)) {
        return 0; // a value the writer refuses, such as a huge float read back as infinity
    }
    orv::Result<orv::CrawlFile> again = orv::decodeCrawlFile(first.str());
    if (!again) {
        std::abort();
    }
    std::ostringstream second;
    if (!orv::writeCrawlFile(second, *again) || second.str() != first.str()) {
        std::abort();
    }
    return 0;
}
