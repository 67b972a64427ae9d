#pragma once

// Hands an address or a file to the desktop. Everything travels as one argument
// of a program started directly: never through a shell, so "&", "|", quotes and
// the like in an address are data.

#include <string>
#include <vector>

namespace orv::platform {

class LaunchBackend {
public:
    virtual ~LaunchBackend() = default;
    // The desktop's default handler for a URI (http(s) or file://). True when a
    // handler was started; never waits for it.
    virtual bool openWithDefaultHandler(const std::string& uri) = 0;
    // Starts argv[0] (looked up on PATH) with the given arguments. True when the
    // program started; never waits for it.
    virtual bool startProgram(const std::vector<std::string>& argv) = 0;
};

// The backend in use: the desktop's (GIO and GLib spawning) unless a test has put
// its own in place. Not synchronised: set it before any launch can run.
LaunchBackend& launchBackend();
void setLaunchBackend(LaunchBackend* backend); // nullptr restores the desktop's

// The file:// URI of an absolute path, escaped as GIO does.
std::string fileUri(const std::string& absolutePath);

} // namespace orv::platform
