// The audits folder as the program's start leaves it: the harness, started
// from a folder of the test's own that it may write into, keeps its files in
// the data folder, moves an earlier "audits" folder beside it there once, and
// leaves both alone when ORVANTA_AUDITS_DIR names the folder.
#include "tests/support/sandbox_dir.h"
#include "tests/support/site_server.h"
#include "tests/support/subprocess.h"

#include <httplib.h>
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// The harness as a program installed in `bin`: a hard link where the build
// folder shares the file system, else a copy.
fs::path installHarness(const fs::path& bin)
{
    fs::create_directories(bin);
    const fs::path installed = bin / "orvanta_harness";
    std::error_code ec;
    fs::create_hard_link(ORV_HARNESS_PATH, installed, ec);
    if (ec) {
        fs::copy_file(ORV_HARNESS_PATH, installed);
    }
    return installed;
}

// One run of the installed harness with the test's own home, data and
// configuration folders and no audits folder named, unless `auditsEnv` names one.
class Started {
public:
    Started(const fs::path& harness, const fs::path& sandbox, const fs::path& data,
            const std::optional<fs::path>& auditsEnv = std::nullopt)
        : out_(sandbox / ("harness" + std::to_string(++runs_) + ".out")),
          err_(sandbox / ("harness" + std::to_string(runs_) + ".err"))
    {
        std::vector<std::string> env;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text = *entry;
            const std::string_view name = text.substr(0, text.find('='));
            if (name != "HOME" && name != "XDG_DATA_HOME" && name != "XDG_CONFIG_HOME" &&
                name != "ORVANTA_AUDITS_DIR" && name != "ORVANTA_SECRET_STORE") {
                env.emplace_back(text);
            }
        }
        env.push_back("HOME=" + (sandbox / "home").string());
        env.push_back("XDG_DATA_HOME=" + data.string());
        env.push_back("XDG_CONFIG_HOME=" + (sandbox / "config").string());
        env.push_back("ORVANTA_SECRET_STORE=file");
        if (auditsEnv) {
            env.push_back("ORVANTA_AUDITS_DIR=" + auditsEnv->string());
        }
        process_.emplace(std::vector<std::string>{harness.string(), "--port", "0"}, env, out_, err_);
        const auto until = std::chrono::steady_clock::now() + orv::test::kProcessWait;
        while (port_ == 0 && std::chrono::steady_clock::now() < until && process_->running()) {
            const std::string out = orv::test::readFile(out_);
            const std::string prefix = "listening http://127.0.0.1:";
            if (out.rfind(prefix, 0) == 0 && out.find('\n') != std::string::npos) {
                port_ = std::stoi(out.substr(prefix.size()));
            }
            std::this_thread::sleep_for(20ms);
        }
    }
    ~Started() { process_->stop(); }
    Started(const Started&) = delete;
    Started& operator=(const Started&) = delete;

    int port() const { return port_; }
    std::string err() const { return orv::test::readFile(err_); }

private:
    static inline int runs_ = 0;
    fs::path out_;
    fs::path err_;
    std::optional<orv::test::Subprocess> process_;
    int port_ = 0;
};

std::string logsOf(httplib::Client& client)
{
    auto logs = client.Get("/api/logs");
    return logs ? logs->body : std::string();
}

// A crawl of a two-page site, then its crawl file saved: the saved path.
std::string crawlAndSave(httplib::Client& client, const orv::test::SiteServer& site)
{
    const nlohmann::json settings = {{"url", site.url("/")}, {"workers", 2}, {"timeoutSec", 5}};
    auto started = client.Post("/api/start", settings.dump(), "application/json");
    EXPECT_TRUE(started && started->body == "{\"ok\":true}\n");
    for (int i = 0; i < 1200; ++i) {
        auto progress = client.Get("/api/progress");
        if (progress && progress->body.find("\"done\":true") != std::string::npos &&
            progress->body.find("\"crawling\":false") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    auto saved = client.Get("/api/save/crawl");
    EXPECT_TRUE(saved && saved->status == 200) << (saved ? saved->body : "no reply");
    return saved ? nlohmann::json::parse(saved->body).value("path", "") : std::string();
}

class AuditsFolderAtStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        site_.route("/", {.body = "<html><head><title>Home</title></head><body><a href=\"/a\">a</a></body></html>"});
        site_.route("/a", {.body = "<html><head><title>A</title></head><body><a href=\"/\">home</a></body></html>"});
        harness_ = installHarness(bin());
        ASSERT_EQ(::access(bin().c_str(), W_OK), 0);
        writeText(legacy() / "old_2024-05-01_09-05-07_120.wrcrawl.json", "{\"old\": true}\n");
        writeText(legacy() / "artifacts" / "html" / "0123456789abcdef.html", "<html></html>");
    }

    fs::path bin() const { return sandbox_ / "bin"; }
    fs::path legacy() const { return bin() / "audits"; }
    fs::path data() const { return sandbox_ / "data"; }
    fs::path audits() const { return data() / "Orvanta" / "audits"; }

    orv::test::SandboxDir sandbox_;
    orv::test::SiteServer site_;
    fs::path harness_;
};

