#pragma once

// Whole-file reads of the program's own small files (templates, the active
// template id). Links are followed; anything that is not a regular file is
// refused without waiting on it, so a FIFO under a listed name cannot hang the
// caller. Any thread may call it.

#include "core/result.h"

#include <filesystem>
#include <string>

namespace orv {

// Errors read "open <path>: <reason>" or "read <path>: <reason>".
Result<std::string> readRegularFile(const std::filesystem::path& path);

} // namespace orv
