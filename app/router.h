#pragma once
// The request router: the one handler tree of the desktop window, also served
// on loopback by the test harness.
//
// A pattern ending in "/" takes every path that begins with it; any other pattern
// takes only its own path. The longest matching pattern wins and no pattern looks
// at the method, so /report/x and /sse/x reach the page while every path below
// /api/ reaches the dispatcher. The router holds no state and no lock once built;
// any number of requests may go through it at once.
#include "platform/http_message.h"

#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct PackageState;

class Router {
public:
    void bind(std::string pattern, RequestHandler handler);
    // The pattern that takes `path`, or empty text when none does.
    std::string_view patternFor(std::string_view path) const;
    // Runs the handler of the matching pattern; a path no pattern takes gets the
    // text error 404 "404 page not found".
    void serve(const HttpRequest& request, HttpReply& reply) const;

private:
    struct Binding {
        std::string pattern;
        RequestHandler handler;
    };
    const Binding* match(std::string_view path) const;

    std::vector<Binding> bindings_;
};

// The event stream's pattern. Through the window its handler returns at once
// (the window delivers a reply only when the handler returns, so it cannot
// stream); a gateway that can stream serves this pattern itself with handleSSE.
inline constexpr std::string_view kEventStreamPattern = "/sse";

// The six patterns over `program`, which must outlive the router.
Router buildHandlerTree(PackageState& program);

// The router over `program` as one request handler, for the window.
RequestHandler buildDesktopHandler(PackageState& program);

} // namespace orv
