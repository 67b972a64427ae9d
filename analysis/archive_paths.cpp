/*
 * Turns a requested name into an open descriptor inside the audits folder, and lists the
 * candidates by age. safeCrawlFilePath settles which file is meant, taking latestCrawlFile's
 * answer for blank input, and tests the path both as written and as resolved through links.
 * openCrawlFileBytes repeats the written test and walks down by descriptors, so its result does
 * not rest on the earlier check. crawlFileSize and readCrawlFileBytes then work on that descriptor
 * and use the path only in error messages.
 */
#include "analysis/archive_paths.h"

#include "core/audits_dir.h"
#include "core/text.h"
#include "platform/unique_fd.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace fs = std::filesystem;
using platform::UniqueFd;

namespace {

struct Listed {
    std::string path;
    std::string name;
    fs::file_time_type modified;
};

bool hasControlCharacter(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Plain char may be signed: the UTF-8 byte 0xD0 would then be -48 and pass for a control
        // character without this cast.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7f;
    });
}

// True when `path` names `folder` itself or something below it. Both must be
// in the same (lexically normal) form; only the first component is tested for
// "..", so a name that merely begins with two dots stays inside.
bool isWithin(const fs::path& path, const fs::path& folder)
{
    // For the folder /a/audits, /a/audits/x gives "x" and /a/b gives "../b". The folder itself
    // gives ".", which counts as within, so a caller that needs a file must exclude it.
    fs::path rel = path.lexically_relative(folder);
    if (rel.empty() || rel.is_absolute()) {
        return false;
    }
    return *rel.begin() != "..";
}

Error systemError(std::string_view what, const std::string& path, int code)
{
    return makeError(std::string(what) + " " + path + ": " + std::strerror(code));
}

fs::path auditsFolder(std::error_code& ec)
{
    return fs::absolute(auditsDir(), ec).lexically_normal();
}

// The folders of `relative` (a path inside the audits folder), walked from the
// folder's own descriptor one at a time, each opened without following a link:
// what the walk reaches is inside, whatever was renamed or linked meanwhile.
// Gives the descriptor of the last folder.
Result<UniqueFd> openContainingFolder(const fs::path& folder, const fs::path& relative, const std::string& path)
{
    // No O_NOFOLLOW here: the audits folder itself may be a link, and only what lies below it is
    // held to the rule.
    UniqueFd at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!at) {
        return systemError("open", folder.string(), errno);
    }
    // The last component is left to the caller: "a/b/x" opens a, then b, while "x" opens nothing
    // more and gives back the audits folder's descriptor.
    for (auto part = relative.begin(); part != relative.end() && std::next(part) != relative.end(); ++part) {
        UniqueFd next(::openat(at.get(), part->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next) {
            // Saved now because the fstatat below may overwrite errno.
            const int cause = errno;
            struct stat info {};
            // With O_DIRECTORY and O_NOFOLLOW together, the error number alone need not tell a
            // link from a plain file, so the entry itself is examined.
            if (::fstatat(at.get(), part->c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode)) {
                return makeError(std::string(kCrawlFileOutside));
            }
            return systemError("open", path, cause);
        }
        at = std::move(next);
    }
    return at;
}

} // namespace

std::vector<std::string> latestCrawlFiles(int maxCount)
{
    std::vector<Listed> items;
    std::error_code ec;
    // A folder that is missing or unreadable sets `ec`, and the list comes out empty instead of an
    // exception being thrown.
    fs::directory_iterator it(auditsDir(), ec);
    for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        if (!name.ends_with(kCrawlFileSuffix)) {
            continue;
        }
        // Kept apart from `ec`, which ends the loop: a file that vanishes during the listing costs
        // only its own entry.
        std::error_code entryError;
        // Links are not listed: opening refuses them anyway.
        if (!fs::is_regular_file(it->symlink_status(entryError)) || entryError) {
            continue;
        }
        fs::file_time_type modified = it->last_write_time(entryError);
        if (entryError) {
            continue;
        }
        items.push_back(Listed{it->path().string(), std::move(name), modified});
    }
    std::sort(items.begin(), items.end(), [](const Listed& a, const Listed& b) {
        if (a.modified != b.modified) {
            return a.modified > b.modified;
        }
        return a.name < b.name;
    });
    // The sign is tested before the cast, since a negative count would become a huge unsigned one.
    if (maxCount > 0 && items.size() > static_cast<std::size_t>(maxCount)) {
        items.resize(static_cast<std::size_t>(maxCount));
    }
    std::vector<std::string> paths;
    paths.reserve(items.size());
    for (auto& item : items) {
        paths.push_back(std::move(item.path));
    }
    return paths;
}

