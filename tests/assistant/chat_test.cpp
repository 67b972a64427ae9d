#include "assistant/chat.h"

#include "core/json.h"

#include "assistant/store_files.h"
#include "tests/assistant/config_files.h"
#include "tests/support/fake_maker_server.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_fakes.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace orv::assistant {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kPassword = "pw-Zq7!unique";
constexpr std::string_view kPrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nkey-material-Xy\n";
constexpr std::string_view kPassphrase = "phrase-Kb3-unique";
constexpr std::string_view kUsername = "deploy-user-q";
constexpr std::string_view kAdminURL = "https://site.example/wp-admin-hidden";
constexpr std::int64_t kPort = 47213;

constexpr std::string_view kOkAnswer = R"({"ok":true,"mode":"remote","reply":"Ответ"})";

OstrikMessage message(int i)
{
    OstrikMessage m;
    m.ID = "om_" + std::to_string(i);
    m.CreatedAt = "2024-01-01T00:00:00+03:00";
    m.Role = i % 2 == 0 ? "user" : "agent";
    m.TaskID = "ft_1";
    m.Text = "text " + std::to_string(i);
    return m;
}

OstrikTask sampleTask()
{
    OstrikTask task;
    task.ID = "ft_1";
    task.Title = "Нет title";
    task.Status = "draft";
    task.Severity = "normal";
    task.Evidence["status"] = 200;
    return task;
}

OstrikAccessProfile profileWithSecrets(std::size_t treeEntries)
{
    OstrikAccessProfile profile;
    profile.ID = "oa_1";
    profile.Name = "Боевой";
    profile.Kind = "sftp";
    profile.SiteURL = "https://site.example";
    profile.AdminURL = std::string(kAdminURL);
    profile.Host = "files.site.example";
    profile.Port = kPort;
    profile.RootPath = "/var/www";
    profile.Username = std::string(kUsername);
    profile.Secret = std::string(kPassword);
    profile.PrivateKey = std::string(kPrivateKey);
    profile.Passphrase = std::string(kPassphrase);
    profile.Status = "ok";
    profile.LastScanAt = "2024-02-03T04:05:06+03:00";
    for (std::size_t i = 0; i < treeEntries; ++i) {
        profile.Tree.push_back({"dir/file" + std::to_string(i) + ".php", "file", static_cast<std::int64_t>(i)});
    }
    return profile;
}

std::string escapedJSON(std::string_view text)
{
    std::string out;
    json::appendQuoted(out, text);
    return out.substr(1, out.size() - 2);
}

// A configuration folder of its own and the service fake on loopback.
class OstrikChatTest : public ::testing::Test {
protected:
    void SetUp() override { settings_.origin = service_.origin(); }

    void saveAccess(OstrikAccessState state) { ASSERT_TRUE(files_.hold().saveOstrikAccessState(state)); }

    // The access file as the routes read it for a request: in a hold of its own.
    AccessFileLoad loadAccess()
    {
        return [this] { return files_.hold().loadOstrikAccessState(); };
    }

    // The one body the fake received, parsed.
    json::Value onlyBody() const
    {
        const auto requests = service_.requests();
        EXPECT_EQ(requests.size(), 1u);
        if (requests.empty()) {
            return {};
        }
        return json::Value::parse(requests.back().body);
    }

    test::SandboxDir sandbox_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", sandbox_.path().string()};
    test::ScopedEnv store_{"ORVANTA_SECRET_STORE", std::string("file")};
    StoreFiles files_ = test::configStoreFiles();
    test::FakeService service_;
    ServiceSettings settings_;
};

