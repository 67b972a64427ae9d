/*
 * Checks the usage-event sender from the cleaning of names to the bytes a fake server receives.
 * settingsFor and postEvent feed the route handler, while other tests call sendTelemetryEvent
 * directly; the post itself runs in a BackgroundTasks registry, so the caller gets its answer
 * without waiting for delivery. Tests that expect a post therefore wait until the server has seen
 * it, stop the registry, and only then compare what was recorded. The expected payloads contain
 * the application version 5.0.0 and change along with it.
 */
#include "app/telemetry.h"

#include "store/audit_store.h"
#include "tests/support/fake_maker_server.h"
#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

using namespace std::chrono_literals;

// Dots, dashes and underscores are kept inside a name but stripped at its ends: "_._-" comes out
// empty, while "report.docx-saved" keeps both marks. An empty result means that there is no usable
// name.
TEST(TelemetryNames, AreCleanedBeforeSending)
{
    struct Case {
        std::string raw;
        std::string clean;
    };
    const Case cases[] = {
        {"  Crawl Start!  ", "crawlstart"},
        {"..export_done--", "export_done"},
        {std::string(70, 'a'), std::string(64, 'a')},
        {"Запуск обхода", ""},
        {" \t !?,;  ", ""},
        {"", ""},
        {"_._-", ""},
        {"Report.DOCX-Saved", "report.docx-saved"},
        // Lower-casing follows Unicode: the Kelvin sign becomes a Latin k.
        {"\u212Aey", "key"},
        // The 64-byte cut comes before filtering: it splits the Cyrillic letter at
        // bytes 63-64 and only the Latin letters before it survive.
        {std::string(63, 'b') + "жzz", std::string(63, 'b')},
        // Cyrillic letters take bytes of the 64 and are then removed.
        {"ж" + std::string(70, 'c'), std::string(62, 'c')},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sanitizeTelemetryEventName(c.raw), c.clean) << c.raw;
    }
}

TelemetrySettings settingsFor(const std::string& origin)
{
    TelemetrySettings settings;
    settings.origin = origin;
    // Shorter than the 10 s the tests wait for a request, so a stuck post gives up before the test
    // does.
    settings.timeout = 5s;
    return settings;
}

// Calls the route handler directly and returns what it wrote. The post may still be under way in
// tasks when this returns.
HttpReply postEvent(BackgroundTasks& tasks, const TelemetrySettings& settings, const std::string& body)
{
    HttpReply reply;
    handleTelemetryEvent(tasks, settings, HttpRequest{"POST", "/api/telemetry/event", "", {}, body}, reply);
    return reply;
}

// The exact text is compared, so the field order counts: event, app_version, success, count. A
// count is sent only when it is above zero (3 is, 0 and -5 are not). For success, false is a value
// and is sent, while null leaves the field out.
TEST(TelemetryEvents, PayloadReachesTheServerExactly)
{
    struct Case {
        std::string body;
        std::string payload;
    };
    const Case cases[] = {
        {R"({"event":"  Crawl Start!  "})", R"({"event":"crawlstart","app_version":"5.0.0"})"},
        {R"({"event":"..export_done--","success":false,"count":-5})",
         R"({"event":"export_done","app_version":"5.0.0","success":false})"},
        {R"({"event":"report","success":true,"count":3})",
         R"({"event":"report","app_version":"5.0.0","success":true,"count":3})"},
        {R"({"event":"report","success":null,"count":0})", R"({"event":"report","app_version":"5.0.0"})"},
        // A field of the wrong kind is dropped, the rest still counts.
        {R"({"event":"report","success":true,"count":"2"})",
         R"({"event":"report","app_version":"5.0.0","success":true})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // A server and registry per case keep the expected request count at one; a shared server
        // would still hold the requests of earlier cases.
        test::FakeMakerServer server;
        server.post("/api/telemetry/event", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"ok":true})", "application/json");
        });
        server.start();
        BackgroundTasks tasks;
        const HttpReply reply = postEvent(tasks, settingsFor(server.origin()), c.body);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.body, "{\"ok\":true}\n");
        ASSERT_TRUE(server.waitForRequests(1, 10s));
        tasks.stopAll();
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        EXPECT_EQ(requests[0].path, "/api/telemetry/event");
        EXPECT_EQ(requests[0].contentType, "application/json");
        EXPECT_EQ(requests[0].body, c.payload);
    }
}

TEST(TelemetryEvents, TlsServerWithTheTestCA)
{
    // The certificate is trusted only through the extra CA file.
    test::SandboxDir certFolder;
    const auto certs = test::makeTestCertificates(certFolder.path());
    test::FakeMakerServer server(certs);
    server.post("/api/telemetry/event", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"ok":true})", "application/json");
    });
    server.start();

    ::setenv("ORVANTA_CA_FILE", certs.caFile.c_str(), 1);
    BackgroundTasks tasks;
    // Without a success value and with a count of 0, only the name and version remain in the
    // payload. The variable stays set until after stopAll, because the background post may need it
    // once this call has returned.
    EXPECT_TRUE(sendTelemetryEvent(tasks, settingsFor(server.origin()), "export", std::nullopt, 0));
    ASSERT_TRUE(server.waitForRequests(1, 10s));
    tasks.stopAll();
    ::unsetenv("ORVANTA_CA_FILE");
    EXPECT_EQ(server.requests()[0].body, R"({"event":"export","app_version":"5.0.0"})");
}

TEST(TelemetryEvents, NothingIsSentWithoutAnEndpointOrAName)
{
    test::FakeMakerServer server;
    server.post("/api/telemetry/event", [](const httplib::Request&, httplib::Response&) {});
    server.start();
    BackgroundTasks tasks;

    EXPECT_FALSE(sendTelemetryEvent(tasks, settingsFor(""), "crawl_start", true, 1));
    EXPECT_FALSE(sendTelemetryEvent(tasks, settingsFor("  "), "crawl_start", true, 1));
    // The server is reachable here, but the name is Cyrillic letters and punctuation, so cleaning
    // leaves nothing to send.
    EXPECT_FALSE(sendTelemetryEvent(tasks, settingsFor(server.origin()), "Обход!", true, 1));
    // The route answers the same whatever becomes of the event.
    EXPECT_EQ(postEvent(tasks, settingsFor(""), R"({"event":"crawl_start"})").body, "{\"ok\":true}\n");
    EXPECT_EQ(postEvent(tasks, settingsFor(server.origin()), "not json").body, "{\"ok\":true}\n");
    // Read before stopAll, which would bring the number to zero by itself.
    EXPECT_EQ(tasks.running(), 0u);
    tasks.stopAll();
    EXPECT_TRUE(server.requests().empty());
}

TEST(TelemetryEvents, ShutdownCutsAPendingPostShort)
{
    // A server that never answers would hold the post for its whole time-out;
    // stopping the registry must not wait for that.
    test::SilentListener silent;
    BackgroundTasks tasks;
    TelemetrySettings settings = settingsFor(silent.origin());
    settings.timeout = 60s;
    ASSERT_TRUE(sendTelemetryEvent(tasks, settings, "crawl_start", std::nullopt, 0));
    tasks.stopAll();
    EXPECT_EQ(tasks.running(), 0u);
    // A stopped registry takes no new work, so even a valid event is refused.
    EXPECT_FALSE(sendTelemetryEvent(tasks, settings, "crawl_start", std::nullopt, 0));
}

} // namespace
} // namespace orv