std::string latestCrawlFile()
{
    std::vector<std::string> newest = latestCrawlFiles(1);
    return newest.empty() ? std::string() : newest.front();
}

Result<std::string> safeCrawlFilePath(std::string_view path)
{
    // Trimming only decides whether the input is blank; any other input keeps its outer spaces as
    // part of the name.
    std::string chosen = trimSpace(path).empty() ? latestCrawlFile() : std::string(path);
    if (chosen.empty()) {
        return makeError(std::string(kCrawlFileNotFound));
    }
    // A NUL would also cut the name short where it is passed on as a C string.
    if (hasControlCharacter(chosen)) {
        return makeError(std::string(kCrawlFileUnsupported));
    }

    std::error_code ec;
    fs::path folder = auditsFolder(ec);
    if (ec) {
        return makeError("audits folder: " + ec.message());
    }
    fs::path given(chosen);
    // Normalising first lets the test see where dots lead: in /a/audits, "x/../../b" becomes /a/b
    // and is refused.
    fs::path full = (given.is_absolute() ? given : folder / given).lexically_normal();
    if (!isWithin(full, folder)) {
        return makeError(std::string(kCrawlFileOutside));
    }

    // The same test on the paths as the file system resolves them, so a linked
    // folder or a link in last place cannot lead outside.
    fs::path realFolder = fs::weakly_canonical(folder, ec);
    if (ec) {
        return makeError("audits folder: " + ec.message());
    }
    // Resolves the part that exists and keeps the rest as written, so a missing file can still
    // pass. A path that fails to resolve is refused as outside.
    fs::path realFull = fs::weakly_canonical(full, ec);
    if (ec || !isWithin(realFull.lexically_normal(), realFolder.lexically_normal())) {
        return makeError(std::string(kCrawlFileOutside));
    }

    std::string text = full.string();
    // Case is ignored here, unlike in latestCrawlFiles: X.WRCRAWL.JSON is accepted when asked for
    // but is not listed.
    if (text.size() < kCrawlFileSuffix.size() || !asciiLowered(text).ends_with(kCrawlFileSuffix)) {
        return makeError(std::string(kCrawlFileUnsupported));
    }
    return text;
}

Result<platform::UniqueFd> openCrawlFileBytes(const std::string& path)
{
    std::error_code ec;
    const fs::path folder = auditsFolder(ec);
    if (ec) {
        return makeError("audits folder: " + ec.message());
    }
    const fs::path full = fs::path(path).lexically_normal();
    // isWithin accepts the folder itself, which is no file and would leave the walk without a name
    // to open.
    if (!isWithin(full, folder) || full == folder) {
        return makeError(std::string(kCrawlFileOutside));
    }
    Result<UniqueFd> containing = openContainingFolder(folder, full.lexically_relative(folder), path);
    if (!containing) {
        return containing.error();
    }
    // Opened relative to the walked descriptor, so renaming a parent folder now changes nothing. A
    // link in last place fails with the system's own error, not kCrawlFileOutside.
    UniqueFd file(::openat(containing->get(), full.filename().c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file) {
        return systemError("open", path, errno);
    }
    const int fd = file.get();
    struct stat info {};
    // Asks the descriptor, not the path, so the type tested belongs to the very object that will
    // be read.
    if (::fstat(fd, &info) != 0) {
        return systemError("stat", path, errno);
    }
    if (!S_ISREG(info.st_mode)) {
        return makeError("open " + path + ": not a regular file");
    }
    return file;
}

Result<std::uint64_t> crawlFileSize(int fd, const std::string& path)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        return systemError("stat", path, errno);
    }
    return static_cast<std::uint64_t>(info.st_size);
}

Result<std::size_t> readCrawlFileBytes(int fd, const std::string& path, char* into, std::size_t room)
{
    // A read interrupted by a signal is tried again. A short read is returned as it is, so callers
    // repeat until they get 0; `room` must be above 0, or that 0 would not mean the end.
    for (;;) {
        const ssize_t got = ::read(fd, into, room);
        if (got >= 0) {
            return static_cast<std::size_t>(got);
        }
        if (errno != EINTR) {
            return systemError("read", path, errno);
        }
    }
}

} // namespace orv
