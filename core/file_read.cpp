#include "core/file_read.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {

namespace {

Error readError(const std::filesystem::path& path, std::string_view reason)
{
    std::string message = "read ";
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

class UniqueFd {
public:
    explicit UniqueFd(int fd) : fd_(fd) {}
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd()
    {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

} // namespace

Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path)
{
    // O_NONBLOCK: a FIFO put in the file's place must not stall the caller.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) {
            return std::optional<std::string>();
        }
        return readError(path, systemReason(errno));
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) {
        return readError(path, systemReason(errno));
    }
    if (!S_ISREG(info.st_mode)) {
        return readError(path, "not a regular file");
    }
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[1 << 14];
    for (;;) {
        const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return readError(path, systemReason(errno));
        }
        if (got == 0) {
            break;
        }
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return std::optional<std::string>(std::move(bytes));
}

} // namespace orv
