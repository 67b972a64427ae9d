#pragma once

#include <filesystem>

namespace orv::platform {

// The system's per-user configuration folder: $XDG_CONFIG_HOME when it holds an
// absolute path, else ~/.config; empty when neither can be named.
std::filesystem::path userConfigBase();

// The per-user data folder: $XDG_DATA_HOME when absolute, else ~/.local/share;
// empty when neither can be named.
std::filesystem::path userDataBase();

// The running executable (/proc/self/exe); when the system cannot tell, the
// absolute form of `argv0`.
std::filesystem::path executablePath(const char* argv0);

} // namespace orv::platform
