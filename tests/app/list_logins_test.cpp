// A list-mode crawl of a loopback site behind HTTP Basic authentication, whose
// listed addresses carry the login: the pages answer with it, while no route,
// export, report, log line or file of the audit holds the user name or the
// password in any form, and a redirect to another port never receives it.
// Recrawl 0 uses the login while that crawl is the current audit; a crawl file
// opened later has none.
#include "tests/app/harness_process.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/site_server.h"
#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using orv::test::crawlEnded;
using orv::test::Harness;
using orv::test::portOf;
using orv::test::SiteReply;
using orv::test::SiteServer;

// As written into the listed addresses, and what they decode to.
constexpr const char* kListedUser = "crawl%40user";
constexpr const char* kListedPassword = "pw%3ASecret-42";
constexpr const char* kUser = "crawl@user";
constexpr const char* kPassword = "pw:Secret-42";

std::string basicValue(const std::string& user, const std::string& password)
{
    return httplib::make_basic_authentication_header(user, password).second; // "Basic ..."
}

// Every form in which a login could leak: as listed, decoded, and the base64
// of the header; for the logins listed second and third as well.
std::vector<std::string> secretForms()
{
    std::vector<std::string> forms = {kListedUser, kListedPassword, kUser, kPassword, "Secret-42"};
    for (const auto& [user, password] :
         {std::pair{kUser, kPassword}, std::pair{"other-user", "other-pw"}, std::pair{"third-user", "third-pw"}}) {
        forms.push_back(user);
        forms.push_back(password);
        forms.push_back(basicValue(user, password).substr(6));
    }
    return forms;
}

// The first secret form the text holds; empty when it holds none.
std::string secretIn(std::string_view text)
{
    for (const std::string& secret : secretForms()) {
        if (text.find(secret) != std::string_view::npos) {
            return secret;
        }
    }
    return {};
}

// Every file below the folder, its name and bytes, a package's parts each on
// their own; the number of files seen.
int expectNoSecretInFiles(const std::filesystem::path& folder)
{
    int files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        EXPECT_EQ(secretIn(entry.path().string()), "") << entry.path();
        if (!entry.is_regular_file()) {
            continue;
        }
        ++files;
        const std::string bytes = orv::test::readFile(entry.path());
        EXPECT_EQ(secretIn(bytes), "") << entry.path();
        const std::string extension = entry.path().extension().string();
        if (extension == ".xlsx" || extension == ".docx") {
            std::string error;
            const auto parts = orv::test::readZipEntries(bytes, error);
            EXPECT_FALSE(parts.empty()) << entry.path();
            for (const auto& part : parts) {
                EXPECT_EQ(secretIn(part.data), "") << entry.path() << " " << part.name;
            }
            EXPECT_EQ(error, "") << entry.path();
        }
    }
    return files;
}

// The page rows of /api/data by URL: their status.
std::map<std::string, int> statusByURL(httplib::Client& client)
{
    std::map<std::string, int> statuses;
    auto data = client.Get("/api/data");
    if (!data) {
        return statuses;
    }
    const nlohmann::json rows = nlohmann::json::parse(data->body, nullptr, false);
    const nlohmann::json& list = rows.is_object() && rows.contains("rows") ? rows["rows"] : rows;
    if (!list.is_array()) {
        return statuses;
    }
    for (const auto& row : list) {
        if (row.is_object() && row.contains("url")) {
            statuses[row["url"].get<std::string>()] = row.value("status", -1);
        }
    }
    return statuses;
}

std::filesystem::path newestCrawlFile(const std::filesystem::path& audits)
{
    std::filesystem::path found;
    for (const auto& entry : std::filesystem::directory_iterator(audits)) {
        if (entry.path().filename().string().ends_with(".wrcrawl.json") &&
            (found.empty() || entry.last_write_time() >= std::filesystem::last_write_time(found))) {
            found = entry.path();
        }
    }
    return found;
}

class ListLogins : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(harness_.started());
        const int port = portOf(harness_.firstLine(10s));
        ASSERT_GT(port, 0);
        client_.emplace("127.0.0.1", port);
        client_->set_read_timeout(60s);
    }
    void TearDown() override { EXPECT_EQ(harness_.terminate(10s), 0); }

    // Starts a list-mode crawl of `list` and waits for its end.
    void crawlList(const std::string& list)
    {
        const nlohmann::json settings = {{"url", ""},       {"listMode", true},  {"urlList", list},    {"workers", 2},
                                         {"timeoutSec", 5}, {"storeHtml", true}, {"collectExt", true}, {"maxPages", 0}};
        auto started = client_->Post("/api/start", settings.dump(), "application/json");
        ASSERT_TRUE(started);
        ASSERT_EQ(started->body, "{\"ok\":true}\n");
        const std::string progress = crawlEnded(*client_);
        ASSERT_NE(progress.find("\"done\":true"), std::string::npos) << progress;
    }

    std::string get(const std::string& route)
    {
        auto reply = client_->Get(route);
        EXPECT_TRUE(reply) << route;
        return reply ? reply->body : std::string();
    }

    orv::test::SandboxDir sandbox_;
    std::filesystem::path audits_ = sandbox_ / "audits";
    Harness harness_{audits_};
    std::optional<httplib::Client> client_;
};

