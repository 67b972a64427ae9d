#pragma once

#include "platform/launcher.h"

#include <string>
#include <vector>

namespace orv::test {

// Records every launch instead of starting anything, and refuses the first
// `refusals` attempts. A default-handler launch is recorded as {"<default>", uri}.
class RecordingLauncher final : public platform::LaunchBackend {
public:
    explicit RecordingLauncher(int refusals = 0) : refusals_(refusals) {}

    bool openWithDefaultHandler(const std::string& uri) override { return record({"<default>", uri}); }
    bool startProgram(const std::vector<std::string>& argv) override { return record(argv); }

    std::vector<std::vector<std::string>> calls;

private:
    bool record(std::vector<std::string> call)
    {
        calls.push_back(std::move(call));
        return static_cast<int>(calls.size()) > refusals_;
    }
    int refusals_;
};

// Puts a launcher in place for one scope and restores the desktop's after it.
class LauncherScope {
public:
    explicit LauncherScope(platform::LaunchBackend& backend) { platform::setLaunchBackend(&backend); }
    ~LauncherScope() { platform::setLaunchBackend(nullptr); }
    LauncherScope(const LauncherScope&) = delete;
    LauncherScope& operator=(const LauncherScope&) = delete;
};

} // namespace orv::test
