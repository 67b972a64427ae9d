#pragma once

#include <filesystem>

namespace orv::platform {

// The system's per-user configuration folder: $XDG_CONFIG_HOME when it holds an
// absolute path, else ~/.config; empty when neither can be named.
std::filesystem::path userConfigBase();

} // namespace orv::platform