TEST_F(OstrikChatTest, TheBodyCarriesTheTrimmedTextTheLastTwentyMessagesAndTheTask)
{
    service_.reply("POST", "/api/ostrik/chat", {{.body = std::string(kOkAnswer)}});
    std::vector<OstrikMessage> messages;
    for (int i = 0; i < 25; ++i) {
        messages.push_back(message(i));
    }
    const OstrikTask task = sampleTask();
    const auto answer = requestOstrikServiceWithOptions(settings_, "  привет  ", messages, false, task, loadAccess());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_TRUE(answer->OK);
    EXPECT_EQ(answer->Mode, "remote");
    EXPECT_EQ(answer->Reply, "Ответ");

    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/api/ostrik/chat");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_TRUE(requests[0].body.starts_with(R"({"app_version":"5.0.0","message":"привет","messages":[)"))
        << requests[0].body;
    const json::Value body = json::Value::parse(requests[0].body);
    ASSERT_EQ(body.at("messages").size(), 20u);
    for (std::size_t i = 0; i < 20; ++i) {
        EXPECT_EQ(body.at("messages")[i].at("id"), "om_" + std::to_string(i + 5));
    }
    EXPECT_EQ(body.at("task").at("id"), "ft_1");
    EXPECT_EQ(body.at("task").at("evidence").at("status"), 200);
    EXPECT_FALSE(body.at("task").at("evidence").contains("local_access")) << "no profile is stored";
}

TEST_F(OstrikChatTest, NoMessagesAreSentAsNull)
{
    service_.reply("POST", "/api/ostrik/chat", {{.body = std::string(kOkAnswer)}});
    ASSERT_TRUE(requestOstrikService(settings_, sampleTask(), loadAccess()));
    const json::Value body = onlyBody();
    EXPECT_TRUE(body.at("messages").is_null());
    EXPECT_EQ(body.at("message"), "Подготовь безопасный план исправления для FixTask.");
}

TEST_F(OstrikChatTest, TheAccessSummaryNeverCarriesLoginOrSecrets)
{
    OstrikAccessState access;
    access.Profiles = {profileWithSecrets(900)};
    access.ActiveID = "oa_1";
    saveAccess(access);
    service_.reply("POST", "/api/ostrik/chat", {{.body = std::string(kOkAnswer)}});

    const OstrikTask task = sampleTask();
    const OstrikTask before = task;
    ASSERT_TRUE(requestOstrikServiceWithOptions(settings_, "x", {}, true, task, loadAccess()));
    EXPECT_EQ(task, before) << "the caller's task gains no decoration";

    const std::string raw = service_.requests().at(0).body;
    for (std::string_view secret : {kPassword, kPrivateKey, kPassphrase, kUsername, kAdminURL}) {
        EXPECT_EQ(raw.find(secret), std::string::npos) << secret;
        EXPECT_EQ(raw.find(escapedJSON(secret)), std::string::npos) << secret;
    }
    EXPECT_EQ(raw.find(std::to_string(kPort)), std::string::npos);
    for (std::string_view key : {"\"port\"", "\"username\"", "\"admin_url\"", "\"private_key\"", "\"passphrase\""}) {
        EXPECT_EQ(raw.find(key), std::string::npos) << key;
    }

    const json::Value local = json::Value::parse(raw).at("task").at("evidence").at("local_access");
    EXPECT_EQ(local.at("configured"), true);
    EXPECT_EQ(local.at("profile_id"), "oa_1");
    EXPECT_EQ(local.at("name"), "Боевой");
    EXPECT_EQ(local.at("kind"), "sftp");
    EXPECT_EQ(local.at("site_url"), "https://site.example");
    EXPECT_EQ(local.at("host"), "files.site.example");
    EXPECT_EQ(local.at("root_path"), "/var/www");
    EXPECT_EQ(local.at("status"), "ok");
    EXPECT_EQ(local.at("last_scan_at"), "2024-02-03T04:05:06+03:00");
    EXPECT_EQ(local.at("secret"), "stored locally, not sent to AI");
    ASSERT_EQ(local.at("tree").size(), 600u);
    EXPECT_EQ(local.at("tree")[599].at("path"), "dir/file599.php");
    EXPECT_FALSE(local.at("tree")[0].contains("size")) << "a zero size is left out, as in the record";
    EXPECT_EQ(local.at("tree")[1].at("size"), 1);
    EXPECT_EQ(local.size(), 11u);
}

TEST_F(OstrikChatTest, TheSelectedFileGoesOnlyWhenAskedAndItsContentOnlyWhenText)
{
    OstrikAccessState access;
    access.Profiles = {profileWithSecrets(0)};
    access.ActiveID = "oa_1";
    OstrikFilePreview file;
    file.ProfileID = "oa_1";
    file.Path = "logo.png";
    file.Type = "file";
    file.Size = 2048;
    file.ReadAt = "2024-02-03T04:05:06+03:00";
    file.Binary = true;
    file.Content = "PNG bytes";
    file.Summary = "binary";
    access.SelectedFile = file;
    saveAccess(access);
    service_.reply("POST", "/api/ostrik/chat", {{.body = std::string(kOkAnswer)}});

    ASSERT_TRUE(requestOstrikServiceWithOptions(settings_, "x", {}, false, sampleTask(), loadAccess()));
    ASSERT_TRUE(requestOstrikServiceWithOptions(settings_, "x", {}, true, sampleTask(), loadAccess()));
    const auto requests = service_.requests();
    ASSERT_EQ(requests.size(), 2u);
    const json::Value without = json::Value::parse(requests[0].body).at("task").at("evidence");
    EXPECT_FALSE(without.contains("selected_file"));
    EXPECT_TRUE(without.at("local_access").at("tree").is_null());
    const json::Value binary = json::Value::parse(requests[1].body).at("task").at("evidence").at("selected_file");
    EXPECT_EQ(binary.at("path"), "logo.png");
    EXPECT_EQ(binary.at("size"), 2048);
    EXPECT_EQ(binary.at("binary"), true);
    EXPECT_EQ(binary.at("truncated"), false);
    for (const char* key : {"content", "line_count", "char_count", "not_utf8"}) {
        EXPECT_FALSE(binary.contains(key)) << key;
    }

    file.Path = "legacy.php";
    file.Binary = false;
    file.NotUTF8 = true;
    file.ModeUnknown = true;
    file.HardLinks = 3;
    file.Content = "a\r\nb";
    access.SelectedFile = file;
    saveAccess(access);
    ASSERT_TRUE(requestOstrikServiceWithOptions(settings_, "x", {}, true, sampleTask(), loadAccess()));
    const json::Value text =
        json::Value::parse(service_.requests().back().body).at("task").at("evidence").at("selected_file");
    EXPECT_EQ(text.at("content"), "a\nb");
    EXPECT_EQ(text.at("line_count"), 2);
    EXPECT_EQ(text.at("char_count"), 3);
    for (const char* key : {"not_utf8", "mode_unknown", "hard_links"}) {
        EXPECT_FALSE(text.contains(key)) << key;
    }
}

TEST_F(OstrikChatTest, FailureModes)
{
    struct Case {
        const char* name;
        test::FakeReply reply;
        std::string error; // empty: compared with the decoder's own text
    };
    const std::string big = R"({"ok":true,"reply":")" + std::string(3 * 1024 * 1024, 'x') + R"("})";
    const std::vector<Case> cases = {
        {"502", {.status = 502, .body = "bad gateway", .contentType = "text/plain"}, "ostrik service HTTP 502"},
        {"ok false", {.body = R"({"ok":false})"}, "ostrik service rejected request"},
        {"ok false with a reason", {.body = R"({"ok":false,"error":"квота исчерпана"})"}, "квота исчерпана"},
        {"not JSON", {.body = "<html>oops</html>", .contentType = "text/html"}, ""},
        {"more than 2 MiB", {.body = big}, ""},
        {"a redirect", {.status = 307, .body = "", .headers = {{"Location", "/elsewhere"}}}, "ostrik service HTTP 307"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::FakeService service;
        service.reply("POST", "/api/ostrik/chat", {c.reply});
        service.reply("POST", "/elsewhere", {{.body = std::string(kOkAnswer)}});
        ServiceSettings settings;
        settings.origin = service.origin();
        const auto answer = requestOstrikServiceWithOptions(settings, "x", {}, false, sampleTask(), loadAccess());
        ASSERT_FALSE(answer);
        if (c.error.empty()) {
            OstrikServiceResponse probe;
            const std::string read = c.reply.body.substr(0, kServiceMaxReplyBytes);
            const Status decoded = json::decodeStrict(read, probe);
            ASSERT_FALSE(decoded);
            EXPECT_EQ(answer.error().message, decoded.error().message);
        }
        else {
            EXPECT_EQ(answer.error().message, c.error);
        }
        EXPECT_EQ(service.hits("/elsewhere"), 0) << "no redirect is followed";
    }
}

TEST_F(OstrikChatTest, SilenceEndsAtTheInjectedLimit)
{
    service_.reply("POST", "/api/ostrik/chat", {{.body = std::string(kOkAnswer), .delay = 60s}});
    settings_.timeout = 1s;
    const auto answer = requestOstrikServiceWithOptions(settings_, "x", {}, false, sampleTask(), loadAccess());
    ASSERT_FALSE(answer);
    EXPECT_FALSE(answer.error().message.empty());
}

TEST_F(OstrikChatTest, AnswersAreReadWithBrokenUTF8Repaired)
{
    service_.reply("POST", "/api/ostrik/chat",
                   {{.body = "{\"ok\":true,\"reply\":\"a\xff"
                             "b\",\"plan\":[\"1\",\"2\"],\"provider\":\"p\"}"}});
    const auto answer = requestOstrikServiceWithOptions(settings_, "x", {}, false, sampleTask(), loadAccess());
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->Reply, "a\xEF\xBF\xBD"
                             "b");
    EXPECT_EQ(answer->Plan, (std::vector<std::string>{"1", "2"}));
}

TEST_F(OstrikChatTest, AnAddressThatIsNotUsableIsNeverAsked)
{
    struct Case {
        const char* origin;
        std::string_view mention;
    };
    for (const Case& c : {Case{"", "not set"}, Case{"  ", "not set"}, Case{"http://192.0.2.10:9", "plain http"},
                          Case{"ftp://127.0.0.1", "unsupported scheme"}}) {
        SCOPED_TRACE(c.origin);
        ServiceSettings settings;
        settings.origin = c.origin;
        // Nor is the access file read, nor its mutex taken, for a request never made.
        int reads = 0;
        const auto answer = requestOstrikServiceWithOptions(settings, "x", {}, false, sampleTask(), [&] {
            ++reads;
            return files_.hold().loadOstrikAccessState();
        });
        ASSERT_FALSE(answer);
        EXPECT_NE(answer.error().message.find(c.mention), std::string::npos) << answer.error().message;
        EXPECT_EQ(reads, 0);
    }
    EXPECT_TRUE(service_.requests().empty());
}

TEST_F(OstrikChatTest, TheSettingComesFromTheEnvironment)
{
    {
        test::ScopedEnv url("ORVANTA_ASSISTANT_URL", std::string("  https://assistant.example  "));
        const ServiceSettings settings = serviceSettingsFromEnvironment();
        EXPECT_EQ(settings.origin, "https://assistant.example");
        EXPECT_EQ(settings.timeout, 45s);
        EXPECT_EQ(settings.maxReplyBytes, 2u * 1024 * 1024);
    }
    test::ScopedEnv none("ORVANTA_ASSISTANT_URL", std::nullopt);
    EXPECT_EQ(serviceSettingsFromEnvironment().origin, "");
}

TEST(OstrikChatTLS, OneExchangeOverHTTPSWithTheTestCA)
{
    test::SandboxDir sandbox;
    test::ScopedEnv config("XDG_CONFIG_HOME", sandbox.path().string());
    test::ScopedEnv store("ORVANTA_SECRET_STORE", std::string("file"));
    const test::TestCertificates certs = test::makeTestCertificates(sandbox.path());
    test::FakeMakerServer server(certs);
    server.post("/api/ostrik/chat", [](const httplib::Request&, httplib::Response& response) {
        response.set_content(R"({"ok":true,"mode":"remote","reply":"по https"})", "application/json");
    });
    server.start();
    test::ScopedEnv ca("ORVANTA_CA_FILE", certs.caFile.string());

    StoreFiles files = test::configStoreFiles();
    ServiceSettings settings;
    settings.origin = server.origin();
    ASSERT_TRUE(settings.origin.starts_with("https://127.0.0.1:"));
    const auto answer = requestOstrikServiceWithOptions(settings, "x", {}, false, sampleTask(),
                                                        [&files] { return files.hold().loadOstrikAccessState(); });
    ASSERT_TRUE(answer) << answer.error().message;
    EXPECT_EQ(answer->Reply, "по https");
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].contentType, "application/json");
    EXPECT_TRUE(requests[0].body.starts_with(R"({"app_version":"5.0.0")"));
}

