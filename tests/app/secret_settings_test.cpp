// A list-mode crawl of a loopback site through the program's routes, its URL
// list made of every row of the shared table that a rule can tell, and custom
// headers that carry secrets: no part of a listed login and no secret header
// value reaches the log, a route, the crawl file, an export or the workbook; a
// refused entry is logged by its number and never becomes the start address.
#include "tests/app/harness_process.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_fakes.h"
#include "tests/support/site_server.h"
#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orv::test::crawlEnded;
using orv::test::Harness;
using orv::test::portOf;
using orv::test::SiteServer;

constexpr const char* kHeaderLines = "Cookie: session=c00kie-value\nAuthorization: Bearer t0ken-value\n"
                                     "X-Api-Key: k3y-value\nX-Auth-Token: aut0-value\nAccept-Language: ru";

std::string withHost(std::string text, const std::string& host)
{
    for (std::size_t at = text.find("{host}"); at != std::string::npos; at = text.find("{host}", at)) {
        text.replace(at, 6, host);
    }
    return text;
}

class SecretSettings : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The outside services answer from a loopback fake that records what
        // reaches it; nothing leaves the machine.
        for (const char* name :
             {"ORVANTA_PAGESPEED_URL", "ORVANTA_CONTENTWATCH_URL", "ORVANTA_RDAP_URL", "ORVANTA_GEO_URL",
              "ORVANTA_FAVICON_URL", "ORVANTA_RELEASE_URL", "ORVANTA_USAGE_URL", "ORVANTA_ASSISTANT_URL"}) {
            services_.push_back(std::make_unique<orv::test::ScopedEnv>(name, outside_.origin()));
        }
        harness_.emplace(audits_);
        ASSERT_TRUE(harness_->started());
        const int port = portOf(harness_->firstLine(10s));
        ASSERT_GT(port, 0);
        client_.emplace("127.0.0.1", port);
        client_->set_read_timeout(60s);
    }
    void TearDown() override { EXPECT_EQ(harness_->terminate(10s), 0); }

    std::string get(const std::string& route)
    {
        auto reply = client_->Get(route);
        EXPECT_TRUE(reply) << route;
        return reply ? reply->body : std::string();
    }

    // The first secret the text holds; empty when it holds none.
    std::string secretIn(std::string_view text) const
    {
        for (const std::string& secret : secrets_) {
            if (text.find(secret) != std::string_view::npos) {
                return secret;
            }
        }
        return {};
    }

    void expectNoSecretInPackage(const std::string& bytes, const std::string& what)
    {
        std::string error;
        const auto parts = orv::test::readZipEntries(bytes, error);
        EXPECT_FALSE(parts.empty()) << what;
        for (const auto& part : parts) {
            EXPECT_EQ(secretIn(part.data), "") << what << " " << part.name;
        }
    }

    // Every file in the audits folder, its name and bytes, a workbook's parts
    // each on their own; the number of files seen.
    int expectNoSecretInAudits()
    {
        int files = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(audits_)) {
            EXPECT_EQ(secretIn(entry.path().string()), "") << entry.path();
            if (!entry.is_regular_file()) {
                continue;
            }
            ++files;
            const std::string bytes = orv::test::readFile(entry.path());
            EXPECT_EQ(secretIn(bytes), "") << entry.path();
            if (entry.path().extension() == ".xlsx") {
                expectNoSecretInPackage(bytes, entry.path().string());
            }
        }
        return files;
    }

    orv::test::FakeService outside_;
    std::vector<std::unique_ptr<orv::test::ScopedEnv>> services_;
    orv::test::SandboxDir sandbox_;
    std::filesystem::path audits_ = sandbox_ / "audits";
    std::optional<Harness> harness_;
    std::optional<httplib::Client> client_;
    std::vector<std::string> secrets_ = {"c00kie-value", "t0ken-value", "k3y-value", "aut0-value"};
};

