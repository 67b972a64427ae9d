/*
 * Opens addresses and starts programs through GIO and GLib, behind a backend that can be swapped
 * at run time. launchBackend returns the one given to setLaunchBackend, or a built-in desktop
 * backend when none is set. GLib's error details are freed here, and callers see only false or an
 * empty string.
 */
#include "platform/launcher.h"

#include <gio/gio.h>

#include <memory>

namespace orv::platform {

namespace {

class DesktopBackend final : public LaunchBackend {
public:
    bool openWithDefaultHandler(const std::string& uri) override
    {
        GError* error = nullptr;
        const bool started = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) != FALSE;
        if (error != nullptr) {
            g_error_free(error);
        }
        return started;
    }

    bool startProgram(const std::vector<std::string>& argv) override
    {
        std::vector<char*> args;
        args.reserve(argv.size() + 1);
        for (const auto& arg : argv) {
            // GLib's signature wants char* without const. The pointers borrow from argv, which
            // outlives the call.
            args.push_back(const_cast<char*>(arg.c_str()));
        }
        args.push_back(nullptr);
        // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks through an intermediate
        // child, so the program is never left as our zombie and nobody waits.
        GError* error = nullptr;
        const bool started = g_spawn_async(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                           nullptr, &error) != FALSE;
        if (error != nullptr) {
            g_error_free(error);
        }
        return started;
    }
};

DesktopBackend& desktopBackend()
{
    static DesktopBackend backend;
    return backend;
}

// Not owned: a backend put here must outlive its use.
LaunchBackend* current = nullptr;

} // namespace

LaunchBackend& launchBackend()
{
    return current != nullptr ? *current : desktopBackend();
}

void setLaunchBackend(LaunchBackend* backend)
{
    current = backend;
}

std::string fileUri(const std::string& absolutePath)
{
    GError* error = nullptr;
    // g_filename_to_uri refuses a relative path and returns null, which becomes an empty string
    // below.
    std::unique_ptr<gchar, decltype(&g_free)> uri(g_filename_to_uri(absolutePath.c_str(), nullptr, &error), g_free);
    if (error != nullptr) {
        g_error_free(error);
    }
    return uri ? std::string(uri.get()) : std::string();
}

} // namespace orv::platform
