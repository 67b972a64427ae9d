#pragma once

// The desktop window: one top-level window with an embedded web view that shows
// the page from the program's own in-process origin (orvanta://app/). Every
// request of the page goes to the program's request handler on a thread of its
// own; nothing else is served, no other origin is ever shown in the view, and
// web addresses the user follows open in the system browser.

#include "platform/http_message.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace orv::platform {

struct Rgba {
    std::uint8_t red = 0;
    std::uint8_t green = 0;
    std::uint8_t blue = 0;
    std::uint8_t alpha = 255;
};

struct WindowOptions {
    std::string title;
    int width = 800; // initial size, pixels
    int height = 600;
    int minWidth = 0; // the window never gets smaller than this
    int minHeight = 0;
    bool resizable = true;
    Rgba background;             // shown until the page paints, and behind it
    std::string startPath = "/"; // the page the window opens at, on the app origin
    // Names the per-user lock that keeps one instance running; empty: no lock.
    std::string instanceId;
    // Called on the main thread once the window has closed, before the host
    // waits for request threads still running: the program tells its long
    // handlers to stop here. Empty: nothing is told.
    std::function<void()> onClose;
    // How long closing waits for those request threads. One still running
    // then is left to the ending process: the window neither waits longer nor
    // keeps the lock, so the user's next launch opens a window at once.
    std::chrono::milliseconds closeGrace{3000};
};

enum class WindowEnd {
    closed,          // the user (or closeWindow) closed the window
    anotherInstance, // the lock is held by a running instance; nothing was shown
    failed,          // the window could not start; see error
};

struct WindowRun {
    WindowEnd end = WindowEnd::closed;
    std::string error; // one line, for failed only
    // closed only: request threads still running when closing stopped waiting.
    std::size_t requestsLeft = 0;
};

// Takes the single-instance lock, then starts the toolkit, shows the window and
// returns once it has been closed, after every request thread has ended or
// `closeGrace` has passed, and with the lock released. Returns at once, before
// the toolkit starts, when another instance holds the lock. Call from the
// process's main thread, at most once per process. With requests left the
// caller must end the process (std::_Exit) without waiting for or touching what
// its handlers use: those threads still run, and the host stays for them.
//
// `handler` is called on request threads, concurrently, for as long as the
// window runs; the reply is delivered whole when it returns (deliveredStatus).
// An exception from it becomes a 500 reply with its text.
WindowRun runWindow(const WindowOptions& options, RequestHandler handler);

// For tests: the view's visible part as WebKit draws it, row by row and
// left to right, or nothing when no window runs or no picture came within
// `wait`. Call from a thread other than the main one: it waits for the main loop.
struct ViewSnapshot {
    int width = 0;
    int height = 0;
    std::vector<Rgba> pixels;
};
std::optional<ViewSnapshot> snapshotView(std::chrono::milliseconds wait);

// Asks the running window to close as if the user had closed it. Any thread; does
// nothing when no window runs. Tests use it to end a run from their handler.
void closeWindow();

} // namespace orv::platform
