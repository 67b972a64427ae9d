/*
 * Checks how a request path finds its handler, and that the handler then answers from the program
 * it was built for. The pattern table is tested by itself through patternFor, then whole requests
 * go through serve and their bodies are compared with the embedded documents. The event stream and
 * the desktop handler get their own cases. Each test builds a fresh PackageState, which has to
 * outlive the router or handler made from it.
 */
#include "app/router.h"

#include "app/package_state.h"
#include "store/audit_store.h"
#include "tests/app/request.h"
#include "web/assets.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

TEST(Router, LongestPatternWinsAndExactPatternsTakeOnlyThemselves)
{
    PackageState program;
    const Router router = buildHandlerTree(program);
    // A pattern ending in a slash takes everything below it, one without takes only the exact
    // path, and "/" takes the rest. So /report/ falls back to "/", and /api without its slash does
    // not reach the API. An empty path matches no pattern.
    const std::pair<const char*, const char*> cases[] = {
        {"/", "/"},
        {"/index.html", "/"},
        {"/x/y", "/"},
        {"/report", "/report"},
        {"/report/", "/"},
        {"/report/x", "/"},
        {"/reports", "/"},
        {"/sse", "/sse"},
        {"/sse/", "/"},
        {"/sse/x", "/"},
        {"/api", "/"},
        {"/api/", "/api/"},
        {"/api/x/y", "/api/"},
        {"/assets/fonts", "/"},
        {"/assets/fonts/", "/assets/fonts/"},
        {"/assets/fonts/a/b.ttf", "/assets/fonts/"},
        {"/assets/icons/wrenlet.svg", "/assets/icons/"},
        {"/assets/", "/"},
        {"", ""},
    };
    for (const auto& [path, pattern] : cases) {
        EXPECT_EQ(router.patternFor(path), pattern) << '"' << path << '"';
    }
}

TEST(Router, PathsReachTheirHandlerWhateverTheMethod)
{
    PackageState program;
    const Router router = buildHandlerTree(program);
    struct Case {
        const char* path;
        std::string_view body;
    };
    const Case cases[] = {
        {"/", web::pageDocument()},         {"/x/y", web::pageDocument()},
        {"/report", web::reportDocument()}, {"/report/x", web::pageDocument()},
        {"/sse/x", web::pageDocument()},    {"/assets/icons/wrenlet.svg", web::iconFile()},
        {"/api/logs", "{\"logs\":[]}\n"},
    };
    // Routing must not look at the method, so PUT gets the same 200 and body as GET.
    for (const char* method : {"GET", "POST", "PUT"}) {
        for (const auto& c : cases) {
            HttpReply reply;
            router.serve(test::request(method, c.path), reply);
            collectBody(reply);
            EXPECT_EQ(reply.status, 200) << method << ' ' << c.path;
            EXPECT_EQ(reply.body, c.body) << method << ' ' << c.path;
        }
    }
}

TEST(Router, EventStreamReturnsAtOnceThroughTheWindow)
{
    PackageState program;
    const Router router = buildHandlerTree(program);
    HttpReply reply;
    router.serve(test::request("GET", "/sse"), reply);
    EXPECT_EQ(test::headerOf(reply, "Content-Type"), "text/event-stream");
    EXPECT_TRUE(reply.body.empty());
    // The delivered status is what the window would pass on: 501, although the reply itself names
    // the stream type.
    EXPECT_EQ(deliveredStatus(reply), 501);
}

TEST(Router, DesktopHandlerServesTheProgramsStore)
{
    PackageState program;
    // Logged before the handler exists and read back through it, which shows that both use one
    // store.
    program.appState.addLog("from this program");
    const RequestHandler handler = buildDesktopHandler(program);
    HttpReply reply;
    handler(test::request("GET", "/api/logs"), reply);
    collectBody(reply);
    EXPECT_NE(reply.body.find("from this program"), std::string::npos);
    // Starts from a blank reply so that nothing of the logs answer can satisfy the progress
    // checks.
    reply = HttpReply{};
    handler(test::request("GET", "/api/progress"), reply);
    EXPECT_EQ(reply.status, 200);
    EXPECT_NE(reply.body.find("\"crawling\":false"), std::string::npos);
}

} // namespace
} // namespace orv