TEST_F(ListLogins, NoListedLoginReachesTheAuditWhileThePagesAnswerWithIt)
{
    SiteServer other; // another port of the same host
    other.route("/landing", {.body = "<html><head><title>Landing</title></head><body>x</body></html>"});
    SiteServer site;
    site.requireBasicAuth(kUser, kPassword);
    site.route("/", {.body = "<html><head><title>Home</title><link rel=\"canonical\" href=\"/\"></head><body>"
                             "<a href=\"/a\">a</a> <a href=\"/deep\">deep</a> <img src=\"/logo.png\" alt=\"\">"
                             "<a href=\"http://127.0.0.2:9/ext\">ext</a></body></html>"});
    site.route("/a", {.body = "<html><head><title>A</title><link rel=\"canonical\" href=\"/\"></head><body>"
                              "<a href=\"/\">home</a></body></html>"});
    site.route("/redir", SiteReply{.status = 302, .headers = {{"Location", other.url("/landing")}}});
    site.route("/missing", SiteReply{.status = 404});

    const std::string port = std::to_string(site.port());
    const std::string login = std::string(kListedUser) + ":" + kListedPassword + "@";
    const std::string withLogin = "http://" + login + "127.0.0.1:" + port;
    const std::string list = withLogin + "/\n" + withLogin + "/a\n" + withLogin + "/redir;" + withLogin +
                             "/missing\n"
                             // Equal once stripped: the same rows, the first login kept.
                             + site.url("/a") + "\nhttp://other-user:other-pw@127.0.0.1:" + port +
                             "/a\nhttp://third-user:third-pw@127.0.0.1:" + port + "/\n";
    crawlList(list);

    // The login was used: the pages answered, not with 401.
    const std::map<std::string, int> statuses = statusByURL(*client_);
    EXPECT_EQ(statuses, (std::map<std::string, int>{{site.url("/"), 200},
                                                    {site.url("/a"), 200},
                                                    {site.url("/redir"), 302},
                                                    {site.url("/missing"), 404},
                                                    {other.url("/landing"), 200}}));
    // Each page request carried the first login listed; the site's own checks
    // at the end of the crawl (robots.txt, the lookups) go without one.
    for (const char* target : {"/", "/a", "/redir", "/missing"}) {
        int carried = 0;
        for (const auto& request : site.requests()) {
            carried += request.target == target && request.header("Authorization") == basicValue(kUser, kPassword);
        }
        EXPECT_GE(carried, 1) << target;
    }
    for (const auto& request : site.requests()) {
        if (request.hasHeader("Authorization")) {
            EXPECT_EQ(request.header("Authorization"), basicValue(kUser, kPassword)) << request.target;
        }
    }
    ASSERT_FALSE(other.requests().empty()) << "the redirect target was fetched";
    for (const auto& request : other.requests()) {
        EXPECT_FALSE(request.hasHeader("Authorization")) << request.target;
    }

    const std::string logs = get("/api/logs");
    EXPECT_NE(logs.find("List mode: загружено 4 URL"), std::string::npos) << logs;
    const std::string conflict = "List mode: для " + site.origin() + " указано несколько логинов, используется первый";
    const auto first = logs.find(conflict);
    EXPECT_NE(first, std::string::npos) << logs;
    EXPECT_EQ(logs.find(conflict, first + 1), std::string::npos) << "said once: " << logs;

    // Every route that shows the audit, every export and both reports.
    std::vector<std::string> routes = {"/api/logs",
                                       "/api/data",
                                       "/api/data?tab=errors",
                                       "/api/data?tab=external",
                                       "/api/data?tab=titleDupes",
                                       "/api/fullreport",
                                       "/api/links",
                                       "/api/issues",
                                       "/api/chains?type=redirect",
                                       "/api/chains?type=canonical",
                                       "/api/table?tab=internal",
                                       "/api/table?tab=links",
                                       "/api/inlinks?url=" + httplib::detail::encode_query_param(site.url("/")),
                                       "/api/save/csv",
                                       "/api/save/xlsx",
                                       "/api/save/sitemap",
                                       "/api/save/image-sitemap",
                                       "/api/export/json",
                                       "/api/export/xlsx",
                                       "/api/save/crawl",
                                       "/api/save/report",
                                       "/api/export/report"};
    for (const char* tab : {"links", "issues", "errors", "external", "redirect-chains", "canonical-issues",
                            "hreflang-issues", "sitemap-issues", "titleDupes", "descDupes"}) {
        routes.push_back(std::string("/api/save/tabcsv?tab=") + tab);
    }
    for (const std::string& route : routes) {
        auto reply = client_->Get(route);
        ASSERT_TRUE(reply) << route;
        EXPECT_EQ(secretIn(reply->body), "") << route;
        if (route.ends_with("xlsx") || route.ends_with("report")) {
            std::string error;
            for (const auto& part : orv::test::readZipEntries(reply->body, error)) {
                EXPECT_EQ(secretIn(part.data), "") << route << " " << part.name;
            }
        }
    }
    EXPECT_NE(get("/api/data").find(site.url("/a")), std::string::npos);
    const nlohmann::json sitemap = nlohmann::json::parse(get("/api/save/sitemap"), nullptr, false);
    ASSERT_TRUE(sitemap.is_object() && sitemap.contains("path")) << sitemap.dump();
    EXPECT_NE(orv::test::readFile(sitemap["path"].get<std::string>()).find("<loc>" + site.url("/") + "</loc>"),
              std::string::npos)
        << "the sitemap lists the pages";

    // The export jobs write their files into the audits folder.
    for (const char* kind : {"standard-docx", "full-docx", "xlsx"}) {
        auto queued =
            client_->Post("/api/export/start", std::string(R"({"kind":")") + kind + "\"}", "application/json");
        ASSERT_TRUE(queued) << kind;
        const std::string id = nlohmann::json::parse(queued->body)["job"].value("id", "");
        nlohmann::json job = nlohmann::json::object();
        for (int i = 0; i < 2400 && job.value("progress", 0) < 100; ++i) {
            std::this_thread::sleep_for(50ms);
            job = nlohmann::json::parse(get("/api/export/status?id=" + id))["job"];
        }
        EXPECT_EQ(job.value("status", ""), "done") << kind << " " << job.dump();
        EXPECT_TRUE(std::filesystem::exists(job.value("path", ""))) << job.dump();
    }

    // The crawl file, the flat workbook, the stored pages, the reports (DOCX
    // and TXT) and the export jobs' files.
    EXPECT_GE(expectNoSecretInFiles(audits_), 8);
    bool txtReport = false;
    for (const auto& entry : std::filesystem::directory_iterator(audits_)) {
        txtReport = txtReport || entry.path().filename().string().ends_with("_report.txt");
    }
    EXPECT_TRUE(txtReport);
    const std::filesystem::path crawlFile = newestCrawlFile(audits_);
    ASSERT_FALSE(crawlFile.empty());
    const nlohmann::json file = nlohmann::json::parse(orv::test::readFile(crawlFile));
    EXPECT_EQ(file["settings"]["url"], site.url("/"));
    EXPECT_EQ(file["internal"].size(), 5u);
}

