/*
 * Reads a whole file into a string, with one entry point for files that must exist and one for
 * files that may be absent. Both open the path without blocking and pass the descriptor to a
 * shared reader, which checks the file type before it reads any bytes. Failures come back as
 * errors naming the step, the path and the reason.
 */
#include "core/file_read.h"

#include "platform/unique_fd.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

using platform::UniqueFd;

Error fileError(std::string_view what, const std::filesystem::path& path, std::string_view reason)
{
    std::string message(what);
    message += ' ';
    message += path.string();
    message += ": ";
    message += reason;
    return makeError(std::move(message));
}

std::string systemReason(int error)
{
    char buffer[256];
    return strerror_r(error, buffer, sizeof buffer); // GNU form: may return a static text
}

// The whole content of an open regular file.
Result<std::string> readOpened(const UniqueFd& fd, const std::filesystem::path& path, std::string_view notRegular)
{
    struct stat info {};
    // Asks the open descriptor rather than the path, so the type checked belongs to the very file
    // that is read, even if the path is replaced meanwhile.
    if (::fstat(fd.get(), &info) != 0) {
        return fileError("read", path, systemReason(errno));
    }
    // The verb also tells the callers apart: under "open" a folder gets its own message, under
    // "read" it falls to the general one below.
    if (S_ISDIR(info.st_mode) && notRegular == "open") {
        return fileError("read", path, "is a directory");
    }
    if (!S_ISREG(info.st_mode)) {
        return fileError(notRegular, path, "not a regular file");
    }
    std::string bytes;
    // The size is only a hint for the allocation; the loop reads until end of file, so a file that
    // grows meanwhile is not cut at it.
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 16];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return fileError("read", path, systemReason(errno));
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return bytes;
}

} // namespace

Result<std::string> readRegularFile(const std::filesystem::path& path)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting for a writer.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return fileError("open", path, systemReason(errno));
    }
    return readOpened(fd, path, "open");
}

Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path)
{
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        // A dangling link also gives ENOENT and so counts as absent. An existing empty file
        // returns an empty string instead, which callers can tell from nothing.
        if (errno == ENOENT) {
            return std::optional<std::string>();
        }
        return fileError("read", path, systemReason(errno));
    }
    auto bytes = readOpened(fd, path, "read");
    if (!bytes) {
        return bytes.error();
    }
    return std::optional<std::string>(std::move(*bytes));
}

} // namespace orv
