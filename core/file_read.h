#pragma once

// Reading a whole file that may not be there yet (the configuration folder's
// stores): a missing file is an answer of its own, not an error.

#include "core/result.h"

#include <filesystem>
#include <optional>
#include <string>

namespace orv {

// The whole content of the regular file at `path`; nothing when no file is there.
// Anything else that is not a regular file (a folder, a FIFO, which is never
// waited on) and every read failure is an error "read <path>: <reason>".
Result<std::optional<std::string>> readFileIfExists(const std::filesystem::path& path);

} // namespace orv
