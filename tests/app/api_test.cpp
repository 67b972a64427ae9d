/*
 * Sends requests through callAPI into the API dispatcher and checks what comes back for a given
 * route name, method and body. The tests cover names that must be refused, the assistant's own
 * path prefix, OPTIONS, routes that accept only POST, and bodies that do not decode. The table
 * from apiRoutes is both checked itself and used to drive the method test, so a new route is
 * picked up there without being listed. expectTextError builds on expectAccessControl, so refusals
 * must carry the access headers too.
 */
#include "app/api.h"

#include "tests/app/request.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace orv {
namespace {

using test::callAPI;
using test::headerOf;

constexpr const char* kNotFound = "404 page not found\n";
// Shaped as JSON, yet expectTextError expects it under text/plain, the same as the 404 text.
// Bodies are compared whole, so the closing newline counts.
constexpr const char* kMethodError = "{\"ok\":false,\"message\":\"method not allowed\"}\n";

void expectAccessControl(const HttpReply& reply, const std::string& what)
{
    EXPECT_EQ(headerOf(reply, "Access-Control-Allow-Origin"), "*") << what;
    EXPECT_EQ(headerOf(reply, "Access-Control-Allow-Methods"), "GET, POST, OPTIONS") << what;
    EXPECT_EQ(headerOf(reply, "Access-Control-Allow-Headers"), "Content-Type") << what;
}

void expectTextError(const HttpReply& reply, int status, const std::string& body, const std::string& what)
{
    EXPECT_EQ(reply.status, status) << what;
    EXPECT_EQ(reply.body, body) << what;
    EXPECT_EQ(headerOf(reply, "Content-Type"), "text/plain; charset=utf-8") << what;
    EXPECT_EQ(headerOf(reply, "X-Content-Type-Options"), "nosniff") << what;
    expectAccessControl(reply, what);
}

TEST(ApiDispatcher, UnknownNamesAnswerNotFound)
{
    PackageState program;
    // Names match exactly and case-sensitively; the assistant's prefix needs its slash.
    for (const char* path : {"/api/", "/api/data/", "/api/Data", "/api/nosuch", "/api/ostrik", "/api/save",
                             "/api/open/url/", "/api//progress"}) {
        expectTextError(callAPI(program, "GET", path), 404, kNotFound, path);
    }
}

TEST(ApiDispatcher, AssistantPathsGoToTheAssistant)
{
    PackageState program;
    // Names the assistant does not serve answer as unknown, whatever the method.
    for (const char* path : {"/api/ostrik/", "/api/ostrik/access/nosuch", "/api/ostrik/nosuch"}) {
        for (const char* method : {"GET", "POST"}) {
            expectTextError(callAPI(program, method, path), 404, kNotFound, std::string(method) + ' ' + path);
        }
    }
}

TEST(ApiDispatcher, OptionsEndsWithTheAccessHeadersAlone)
{
    PackageState program;
    for (const char* path : {"/api/progress", "/api/update/apply", "/api/nosuch", "/api/", "/api/ostrik/state"}) {
        const HttpReply reply = callAPI(program, "OPTIONS", path);
        // The reply itself keeps status 0, and deliveredStatus then gives 501 for it. Three
        // headers in all, each matched by name through expectAccessControl, leave no room for a
        // Content-Type.
        EXPECT_EQ(reply.status, 0) << path;
        EXPECT_TRUE(reply.body.empty()) << path;
        EXPECT_EQ(reply.headers.size(), 3u) << path;
        expectAccessControl(reply, path);
        EXPECT_EQ(deliveredStatus(reply), 501) << path;
    }
}

TEST(ApiDispatcher, RouteIndexHoldsEveryRouteOnceWithItsMethodRule)
{
    const std::set<std::string> postOnly = {"recrawl-zero",     "pagespeed/test",      "update/apply",
                                            "telemetry/event",  "export/start",        "templates/save",
                                            "templates/delete", "templates/duplicate", "keys/set"};
    std::set<std::string> names;
    std::set<std::string> posts;
    for (const ApiRoute& route : apiRoutes()) {
        EXPECT_TRUE(names.insert(std::string(route.name)).second) << route.name;
        if (route.method == RouteMethod::PostOnly) {
            posts.insert(std::string(route.name));
        }
        // Compares addresses, not contents: the lookup must return the very element of the table,
        // which is why the loop binds by reference. An equal copy of the route would fail here.
        EXPECT_EQ(findApiRoute(route.name), &route);
    }
    // Adding or removing a route changes this count, and a POST-only one must also be listed in
    // postOnly, as the two sets have to match exactly.
    EXPECT_EQ(names.size(), 44u);
    EXPECT_EQ(posts, postOnly);
    for (const char* name : {"start", "templates/active", "templates/preview", "open/url", "export/status"}) {
        EXPECT_TRUE(names.contains(name)) << name;
    }
}

using ApiDispatcherRoutes = test::IsolatedRoutesTest;

TEST_F(ApiDispatcherRoutes, PostOnlyRoutesRefuseEveryOtherMethod)
{
    for (const ApiRoute& route : apiRoutes()) {
        // start would run a crawl in the background on this test's store.
        if (route.name == "start") {
            continue;
        }
        const std::string path = "/api/" + std::string(route.name);
        // Lower-case post is refused like GET, so methods match case-sensitively.
        for (const char* method : {"GET", "PUT", "DELETE", "post"}) {
            const HttpReply reply = callAPI(program_, method, path);
            if (route.method == RouteMethod::PostOnly) {
                expectTextError(reply, 405, kMethodError, std::string(method) + ' ' + path);
            }
            else {
                // Only 405 is ruled out; a route called without parameters may answer with another
                // error and still pass.
                EXPECT_NE(reply.status, 405) << method << ' ' << path;
            }
        }
        EXPECT_NE(callAPI(program_, "POST", path).status, 405) << path;
    }
}

TEST(ApiDispatcher, JsonRepliesKeepTheAccessHeaders)
{
    PackageState program;
    const HttpReply reply = callAPI(program, "GET", "/api/progress", "x=1");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(headerOf(reply, "Content-Type"), "application/json");
    expectAccessControl(reply, "progress");
}

TEST(ApiDispatcher, QueryIsNotPartOfTheRouteName)
{
    PackageState program;
    // The gateway hands the query apart, so data?tab=errors is the route data.
    const HttpReply reply = callAPI(program, "GET", "/api/data", "tab=errors");
    EXPECT_EQ(reply.status, 200);
    // A fresh state gives an empty array, not null.
    EXPECT_EQ(reply.body, "[]\n");
}

TEST(ApiDispatcher, BodiesThatDoNotDecodeAreIgnored)
{
    PackageState program;
    // The last two are valid JSON but not objects; like the empty and cut-off bodies, they must
    // not turn the request into an error.
    for (const char* body : {"", "not json", "{\"ok\":", "[1,2]", "null"}) {
        const HttpReply reply = callAPI(program, "POST", "/api/stop", {}, body);
        EXPECT_EQ(reply.status, 200) << body;
        EXPECT_EQ(reply.body, "{\"ok\":true}\n") << body;
    }
}

} // namespace
} // namespace orv
