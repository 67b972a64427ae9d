/*
 * Wraps the Linux calls renameat2 and syncfs and turns a failure into the errno value, read
 * straight after the call.
 */
#include "platform/folder_moves.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace orv::platform {

int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    return errno;
}

int syncFileSystem(int fd)
{
    return ::syncfs(fd) == 0 ? 0 : errno;
}

} // namespace orv::platform