TEST(OstrikServiceAnswer, OnlyWhatTheAnswerCarriesChangesTheTask)
{
    OstrikTask task = sampleTask();
    task.UpdatedAt = "2024-01-01T00:00:00+03:00";
    task.Plan = {"old plan"};
    task.Verification = {"old check"};

    OstrikServiceResponse empty;
    empty.OK = true;
    OstrikTask unchanged = task;
    applyOstrikServiceResponse(unchanged, empty);
    EXPECT_EQ(unchanged, task);

    OstrikServiceResponse full;
    full.OK = true;
    full.Mode = " remote ";
    full.Provider = "prov";
    full.Model = "m-1";
    full.Plan = {"a", "b", "c"};
    full.Verification = {" v "};
    full.Reply = "ignored here";
    applyOstrikServiceResponse(task, full);
    EXPECT_EQ(task.Plan, full.Plan);
    EXPECT_EQ(task.Verification, std::vector<std::string>{" v "});
    EXPECT_EQ(task.Evidence.at("ostrik_mode"), " remote ");
    EXPECT_EQ(task.Evidence.at("ostrik_provider"), "prov");
    EXPECT_EQ(task.Evidence.at("ostrik_model"), "m-1");
    EXPECT_EQ(task.Evidence.at("status"), 200);
    EXPECT_EQ(task.UpdatedAt, "2024-01-01T00:00:00+03:00");
}

} // namespace
} // namespace orv::assistant
