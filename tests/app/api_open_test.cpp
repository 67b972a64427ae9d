/*
 * Checks what the open/url and open/folder routes hand to the system launcher, and that they
 * answer ok even when nothing could be started. The fixture's recording launcher keeps each
 * command as a list of arguments, which the tests compare whole. For the failure cases a second
 * recorder that refuses three starts takes its place for the length of a scope, so the full
 * fallback chain becomes visible. Web addresses go to the handler directly, folder requests
 * through the dispatcher.
 */
#include "app/api_routes.h"
#include "platform/launcher.h"
#include "tests/app/request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace orv {
namespace {

using namespace std::chrono_literals;
using Calls = std::vector<std::vector<std::string>>;

class OpenRoutes : public test::IsolatedRoutesTest {
protected:
    HttpReply openURL(const std::string& query)
    {
        HttpReply reply;
        handleOpenURL(0ms, state_, test::request("GET", "/api/open/url", query), reply);
        return reply;
    }
};

TEST_F(OpenRoutes, OpenURLLaunchesOnlyWebAddressesAsOneArgument)
{
    // Quotes, an ampersand, a pipe and a caret mean something to a shell, so the address must
    // arrive decoded and unsplit as one argument.
    const std::string tricky = "https://ex.com/?a=1&b=\"x\"|y^z";
    const std::pair<std::string, Calls> cases[] = {
        {"", {}},
        {"url=", {}},
        {"url=javascript:alert(1)", {}},
        {"url=file:///etc/passwd", {}},
        {"url=ftp%3A%2F%2Fex.com%2F", {}},
        {"url=https%3A%2F%2Fex.com%2F%3Fa%3D1%26b%3D%22x%22%7Cy%5Ez", {{"<default>", tricky}}},
        {"url=http://ex.com:8080/p", {{"<default>", "http://ex.com:8080/p"}}},
    };
    for (const auto& [query, calls] : cases) {
        // One recorder serves the whole loop, so calls from the previous case are dropped first.
        launcher_.calls.clear();
        const HttpReply reply = openURL(query);
        EXPECT_EQ(reply.status, 200) << query;
        EXPECT_EQ(reply.body, "{\"ok\":true}\n") << query;
        EXPECT_EQ(launcher_.calls, calls) << query;
    }
}

TEST_F(OpenRoutes, OpenURLFallsBackAlongTheChainAndStillAnswersOk)
{
    test::RecordingLauncher refusing(3);
    test::LauncherScope scope(refusing);
    const HttpReply reply = openURL("url=https%3A%2F%2Fex.com%2F");
    EXPECT_EQ(reply.body, "{\"ok\":true}\n");
    EXPECT_EQ(refusing.calls,
              (Calls{{"<default>", "https://ex.com/"}, {"xdg-open", "https://ex.com/"}, {"open", "https://ex.com/"}}));
}

TEST_F(OpenRoutes, OpenFolderCreatesTheAuditsFolderAndShowsIt)
{
    ASSERT_FALSE(std::filesystem::exists(audits()));
    const HttpReply reply = test::callAPI(program_, "GET", "/api/open/folder");
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, "{\"ok\":true}\n");
    EXPECT_TRUE(std::filesystem::is_directory(audits()));
    // The default opener is given a file URI, while the fallback commands get the plain path.
    EXPECT_EQ(launcher_.calls, (Calls{{"<default>", platform::fileUri(audits().string())}}));
}

TEST_F(OpenRoutes, OpenFolderIgnoresALauncherThatCannotStart)
{
    test::RecordingLauncher refusing(3);
    test::LauncherScope scope(refusing);
    EXPECT_EQ(test::callAPI(program_, "POST", "/api/open/folder").body, "{\"ok\":true}\n");
    EXPECT_EQ(refusing.calls.size(), 3u);
    EXPECT_EQ(refusing.calls[1], (std::vector<std::string>{"xdg-open", audits().string()}));
}

} // namespace
} // namespace orv
