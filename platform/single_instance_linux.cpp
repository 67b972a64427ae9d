#include "platform/single_instance.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <unistd.h>

namespace orv::platform {

namespace {

std::filesystem::path lockPath(std::string_view id)
{
    const std::string name(id);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime != nullptr && runtime[0] == '/') {
        return std::filesystem::path(runtime) / (name + ".lock");
    }
    // The temp folder is shared by every user: the user id keeps the locks apart.
    std::error_code ec;
    auto temp = std::filesystem::temp_directory_path(ec);
    if (ec) {
        temp = "/tmp";
    }
    return temp / (name + "-" + std::to_string(::getuid()) + ".lock");
}

} // namespace

SingleInstanceLock::SingleInstanceLock(std::string_view id) : path_(lockPath(id))
{
    // O_NOFOLLOW: in a shared temp folder another user could plant a link here.
    const int fd = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = "cannot open the instance lock " + path_.string() + ": " + std::strerror(errno);
        return;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int cause = errno;
        if (cause != EWOULDBLOCK) {
            error_ = "cannot lock " + path_.string() + ": " + std::strerror(cause);
        }
        ::close(fd);
        return;
    }
    fd_ = fd;
}

SingleInstanceLock::~SingleInstanceLock()
{
    if (fd_ >= 0) {
        ::close(fd_); // releases the lock; the file stays for the next start
    }
}

} // namespace orv::platform