TEST_F(ListLogins, RecrawlZeroUsesTheLoginOnlyWhileItsCrawlIsTheCurrentAudit)
{
    // Nothing listens on the listed port while the crawl runs, so the row stays
    // unanswered; the site comes up there before Recrawl 0.
    int port = 0;
    {
        SiteServer probe;
        port = probe.port();
    }
    const std::string address = "http://127.0.0.1:" + std::to_string(port) + "/back";
    crawlList("http://" + std::string(kListedUser) + ":" + kListedPassword + "@127.0.0.1:" + std::to_string(port) +
              "/back");
    EXPECT_EQ(statusByURL(*client_), (std::map<std::string, int>{{address, 0}}));
    auto saved = client_->Get("/api/save/crawl");
    ASSERT_TRUE(saved);
    ASSERT_EQ(saved->status, 200) << saved->body;
    const std::filesystem::path crawlFile = newestCrawlFile(audits_);
    ASSERT_FALSE(crawlFile.empty());

    SiteServer site("127.0.0.1", port);
    site.requireBasicAuth(kUser, kPassword);
    site.route("/back", {.body = "<html><head><title>Back</title></head></html>"});

    auto refetched = client_->Post("/api/recrawl-zero", "", "application/json");
    ASSERT_TRUE(refetched);
    EXPECT_EQ(refetched->body, "{\"checked\":1,\"ok\":true,\"updated\":1}\n");
    EXPECT_EQ(statusByURL(*client_), (std::map<std::string, int>{{address, 200}}));
    ASSERT_EQ(site.requests().size(), 1u);
    EXPECT_EQ(site.requests()[0].header("Authorization"), basicValue(kUser, kPassword));

    auto opened = client_->Get("/api/open/crawl?path=" + httplib::detail::encode_query_param(crawlFile.string()));
    ASSERT_TRUE(opened);
    ASSERT_EQ(opened->status, 200) << opened->body;
    EXPECT_EQ(statusByURL(*client_), (std::map<std::string, int>{{address, 0}}));
    auto again = client_->Post("/api/recrawl-zero", "", "application/json");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->body, "{\"checked\":1,\"ok\":true,\"updated\":1}\n");
    EXPECT_EQ(statusByURL(*client_), (std::map<std::string, int>{{address, 401}})) << "no login after opening";
    ASSERT_EQ(site.requests().size(), 2u);
    EXPECT_FALSE(site.requests()[1].hasHeader("Authorization"));
    EXPECT_EQ(secretIn(get("/api/logs")), "");
    expectNoSecretInFiles(audits_);
}

} // namespace
