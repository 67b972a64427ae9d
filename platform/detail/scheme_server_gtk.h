#pragma once

// The page's side of the window: every request of the app scheme that WebKit
// hands over is copied out on the main thread, answered by the program's
// handler on a thread of its own, and its reply handed back to WebKit on the
// main loop, whole or as a body streamed through a socket while it is
// produced. Main thread only, but for the request threads it starts itself.

#include "platform/window_host.h"

#include <webkit2/webkit2.h>

#include <cstddef>
#include <memory>
#include <string_view>

namespace orv::platform::detail {

inline constexpr const char* kScheme = "orvanta";
inline constexpr std::string_view kOrigin = "orvanta://app";

struct GObjectUnref {
    void operator()(gpointer object) const
    {
        if (object != nullptr) {
            g_object_unref(object);
        }
    }
};
template <typename T> using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Shared case rules of the few address checks; WebKit hands over addresses with
// the scheme and host already in lower case.
bool startsWith(std::string_view text, std::string_view prefix);

// "orvanta://app" followed by the end, a path, a query or a fragment: the one
// origin the view may show. "orvanta://application/" is another host.
bool isAppAddress(std::string_view uri);

class SchemeServer {
public:
    explicit SchemeServer(RequestHandler handler);
    ~SchemeServer();
    SchemeServer(const SchemeServer&) = delete;
    SchemeServer& operator=(const SchemeServer&) = delete;

    // The callback webkit_web_context_register_uri_scheme takes, with the
    // server as its data.
    static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);

    // The window is gone: WebKit has stopped its side of every open request,
    // so a reply ready from now on is dropped.
    void windowClosed();
    // Bodies still being produced stop at their next write.
    void stop();
    // Started request threads not yet finished.
    std::size_t inFlight() const;
    // Once none is in flight: joins the threads that have finished.
    void joinAll();

private:
    // Everything a request thread reaches. Threads left running when the
    // window gives up on them keep it, so it lives as long as the server.
    class State;
    std::unique_ptr<State> state_;
};

} // namespace orv::platform::detail
