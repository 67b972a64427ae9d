#pragma once

// Whole-file reads of the program's own small files (templates, the active
// template id, the configuration folder's stores). Links are followed; anything
// that is not a regular file is refused without waiting on it, so a FIFO under
// a listed name cannot hang the caller. Any thread may call them.

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orv {

// Errors read "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> readRegularFile(const std::filesystem::path& path);

// The same for a file that may not be there yet: nothing when no file is there.
// Anything else that is not a regular file and every read failure is an error
// "read <path>: <reason>".
Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path);

} // namespace orv
