#pragma once
// The /api/ dispatcher: the headers every reply carries, OPTIONS, the hand-off of
// "ostrik/" names to the fix assistant, and the index of the 43 routes with their
// method rules.
//
// Every route is `void (PackageState&, const HttpRequest&, HttpReply&)` and
// writes exactly one reply with the forms of app/api_reply.h; a route that needs
// only the store is listed through `onStore`. The dispatcher
// checks the POST-only rule before a route runs, so routes never check it. Any
// thread may call handleAPI, concurrently; the dispatcher itself holds no state
// and takes no lock.
#include "platform/http_message.h"

#include <span>
#include <string_view>

namespace orv {

class AppState;
struct PackageState;

enum class RouteMethod {
    Any,      // the route does not look at the method (or reads it itself)
    PostOnly, // any other method gets the 405 method error and nothing runs
};

using RouteHandler = void (*)(PackageState& program, const HttpRequest& request, HttpReply& reply);

// A route over the store alone, as an entry of the route index.
template <void (*Route)(AppState&, const HttpRequest&, HttpReply&)>
void onStore(PackageState& program, const HttpRequest& request, HttpReply& reply);

struct ApiRoute {
    std::string_view name; // the path after "/api/", exact and case-sensitive
    RouteMethod method;
    RouteHandler handler;
};

// The route index, in the order the page's protocol lists it (app/api_routes.cpp).
std::span<const ApiRoute> apiRoutes();
// The route of exactly this name, or nullptr.
const ApiRoute* findApiRoute(std::string_view name);

// The router's handler for every path that begins with "/api/".
void handleAPI(PackageState& program, const HttpRequest& request, HttpReply& reply);

// The fix assistant's routes, reached with the name after "ostrik/". Called with
// the access-control headers and the JSON content type already set; checks methods
// itself and writes the whole reply.
void handleOstrikAPI(PackageState& program, const HttpRequest& request, HttpReply& reply, std::string_view route);

} // namespace orv

#include "app/package_state.h"

namespace orv {

template <void (*Route)(AppState&, const HttpRequest&, HttpReply&)>
void onStore(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    Route(program.appState, request, reply);
}

} // namespace orv
