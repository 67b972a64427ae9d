#pragma once

#include "tests/support/sandbox_dir.h"

#include <filesystem>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orv::test {

// What a program that opens a window needs in a test: an Xvfb server of its own
// on a free display number, and HOME, the XDG folders and the runtime folder in
// a sandbox folder, so nothing of the user's session (lock, web storage, bus) is
// touched. The server is stopped when the object goes away.
class DesktopSession {
public:
    // Whether an Xvfb program can be found on PATH.
    static bool xvfbAvailable();

    // Starts the server unless `withServer` is false (a test of running without
    // any display). ADD_FAILURE and an empty display() when Xvfb does not come up.
    explicit DesktopSession(bool withServer = true);
    ~DesktopSession();
    DesktopSession(const DesktopSession&) = delete;
    DesktopSession& operator=(const DesktopSession&) = delete;

    const std::string& display() const { return display_; }
    const std::filesystem::path& folder() const { return dir_.path(); }
    std::filesystem::path runtimeDir() const { return dir_ / "run"; }
    std::filesystem::path dataHome() const { return dir_ / "data"; }

    // The whole environment to start a program with: the folders above, the
    // display (unless `withDisplay` is false: then neither DISPLAY nor
    // WAYLAND_DISPLAY is set), the sanitizer settings of this process and what
    // WebKit needs to run in a container.
    std::vector<std::string> environment(bool withDisplay = true) const;

private:
    SandboxDir dir_;
    pid_t server_ = -1;
    std::string display_;
};

} // namespace orv::test
