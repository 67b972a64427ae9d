/*
 * Works out per-user folders from the environment first and the password database last, and the
 * executable from /proc before argv0. Both folder functions share one lookup that takes only
 * absolute values. Nothing is created or cached, so a changed variable shows on the next call.
 */
#include "platform/user_dirs.h"

#include <cstdlib>
#include <pwd.h>
#include <system_error>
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

std::filesystem::path xdgFolder(const char* variable, const char* homeRelative)
{
    // A relative XDG path is invalid by the XDG rules and is ignored.
    if (const char* xdg = std::getenv(variable); xdg != nullptr && xdg[0] == '/') {
        return xdg;
    }
    const auto home = homeFolder();
    // An empty home must give an empty result: joined with .config it would become a relative
    // path, resolved against the working directory.
    return home.empty() ? std::filesystem::path() : home / homeRelative;
}

} // namespace

std::filesystem::path userConfigBase()
{
    return xdgFolder("XDG_CONFIG_HOME", ".config");
}

std::filesystem::path userDataBase()
{
    return xdgFolder("XDG_DATA_HOME", ".local/share");
}

std::filesystem::path executablePath(const char* argv0)
{
    std::error_code ec;
    auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (!ec && self.is_absolute()) {
        return self;
    }
    if (argv0 == nullptr || argv0[0] == '\0') {
        return {};
    }
    auto absolute = std::filesystem::absolute(argv0, ec);
    // When no absolute form can be made, argv0 comes back as given, so the result may be relative.
    return ec ? std::filesystem::path(argv0) : absolute;
}

} // namespace orv::platform
