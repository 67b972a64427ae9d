#include "app/api.h"

#include "app/api_reply.h"

#include <algorithm>
#include <exception>

namespace orv {
namespace {

constexpr std::string_view kApiPrefix = "/api/";
constexpr std::string_view kAssistantPrefix = "ostrik/";

} // namespace

const ApiRoute* findApiRoute(std::string_view name)
{
    const auto routes = apiRoutes();
    const auto it = std::find_if(routes.begin(), routes.end(), [&](const ApiRoute& r) { return r.name == name; });
    return it == routes.end() ? nullptr : &*it;
}

void handleAPI(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    reply.setHeader("Access-Control-Allow-Origin", "*");
    reply.setHeader("Access-Control-Allow-Methods", "GET, POST, OPTIONS");
    reply.setHeader("Access-Control-Allow-Headers", "Content-Type");
    if (request.method == "OPTIONS") {
        return; // nothing else, whatever the path: the window delivers it as 501
    }
    reply.setHeader("Content-Type", "application/json");

    std::string_view name = request.path;
    if (!name.starts_with(kApiPrefix)) {
        replyText(reply, 404, "404 page not found");
        return;
    }
    name.remove_prefix(kApiPrefix.size());

    // A route that throws (a broken invariant, third-party code) still answers,
    // with the text of what went wrong, instead of taking the request task down.
    try {
        if (name.starts_with(kAssistantPrefix)) {
            handleOstrikAPI(program, request, reply, name.substr(kAssistantPrefix.size()));
            return;
        }
        const ApiRoute* route = findApiRoute(name);
        if (route == nullptr) {
            replyText(reply, 404, "404 page not found");
            return;
        }
        if (route->method == RouteMethod::PostOnly && request.method != "POST") {
            replyMethodNotAllowed(reply);
            return;
        }
        route->handler(program, request, reply);
    }
    catch (const std::exception& e) {
        reply.body.clear();
        reply.producer = nullptr;
        replyText(reply, 500, e.what());
    }
}

} // namespace orv