TEST_F(SecretSettings, NoListedLoginOrSecretHeaderReachesTheAudit)
{
    SiteServer site;
    for (const char* target :
         {"/p0", "/p1", "/p2", "/ok1", "/ok2", "/ok3", "/@user9", "/x/@user9", "/?to=mailto:a@b"}) {
        site.route(target, {.body = "<html><head><title>Listed</title></head><body>x</body></html>"});
    }
    const std::string host = "127.0.0.1:" + std::to_string(site.port());

    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/../support/secret_cases.json");
    const nlohmann::json table = nlohmann::json::parse(in);
    // The row whose first entry is refused goes first: the start address is
    // then the first admitted one.
    std::string list;
    std::string firstRow;
    int refused = 0;
    for (const nlohmann::json& row : table["entries"]) {
        if (row["undecidable"].get<bool>()) {
            continue;
        }
        refused += static_cast<int>(row["refused"].size());
        for (const nlohmann::json& secret : row["secrets"]) {
            secrets_.push_back(secret.get<std::string>());
        }
        const std::string text = withHost(row["list"].get<std::string>(), host);
        if (firstRow.empty() && !row["refused"].empty() && row["refused"][0]["number"] == 1 &&
            !row["admitted"].empty() && row["admitted"][0]["address"] == "http://{host}/p2") {
            firstRow = text;
        }
        else {
            list += text + "\n";
        }
    }
    ASSERT_FALSE(firstRow.empty());
    list = firstRow + "\n" + list;

    const nlohmann::json settings = {{"url", ""},           {"listMode", true},        {"urlList", list},
                                     {"workers", 4},        {"timeoutSec", 5},         {"storeHtml", true},
                                     {"maxPages", 0},       {"respectRobots", true},   {"customHeaders", kHeaderLines},
                                     {"collectExt", false}, {"pageSpeedKey", "psk-1"}, {"contentWatchKey", "cwk-1"}};
    auto started = client_->Post("/api/start", settings.dump(), "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->body, "{\"ok\":true}\n");
    const std::string progress = crawlEnded(*client_);
    ASSERT_NE(progress.find("\"done\":true"), std::string::npos) << progress;

    // The pages were crawled, the refused entries logged by number alone.
    EXPECT_NE(get("/api/data").find(site.url("/ok2")), std::string::npos);
    const std::string logs = get("/api/logs");
    EXPECT_NE(logs.find("адрес из списка № 1 не разобран: символы / ? # \\\\ в логине или пароле нужно закодировать "
                        "(%2F, %3F, %23, %5C)"),
              std::string::npos)
        << logs;
    EXPECT_NE(logs.find("не разобран: имя пользователя с двоеточием нельзя передать в Basic"), std::string::npos)
        << logs;
    std::size_t lines = 0;
    for (std::size_t at = logs.find("адрес из списка № "); at != std::string::npos;
         at = logs.find("адрес из списка № ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, static_cast<std::size_t>(refused)) << logs;
    EXPECT_NE(logs.find("пользовательские заголовки отправляются только на: " + site.origin()), std::string::npos)
        << logs;

    // The outside services got their calls, none with a custom header.
    ASSERT_FALSE(outside_.requests().empty());
    for (const orv::test::FakeRequest& request : outside_.requests()) {
        for (const char* name : {"Cookie", "Authorization", "X-Api-Key", "X-Auth-Token", "Accept-Language"}) {
            EXPECT_EQ(request.header(name), "") << name << " " << request.target;
        }
    }

    for (const char* route : {"/api/logs", "/api/data", "/api/data?tab=errors", "/api/fullreport",
                              "/api/fullreport?light=1", "/api/links", "/api/table?tab=internal"}) {
        EXPECT_EQ(secretIn(get(route)), "") << route;
    }
    expectNoSecretInPackage(get("/api/export/xlsx"), "/api/export/xlsx");

    const nlohmann::json saved = nlohmann::json::parse(get("/api/save/crawl"), nullptr, false);
    ASSERT_TRUE(saved.is_object() && saved.contains("path")) << saved.dump();
    const std::string fileText = orv::test::readFile(saved["path"].get<std::string>());
    EXPECT_EQ(secretIn(fileText), "");
    const nlohmann::json file = nlohmann::json::parse(fileText);
    EXPECT_EQ(file["settings"]["url"], site.url("/p2"));
    EXPECT_EQ(file["base_url"], site.origin());
    EXPECT_EQ(file["settings"]["customHeaders"],
              "Cookie:\nAuthorization:\nX-Api-Key:\nX-Auth-Token:\nAccept-Language: ru");
    EXPECT_NE(file["settings"]["urlList"].get<std::string>().find(site.url("/ok2")), std::string::npos);

    // Every file the crawl wrote by itself: the flat workbook, the stored pages.
    EXPECT_GE(expectNoSecretInAudits(), 3);
}

// Two addresses joined by a blank are one entry; where the second one holds a
// login, the entry is refused whole. Each joined row of the table stands
// between two plain entries, its first address on one site and its second on
// another, so a login carried in a path to either site is seen there.
TEST_F(SecretSettings, AnEntryJoinedByABlankToALoginIsRefusedByItsNumber)
{
    SiteServer first;
    SiteServer second("127.0.0.2");
    const std::string firstHost = "127.0.0.1:" + std::to_string(first.port());
    const std::string secondHost = "127.0.0.2:" + std::to_string(second.port());

    std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/../support/secret_cases.json");
    const nlohmann::json table = nlohmann::json::parse(in);
    std::string list;
    std::string stored;
    std::vector<int> numbers;
    int entries = 0;
    for (const nlohmann::json& row : table["entries"]) {
        std::string text = row["list"].get<std::string>();
        if (row["undecidable"].get<bool>() || !row["admitted"].empty() ||
            text.find_first_of(" \v\f") == std::string::npos) {
            continue;
        }
        ASSERT_EQ(row["refused"].size(), 1u) << text;
        ASSERT_EQ(row["stored"], "") << text;
        for (const nlohmann::json& secret : row["secrets"]) {
            secrets_.push_back(secret.get<std::string>());
        }
        const std::size_t at = text.find("{host}");
        if (at != std::string::npos) {
            text.replace(at, 6, firstHost);
        }
        const std::string plain = first.url("/ok" + std::to_string(numbers.size()));
        first.route("/ok" + std::to_string(numbers.size()), {.body = "<html><head><title>Ok</title></head></html>"});
        list += plain + "\n" + withHost(text, secondHost) + "\n";
        stored += plain + "\n\n";
        entries += 2;
        numbers.push_back(entries);
    }
    ASSERT_GE(numbers.size(), 6u);
    for (SiteServer* site : {&first, &second}) {
        for (const char* target : {"/p1", "/p2"}) {
            site->route(target, {.body = "<html><head><title>Joined</title></head></html>"});
        }
    }

    const nlohmann::json settings = {{"url", ""},     {"listMode", true},       {"urlList", list},
                                     {"workers", 4},  {"timeoutSec", 5},        {"storeHtml", true},
                                     {"maxPages", 0}, {"respectRobots", false}, {"collectExt", false}};
    auto started = client_->Post("/api/start", settings.dump(), "application/json");
    ASSERT_TRUE(started);
    ASSERT_EQ(started->body, "{\"ok\":true}\n");
    const std::string progress = crawlEnded(*client_);
    ASSERT_NE(progress.find("\"done\":true"), std::string::npos) << progress;

    // Each joined entry is logged by its number and the encode reason, and
    // nothing else of the list is refused.
    const std::string logs = get("/api/logs");
    for (const int number : numbers) {
        EXPECT_NE(logs.find("адрес из списка № " + std::to_string(number) +
                            " не разобран: символы / ? # \\\\ в логине или пароле нужно закодировать"),
                  std::string::npos)
            << number << logs;
    }
    std::size_t lines = 0;
    for (std::size_t at = logs.find("адрес из списка № "); at != std::string::npos;
         at = logs.find("адрес из списка № ", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, numbers.size()) << logs;

    // Only the plain entries were fetched (and the site's own files), none with
    // a login or a part of one.
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        EXPECT_EQ(first.hits("/ok" + std::to_string(i)), 1) << i;
    }
    EXPECT_TRUE(second.requests().empty());
    for (const orv::test::SeenRequest& request : first.requests()) {
        EXPECT_FALSE(request.target.starts_with("/p")) << request.target;
        EXPECT_EQ(secretIn(request.target), "") << request.target;
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.target;
        for (const auto& [name, value] : request.headers) {
            EXPECT_EQ(secretIn(value), "") << name;
        }
    }

    for (const char* route : {"/api/logs", "/api/data", "/api/data?tab=errors", "/api/fullreport",
                              "/api/fullreport?light=1", "/api/links", "/api/table?tab=internal"}) {
        EXPECT_EQ(secretIn(get(route)), "") << route;
    }
    const nlohmann::json saved = nlohmann::json::parse(get("/api/save/crawl"), nullptr, false);
    ASSERT_TRUE(saved.is_object() && saved.contains("path")) << saved.dump();
    const nlohmann::json file = nlohmann::json::parse(orv::test::readFile(saved["path"].get<std::string>()));
    EXPECT_EQ(file["settings"]["urlList"], stored);
    EXPECT_EQ(file["settings"]["url"], first.url("/ok0"));

    // The crawl file and what the crawl wrote by itself: the flat workbook,
    // the stored pages.
    EXPECT_GE(expectNoSecretInAudits(), 3);
}

} // namespace