TEST_F(AuditsFolderAtStart, TheEarlierFolderMovesOnceAndNewFilesGoToTheDataFolder)
{
    {
        Started run(harness_, sandbox_.path(), data());
        ASSERT_GT(run.port(), 0) << run.err();
        httplib::Client client("127.0.0.1", run.port());
        client.set_read_timeout(20s);

        // Moved before the first request: one file system, so in one step.
        EXPECT_FALSE(fs::exists(legacy()));
        EXPECT_EQ(orv::test::readFile(audits() / "old_2024-05-01_09-05-07_120.wrcrawl.json"), "{\"old\": true}\n");
        EXPECT_EQ(orv::test::readFile(audits() / "artifacts" / "html" / "0123456789abcdef.html"), "<html></html>");
        const std::string moved = "Папка аудитов перенесена из " + legacy().string() + " в " + audits().string();
        EXPECT_NE(logsOf(client).find(moved), std::string::npos) << logsOf(client);
        EXPECT_NE(run.err().find(moved), std::string::npos) << run.err();

        // The crawl's own files land there too, though the program's folder
        // could take them.
        const std::string saved = crawlAndSave(client, site_);
        EXPECT_EQ(fs::path(saved).parent_path(), audits()) << saved;
        EXPECT_TRUE(fs::is_regular_file(saved));
        EXPECT_FALSE(fs::exists(legacy()));
    }

    // An older build wrote beside itself again: with the new folder there,
    // nothing moves, and every start's log says where those files are.
    writeText(legacy() / "later.txt", "written by an older build");
    const std::size_t held = std::distance(fs::directory_iterator(audits()), fs::directory_iterator());
    for (int start = 0; start < 2; ++start) {
        Started run(harness_, sandbox_.path(), data());
        ASSERT_GT(run.port(), 0) << run.err();
        httplib::Client client("127.0.0.1", run.port());
        const std::string logs = logsOf(client);
        EXPECT_NE(logs.find("Файлы аудитов прежней версии программы остались в " + legacy().string()),
                  std::string::npos)
            << logs;
        EXPECT_EQ(orv::test::readFile(legacy() / "later.txt"), "written by an older build");
        EXPECT_FALSE(fs::exists(audits() / "later.txt"));
        EXPECT_EQ(static_cast<std::size_t>(std::distance(fs::directory_iterator(audits()), fs::directory_iterator())),
                  held);
    }
}

TEST_F(AuditsFolderAtStart, ANamedFolderWinsAndNothingMoves)
{
    const fs::path named = sandbox_ / "named";
    Started run(harness_, sandbox_.path(), data(), named);
    ASSERT_GT(run.port(), 0) << run.err();
    httplib::Client client("127.0.0.1", run.port());
    client.set_read_timeout(20s);

    const std::string saved = crawlAndSave(client, site_);
    EXPECT_EQ(fs::path(saved).parent_path(), named) << saved;
    EXPECT_EQ(orv::test::readFile(legacy() / "old_2024-05-01_09-05-07_120.wrcrawl.json"), "{\"old\": true}\n");
    EXPECT_FALSE(fs::exists(data() / "Orvanta"));
    const std::string logs = logsOf(client);
    EXPECT_EQ(logs.find("Папка аудитов"), std::string::npos) << logs;
    EXPECT_EQ(logs.find("Файлы аудитов"), std::string::npos) << logs;
}

// The data folder on a file system of its own (/dev/shm): the start copies,
// says so on standard error and in the log, and leaves the earlier folder.
TEST_F(AuditsFolderAtStart, AnotherFileSystemGetsACopy)
{
    struct stat shm {};
    struct stat here {};
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(sandbox_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no /dev/shm on a file system of its own";
    }
    std::string pattern = "/dev/shm/orvanta-data-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path shmData = pattern;
    const fs::path copied = shmData / "Orvanta" / "audits";
    std::string logs;
    std::string err;
    std::string copiedCrawl;
    {
        Started run(harness_, sandbox_.path(), shmData);
        if (run.port() > 0) {
            httplib::Client client("127.0.0.1", run.port());
            logs = logsOf(client);
        }
        err = run.err();
        copiedCrawl = orv::test::readFile(copied / "old_2024-05-01_09-05-07_120.wrcrawl.json");
    }
    fs::remove_all(shmData);

    EXPECT_EQ(copiedCrawl, "{\"old\": true}\n");
    EXPECT_EQ(orv::test::readFile(legacy() / "old_2024-05-01_09-05-07_120.wrcrawl.json"), "{\"old\": true}\n");
    for (const std::string& said : {logs, err}) {
        EXPECT_NE(said.find("Копирование папки аудитов из " + legacy().string() + " в " + copied.string() +
                            ": файлов 2, 27 байт"),
                  std::string::npos)
            << said;
        EXPECT_NE(said.find("Папка аудитов скопирована в " + copied.string()), std::string::npos) << said;
    }
}

} // namespace
