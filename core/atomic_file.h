#pragma once

// Whole-file writes that never leave a truncated file under the final name: the
// content goes to a hidden temporary file in the same folder (".<name>.tmp<random>"),
// is synced to disk and then renamed over the final name. On failure the
// temporary is removed and an existing file under the final name stays as it was.

#include "core/result.h"

#include <filesystem>
#include <functional>
#include <ostream>
#include <string_view>

namespace orv {

// Writes all of `bytes` to `fd`, past short writes and interruptions; false on
// the first failure, with its errno in `error`. The one blocking write loop of
// the program.
bool writeAll(int fd, std::string_view bytes, int& error);

// `mode` is the permission of a newly created file before the umask (0644 for
// ordinary files, 0600 for secrets); it also applies when an existing file is
// replaced. Errors read "write <path>: <reason>".
Status writeFileAtomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// For content too large to build in memory: `produce` writes into the stream. An
// error from `produce`, or a stream that has failed, abandons the write; an
// exception from `produce` removes the temporary and propagates.
Status writeFileAtomic(const std::filesystem::path& path, unsigned mode,
                       const std::function<Status(std::ostream&)>& produce);

// Like writeFileAtomic, but never replaces a file: the finished temporary is
// hard-linked under the final name, which fails when that name exists, so two
// writers racing for one name cannot both win. Gives false, with nothing
// written, when the name is taken; true once the file is in place.
Result<bool> writeNewFileAtomic(const std::filesystem::path& path, std::string_view bytes, unsigned mode);

// For a writer that opens the file by its name itself, such as a library that
// writes through a temporary of its own and renames that into place: `write` is
// handed the path of the hidden temporary file, created empty with `mode`, and
// leaves the content under that path (renaming another file over it is fine).
// The file then gets the permission the temporary was created with, is synced
// and renamed over `path`. On failure the temporary is removed; files the writer
// made beside it are the writer's to remove.
Status writeFileAtomicByName(const std::filesystem::path& path, unsigned mode,
                             const std::function<Status(const std::filesystem::path& temp)>& write);

} // namespace orv
