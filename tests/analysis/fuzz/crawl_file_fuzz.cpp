// Feeds arbitrary bytes to the crawl-file readers, each with the memory budget
// a file of that size gets:
// - the decoder over the text in memory: whatever it accepts must write out
//   and read back to the same text, so an opened file saves again without
//   drifting;
// - the windowed reader, through a descriptor of the bytes as a file, with
//   reads of 1, 3 and 64 bytes: the same records, or the same error at the
//   same offset, as the text in memory;
// - the compare's reader, over that file in an audits folder of the
//   harness's own: whatever the decoder accepts it accepts too, and keeps what
//   the decoder's records keep for a comparison (less the findings about a
//   sitemap the crawl never read, which every reader of a whole file drops).

#include "analysis/archive_paths.h"
#include "analysis/crawl_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

namespace {

// The audits folder the harness writes its one input file into, removed when
// the process ends.
class InputFolder {
public:
    InputFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "orv_crawl_file_fuzz.XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::abort();
        }
        folder_ = pattern;
        ::setenv("ORVANTA_AUDITS_DIR", folder_.c_str(), 1);
    }
    ~InputFolder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    InputFolder(const InputFolder&) = delete;
    InputFolder& operator=(const InputFolder&) = delete;

    std::string write(std::string_view bytes) const
    {
        const std::filesystem::path path = folder_ / "input.wrcrawl.json";
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!out.flush()) {
            std::abort();
        }
        return path.string();
    }

private:
    std::filesystem::path folder_;
};

// A file's written text, or its error: what two reads must agree on.
std::string outcome(const orv::Result<orv::CrawlFile>& file)
{
    if (!file) {
        return "error: " + file.error().message;
    }
    std::ostringstream out;
    if (!orv::writeCrawlFile(out, *file)) {
        return "unwritable";
    }
    return out.str();
}

orv::Result<orv::CrawlFile> readInPieces(const std::string& path, std::size_t pieceBytes)
{
    orv::Result<orv::platform::UniqueFd> fd = orv::openCrawlFileBytes(path);
    if (!fd) {
        std::abort(); // the harness's own file
    }
    const int descriptor = fd->get();
    orv::Result<std::uint64_t> size = orv::crawlFileSize(descriptor, path);
    if (!size) {
        std::abort();
    }
    return orv::decodeCrawlFile(
        [&](char* into, std::size_t room) {
            return orv::readCrawlFileBytes(descriptor, path, into, std::min(room, pieceBytes));
        },
        *size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const InputFolder folder;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    orv::Result<orv::CrawlFile> decoded = orv::decodeCrawlFile(input);
    const std::string whole = outcome(decoded);

    const std::string path = folder.write(input);
    for (const std::size_t piece : {1, 3, 64}) {
        if (outcome(readInPieces(path, piece)) != whole) {
            std::abort();
        }
    }

    orv::Result<orv::OpenedCrawlFile> compared = orv::readCrawlFileForCompare(path);
    if (decoded) {
        if (!compared) {
            std::abort();
        }
        orv::CrawlFile reduced = *decoded;
        if (reduced.BaseURL.empty()) {
            reduced.BaseURL = reduced.SiteInfo.BaseURL;
        }
        orv::reduceForCompare(reduced);
        orv::dropUnreadSitemapFindings(reduced);
        if (outcome(reduced) != outcome(compared->file)) {
            std::abort();
        }
    }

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
