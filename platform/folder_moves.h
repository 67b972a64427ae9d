#pragma once

// The two steps of moving a folder that POSIX leaves out: a rename that never
// replaces what it lands on, and a flush of a whole file system.

#include <filesystem>

namespace orv::platform {

// Renames `from` to `to` in one step and never replaces an entry at `to`.
// 0, or the errno: EEXIST when something is at `to`, EXDEV when the two lie on
// different file systems.
int renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes out everything the file system that holds the open descriptor `fd`
// keeps cached, so a rename made after it cannot land before the data. 0, or
// the errno.
int syncFileSystem(int fd);

} // namespace orv::platform
