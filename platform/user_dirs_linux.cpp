#include "platform/user_dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace orv::platform {

namespace {

std::filesystem::path homeFolder()
{
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') {
        return home;
    }
    // A session without $HOME still has a password-database entry.
    if (const passwd* entry = ::getpwuid(::getuid()); entry != nullptr && entry->pw_dir != nullptr) {
        if (entry->pw_dir[0] == '/') {
            return entry->pw_dir;
        }
    }
    return {};
}

} // namespace

std::filesystem::path userConfigBase()
{
    // A relative $XDG_CONFIG_HOME is invalid by the XDG rules and is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const auto home = homeFolder();
    return home.empty() ? std::filesystem::path() : home / ".config";
}

} // namespace orv::platform
