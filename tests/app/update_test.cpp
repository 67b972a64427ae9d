/*
 * Tests the way from a version number to a replaced executable: comparing versions, deciding which
 * addresses may be contacted, asking a server for the latest release, and downloading, verifying
 * and installing a signed build. The release checks talk to a fake server over loopback HTTP,
 * while the self-update tests use TLS and a signing key supplied by their fixture. There a test
 * starts its server before it calls settings, which reads the server's origin, and builds a
 * SelfUpdater from the result. Ending the process only sets a flag, but the script that swaps the
 * files really runs, inside a sandbox folder.
 */
#include "app/update.h"

#include "net/outside_services.h"
#include "tests/support/fake_maker_server.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <sys/stat.h>

namespace orv {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Version order

TEST(CompareVersions, OrdersFieldByField)
{
    struct Case {
        const char* left;
        const char* right;
        int expected;
    };
    // Dots, dashes and underscores all separate fields, a missing field counts as 0, and a field
    // counts by its leading digits. So "5rc7.1" reads as 5, 1 and "beta" as 0, while the dash in
    // "5.0.0-2" opens a fourth field of 2 and makes that version newer. Fields compare as numbers:
    // 10 is above 9. The value 18446744073709551616 is 2 to the power 64, one more than an
    // unsigned 64-bit integer holds, so the comparison must not depend on fields fitting into one.
    const Case cases[] = {
        {"5.0.1", "5.0.0", 1},
        {"v5.1", "5.0.9", 1},
        {"5.0", "5.0.0", 0},
        {"5.0.0-beta", "5.0.0", 0},
        {"5.0.0.1", "5.0.0", 1},
        {"5.10", "5.9", 1},
        {"", "0", 0},
        {"4.9.9", "5.0.0", -1},
        {"V5_2", "5-1", 1},
        {" 5 . 1 ", "5.1", 0},
        {"05.00", "5", 0},
        {"5rc7.1", "5.1", 0},
        {"5.0.0-2", "5.0.0", 1},
        {"99999999999999999999999", "99999999999999999999998", 1},
        {"5.0.18446744073709551616", "5.0.18446744073709551615", 1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compareVersions(c.left, c.right), c.expected) << c.left << " vs " << c.right;
        // Swapping the sides must flip the sign and leave 0 as it is.
        EXPECT_EQ(compareVersions(c.right, c.left), -c.expected) << c.right << " vs " << c.left;
    }
}

// ---------------------------------------------------------------------------
// Which addresses the core's client accepts

TEST(OutboundUrl, PlainHttpOnlyForLoopback)
{
    struct Case {
        const char* url;
        bool httpsOnly;
        bool accepted;
    };
    const Case cases[] = {
        {"https://updates.example/api/version", false, true},
        {"http://127.0.0.1:8080/api/version", false, true},
        {"http://127.5.6.7/x", false, true},
        {"http://[::1]:9000/x", false, true},
        {"http://localhost/x", false, true},
        {"http://example.com/x", false, false},
        {"http://127.0.0.1.example.com/x", false, false},
        {"http://128.0.0.1/x", false, false},
        {"http://127.0.0.1/x", true, false},
        {"https://127.0.0.1/x", true, true},
        {"ftp://127.0.0.1/x", false, false},
        {"file:///etc/passwd", false, false},
        {"not a url", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(static_cast<bool>(checkOutboundUrl(c.url, c.httpsOnly)), c.accepted) << c.url;
    }
}

// ---------------------------------------------------------------------------
// Release check against a fake server

UpdateSettings settingsFor(const std::string& origin)
{
    UpdateSettings settings;
    settings.releaseOrigin = origin;
    settings.checkTimeout = 3s;
    return settings;
}

// Runs one release check against a server that exists for this call only. The check is complete
// when checkReleaseVersion returns, so the server may go away with the function.
ReleaseInfo checkAgainst(int status, std::string body)
{
    test::FakeMakerServer server;
    server.get("/api/version", [status, body](const httplib::Request&, httplib::Response& response) {
        response.status = status;
        response.set_content(body, "application/json");
    });
    server.start();
    return checkReleaseVersion(settingsFor(server.origin()));
}

TEST(ReleaseCheck, UnderstandsTheServersRecord)
{
    struct Case {
        const char* name;
        int status;
        std::string body;
        bool ok;
        const char* latest;
        bool update;
        std::string message;
    };
    const std::string parseFailure = "Не удалось разобрать ответ сервера обновлений.";
    // The client relies on its own comparison, not on the server's claims: in the second row the
    // server says that ok is false and an update exists, yet 5.0.0 against 5.0.0 gives success and
    // no update. When both versions are given, latest_version wins (4.9.9, not 4.0.0), and a
    // record with neither counts as the current version. An error status outweighs the body, so
    // the 9.0.0 sent with HTTP 500 does not show up.
    const Case cases[] = {
        {"newer, only version", 200, R"({"version":"5.1.0"})", true, "5.1.0", true, "Доступна новая версия 5.1.0."},
        {"same, server claims an update", 200,
         R"({"ok":false,"latest_version":"5.0.0","update_available":true,"message":"x"})", true, "5.0.0", false,
         "Установлена актуальная версия 5.0.0."},
        {"older", 200, R"({"version":"4.0.0","latest_version":"4.9.9"})", true, "4.9.9", false,
         "Установлена актуальная версия 5.0.0."},
        {"empty record", 200, "{}", true, "5.0.0", false, "Установлена актуальная версия 5.0.0."},
        {"error body", 200, "<html>Internal error</html>", false, "", false, parseFailure},
        {"truncated json", 200, R"({"version":"5.1.0")", false, "", false, parseFailure},
        {"status 500", 500, R"({"version":"9.0.0"})", false, "", false, "Сервер обновлений вернул HTTP 500"},
        {"status 404", 404, "", false, "", false, "Сервер обновлений вернул HTTP 404"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseInfo info = checkAgainst(c.status, c.body);
        EXPECT_EQ(info.OK, c.ok);
        EXPECT_EQ(info.LatestVersion, c.latest);
        EXPECT_EQ(info.Update, c.update);
        EXPECT_EQ(info.Message, c.message);
        // Expected in failed checks too, so a caller can show the installed version whatever the
        // server did.
        EXPECT_EQ(info.Current, "5.0.0");
        EXPECT_EQ(info.Platform, "linux-amd64");
    }
}

TEST(ReleaseCheck, ReplyIsCappedAtOneMebibyte)
{
    // head is 32 bytes and tail is 2, so a filler of the cap less 34 lands exactly on the cap. The
    // filler sits inside the changelog string, which keeps the JSON valid at both sizes; only the
    // length differs.
    const std::string head = R"({"version":"5.1.0","changelog":")";
    const std::string tail = "\"}";
    // Exactly at the cap: decoded. One byte over: refused as undecodable.
    std::string atCap = head + std::string(kMaxReleaseReplyBytes - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(atCap.size(), kMaxReleaseReplyBytes);
    std::string overCap = head + std::string(kMaxReleaseReplyBytes - head.size() - tail.size() + 1, 'x') + tail;

    const ReleaseInfo fits = checkAgainst(200, atCap);
    EXPECT_TRUE(fits.OK);
    EXPECT_TRUE(fits.Update);

    const ReleaseInfo over = checkAgainst(200, overCap);
    EXPECT_FALSE(over.OK);
    EXPECT_EQ(over.Message, "Не удалось разобрать ответ сервера обновлений.");
    EXPECT_EQ(over.Current, "5.0.0");

    // White space after a complete record still counts towards the cap.
    const ReleaseInfo padded = checkAgainst(200, R"({"version":"5.1.0"})" + std::string(kMaxReleaseReplyBytes, ' '));
    // The record is 19 bytes, so with a full cap of blanks behind it the reply is 19 bytes too
    // long.
    EXPECT_FALSE(padded.OK);
}

TEST(ReleaseCheck, UnreachableServers)
{
    test::SilentListener silent;
    UpdateSettings silentSettings = settingsFor(silent.origin());
    // The listener does not answer, so this time-out decides how long the case takes.
    silentSettings.checkTimeout = 200ms;

    struct Case {
        const char* name;
        UpdateSettings settings;
        std::string messagePrefix;
    };
    const Case cases[] = {
        {"no server set", settingsFor(""), "Сервер обновлений недоступен: "},
        {"nothing listening", settingsFor("http://127.0.0.1:" + std::to_string(test::closedLoopbackPort())),
         "Сервер обновлений недоступен: "},
        {"no answer", silentSettings, "Сервер обновлений недоступен: "},
        // A malformed or refused address is told by its error text alone.
        {"unsupported scheme", settingsFor("ftp://127.0.0.1"), "unsupported scheme"},
        {"plain http off loopback", settingsFor("http://updates.example"), "plain http is allowed only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseInfo info = checkReleaseVersion(c.settings);
        EXPECT_FALSE(info.OK);
        // rfind with position 0 can match only at the start, which makes this a starts-with test.
        // The size check after it demands that some cause follows the prefix but leaves its
        // wording open.
        EXPECT_EQ(info.Message.rfind(c.messagePrefix, 0), 0u) << info.Message;
        EXPECT_GT(info.Message.size(), c.messagePrefix.size());
        EXPECT_EQ(info.Current, "5.0.0");
        EXPECT_EQ(info.Platform, "linux-amd64");
        EXPECT_EQ(info.Version, "5.0.0");
    }
}

TEST(ReleaseCheck, VersionRouteWritesTheWholeRecord)
{
    test::FakeMakerServer server;
    server.get("/api/version", [](const httplib::Request&, httplib::Response& response) {
        response.set_content("{}", "application/json");
    });
    server.start();
    HttpRequest request{"GET", "/api/version", "", {}, ""};
    HttpReply reply;
    handleVersion(settingsFor(server.origin() + "/"), request, reply);
    EXPECT_EQ(reply.status, 200);
    ASSERT_NE(reply.header("Content-Type"), nullptr);
    EXPECT_EQ(*reply.header("Content-Type"), "application/json");
    // The full text is compared, so field order, empty defaults and the closing line feed are all
    // fixed here. The server's {} supplies no version, so the record falls back to 5.0.0
    // throughout and reports no update.
    EXPECT_EQ(reply.body, "{\"ok\":true,\"version\":\"5.0.0\",\"latest_version\":\"5.0.0\",\"download_url\":\"\","
                          "\"platform\":\"linux-amd64\",\"available\":false,\"size_bytes\":0,\"changelog\":\"\","
                          "\"current\":\"5.0.0\",\"update_available\":false,"
                          "\"message\":\"Установлена актуальная версия 5.0.0.\"}\n");
    // The trailing slash of the setting does not double the path's.
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/api/version");
}

// ---------------------------------------------------------------------------
// Self-update against a TLS fake with a test signing key

struct KeyDeleter {
    // OpenSSL objects must be released through their own free functions, not with delete.
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// An Ed25519 key pair generated anew for each object, so a signature made by one instance does not
// verify under another. publicHex goes into the updater's settings, and sign produces what the
// fake server hands out.
class SigningKey {
public:
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519")) {}

    std::string publicHex() const
    {
        // A raw Ed25519 public key is 32 bytes, which gives 64 hex digits. Each byte yields its
        // high half first: 0xAF becomes "af".
        unsigned char raw[32];
        std::size_t length = sizeof raw;
        EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), raw, &length), 1);
        static const char digits[] = "0123456789abcdef";
        std::string hex;
        for (std::size_t i = 0; i < length; ++i) {
            hex += digits[raw[i] >> 4];
            hex += digits[raw[i] & 15];
        }
        return hex;
    }

    std::string sign(const std::string& bytes) const
    {
        std::unique_ptr<EVP_MD_CTX, MdDeleter> ctx(EVP_MD_CTX_new());
        // No digest is named, because Ed25519 does its own hashing. For the same reason the whole
        // message goes into one EVP_DigestSign call instead of being fed in pieces.
        EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                                 reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()),
                  1);
        signature.resize(length);
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, KeyDeleter> key_;
};

// A new build that, when started, leaves a mark beside itself and ends; the
// rest is padding up to the requested size, which sh never reads.
std::string fakeBuild(std::size_t size, const std::string& mark = "new-build-started")
{
    // The script exits before the padding begins. It places its mark by way of $0, so the file
    // lands beside whichever copy was started, and the mark's name tells which build ran. size
    // must not be below the script's length, or resize would cut the script itself.
    std::string build = "#!/bin/sh\n: > \"$(dirname \"$0\")/" + mark + "\"\nexit 0\n";
    build.resize(size, '#');
    return build;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails without an exception.
std::string readAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Lets a test state the exact content of a folder, so that any leftover file makes the comparison
// fail.
std::set<std::string> folderNames(const fs::path& folder)
{
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A process id that names no process, so the script need not wait for the test.
constexpr int kEndedProcess = 2147483647;

// Gives each test an install folder with an old build in it, a new signing key and a task
// registry. GoogleTest creates a fresh fixture object per test, so this state does not pass from
// one test to the next; only the certificates are shared by the suite. The CA variable belongs to
// the whole process, which is why TearDown has to clear it. The exit callback may run on another
// thread, so it sets exited_ under exitMutex_, and waitForExit reads it under the same lock.
class SelfUpdateTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Made once, as all tests of the suite can use the same certificates. The pointer lets
        // TearDownTestSuite remove the folder at a fixed moment, after the last test.
        certFolder_ = new test::SandboxDir();
        certs_ = test::makeTestCertificates(certFolder_->path());
    }
    static void TearDownTestSuite()
    {
        delete certFolder_;
        certFolder_ = nullptr;
    }

    void SetUp() override
    {
        // The fake's certificate is trusted through the one trust setting.
        ::setenv("ORVANTA_CA_FILE", certs_.caFile.c_str(), 1);
        // Blanks and a quote in the folder: the script must take its paths as data.
        install_ = dir_ / "my app's install";
        // install_ lies inside dir_, so a test can keep files of its own in dir_ without upsetting
        // the exact listing of the install folder.
        fs::create_directories(install_);
        executable_ = install_ / "orvanta";
        std::ofstream(executable_, std::ios::binary) << oldBuild_;
        fs::permissions(executable_, fs::perms::owner_all);
    }

    void TearDown() override { ::unsetenv("ORVANTA_CA_FILE"); }

    // Serves the release record naming `downloadPath` (absolute on the fake's
    // origin unless `downloadURL` is given), the build and its signature.
    void serve(std::string build, std::string signature, std::string downloadURL = "")
    {
        // Replaces any earlier server, so a test may call serve once per case. Settings made
        // before this call would still name the old origin.
        server_ = std::make_unique<test::FakeMakerServer>(certs_);
        server_->get("/files/orvanta", [build = std::move(build)](const httplib::Request&, httplib::Response& r) {
            r.set_content(build, "application/octet-stream");
        });
        server_->get("/files/orvanta.sig", [signature](const httplib::Request&, httplib::Response& r) {
            // An empty signature means a release without one: the request gets a 404.
            if (signature.empty()) {
                r.status = 404;
                return;
            }
            r.set_content(signature, "application/octet-stream");
        });
        server_->get("/api/version", [this, downloadURL](const httplib::Request&, httplib::Response& r) {
            const std::string url = downloadURL.empty() ? server_->origin() + "/files/orvanta" : downloadURL;
            // The address is sent with a blank on either side, so a successful update shows that
            // the updater copes with them. size_bytes stays the same whatever build is served,
            // also for the one that is a byte smaller.
            r.set_content(R"({"version":"5.1.0","download_url":" )" + url + R"( ","size_bytes":5242880})",
                          "application/json");
        });
        server_->start();
    }

    UpdateSettings settings(std::string publicKeyHex)
    {
        UpdateSettings s;
        s.releaseOrigin = server_->origin();
        s.publicKeyHex = std::move(publicKeyHex);
        s.checkTimeout = 20s; // a loaded machine under the sanitizers is slow to shake hands
        s.downloadTimeout = 20s;
        s.executable = executable_;
        s.waitForProcess = kEndedProcess;
        // Called where the application would end. It only records the call, so the test process
        // lives on and can watch the script at work.
        s.exitProcess = [this] {
            {
                std::lock_guard lock(exitMutex_);
                exited_ = true;
            }
            // The lock is released before the wake-up, so the woken thread does not run straight
            // into a held mutex.
            exitWake_.notify_all();
        };
        return s;
    }

    bool waitForExit()
    {
        std::unique_lock lock(exitMutex_);
        // The predicate also covers an exit that happened before the wait began, whose wake-up
        // would otherwise be missed. False means that the time ran out.
        return exitWake_.wait_for(lock, test::kProcessWait, [this] { return exited_; });
    }

    // The script swaps the builds and starts the new one, which leaves its mark.
    bool waitForNewBuild()
    {
        const fs::path mark = install_ / "new-build-started";
        const auto until = std::chrono::steady_clock::now() + test::kProcessWait;
        // Polled, because the new build is a separate process whose only sign of life is the mark
        // file.
        while (!fs::exists(mark) && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(10ms);
        }
        // Looked up once more, so a mark made right at the deadline still counts.
        return fs::exists(mark);
    }

    // A refused attempt must report no path and leave the old executable as the only file, with
    // its bytes unchanged. The exact listing also rules out a leftover download, script, log or
    // backup.
    void expectNothingReplaced(const UpdateApplyResult& result)
    {
        EXPECT_FALSE(result.OK);
        EXPECT_TRUE(result.Path.empty());
        EXPECT_EQ(folderNames(install_), std::set<std::string>{"orvanta"}) << result.Message;
        EXPECT_EQ(readAll(executable_), oldBuild_);
    }

    static inline test::SandboxDir* certFolder_ = nullptr;
    static inline test::TestCertificates certs_;

    test::SandboxDir dir_;
    fs::path install_;
    fs::path executable_;
    const std::string oldBuild_ = "#!/bin/sh\nexit 0\n# old build\n";
    SigningKey key_;
    std::unique_ptr<test::FakeMakerServer> server_;
    BackgroundTasks tasks_;
    std::mutex exitMutex_;
    std::condition_variable exitWake_;
    bool exited_ = false;
};

TEST_F(SelfUpdateTest, SignedBuildOfTheMinimumSizeReplacesTheExecutable)
{
    // The minimum is 5 MiB: 5 x 1024 x 1024 = 5242880 bytes. This is the smallest size accepted;
    // RefusedDownloadsReplaceNothing covers one byte less.
    const std::string build = fakeBuild(kMinUpdateBytes);
    ASSERT_EQ(build.size(), 5'242'880u);
    serve(build, key_.sign(build));
    SelfUpdater updater(settings(key_.publicHex()), tasks_);

    HttpReply reply;
    handleUpdateApply(updater, HttpRequest{"POST", "/api/update/apply", "", {}, ""}, reply);
    const std::string newPath = (install_ / "Orvanta-update").string();
    EXPECT_EQ(reply.body, "{\"ok\":true,\"message\":\"Обновление скачано. Orvanta сейчас закроется, заменит файл и "
                          "откроется снова.\",\"path\":\"" +
                              newPath + "\",\"version\":\"5.1.0\"}\n");
    ASSERT_TRUE(waitForExit());
    // The mark comes from the new build itself, so once it exists the new file is in place and has
    // been started. If it does not appear, the script's log is printed with the failure.
    ASSERT_TRUE(waitForNewBuild()) << readAll(install_ / "Orvanta-updater.log");
    EXPECT_EQ(readAll(executable_), build);
    EXPECT_EQ(readAll(install_ / "orvanta.bak"), oldBuild_);
    EXPECT_FALSE(fs::exists(install_ / "Orvanta-update"));
    EXPECT_FALSE(fs::exists(install_ / "Orvanta-update.download"));
    // An exact match, so any further line in the log fails the test.
    EXPECT_EQ(readAll(install_ / "Orvanta-updater.log"), "Orvanta update started\n");
    struct stat info {};
    ASSERT_EQ(::stat((install_ / "Orvanta-updater.sh").c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits. 0644 has no execute bit, so the
    // script has to be passed to a shell instead of being started by itself.
    EXPECT_EQ(info.st_mode & 0777, 0644u);

    // The process is ending: no second attempt starts.
    const UpdateApplyResult again = updater.applyAppUpdate();
    EXPECT_FALSE(again.OK);
    EXPECT_EQ(again.Message, "Обновление уже выполняется.");
}

TEST_F(SelfUpdateTest, RefusedDownloadsReplaceNothing)
{
    const std::string build = fakeBuild(kMinUpdateBytes);
    const std::string tooSmall = fakeBuild(kMinUpdateBytes - 1);
    const SigningKey otherKey;

    struct Case {
        const char* name;
        std::string served;
        std::string signature;
        bool useKey;
        bool httpURL;
        std::string messageStart;
    };
    // Each row spoils one thing and leaves the rest valid, so the message shows which check
    // refused. The small build has a correct signature and fails by size alone, with 5242879 bytes
    // against 5242880. The cut signature has 63 of its 64 bytes. The plain http address is on
    // loopback, which the release check accepts, but the address of a build gets no such
    // exception.
    const Case cases[] = {
        {"signature by another key", build, otherKey.sign(build), true, false, "Обновление не прошло проверку подписи"},
        {"signature of other bytes", build, key_.sign(build + "x"), true, false,
         "Обновление не прошло проверку подписи"},
        {"signature missing", build, "", true, false, "Обновление не прошло проверку подписи"},
        {"signature too short", build, key_.sign(build).substr(0, 63), true, false,
         "Обновление не прошло проверку подписи"},
        {"one byte under the minimum", tooSmall, key_.sign(tooSmall), true, false,
         "Файл обновления слишком маленький. Замена отменена."},
        {"plain http download", build, key_.sign(build), true, true,
         "Ссылка на новую сборку должна использовать HTTPS"},
        {"no key set", build, key_.sign(build), false, false, "Самообновление выключено"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string http;
        if (c.httpURL) {
            // Nothing listens on this port, so a message about HTTPS must come from looking at the
            // address and not from a failed connection.
            http = "http://127.0.0.1:" + std::to_string(test::closedLoopbackPort()) + "/files/orvanta";
        }
        serve(c.served, c.signature, http);
        SelfUpdater updater(settings(c.useKey ? key_.publicHex() : ""), tasks_);
        const UpdateApplyResult result = updater.applyAppUpdate();
        EXPECT_EQ(result.Message.rfind(c.messageStart, 0), 0u) << result.Message;
        expectNothingReplaced(result);
        if (!c.useKey) {
            EXPECT_TRUE(server_->requests().empty()); // not even the release check
        }
        // A refused attempt frees the updater for the next one.
        EXPECT_NE(updater.applyAppUpdate().Message, "Обновление уже выполняется.");
    }
    // Stopped first, so that no task left by an attempt could still set exited_ after it is read.
    tasks_.stopAll();
    EXPECT_FALSE(exited_);
}

TEST_F(SelfUpdateTest, AnnouncedSizeOverTheMaximumIsRefusedUnread)
{
    // Registers its own routes, because serve announces the true length of the build it sends.
    server_ = std::make_unique<test::FakeMakerServer>(certs_);
    server_->get("/api/version", [this](const httplib::Request&, httplib::Response& r) {
        r.set_content(R"({"version":"5.1.0","download_url":")" + server_->origin() + R"(/files/orvanta"})",
                      "application/json");
    });
    server_->get("/files/orvanta", [](const httplib::Request&, httplib::Response& r) {
        // Announces one byte over the maximum; the client must stop at the header.
        r.set_content_provider(kMaxUpdateBytes + 1, "application/octet-stream",
                               [](std::size_t, std::size_t, httplib::DataSink&) { return false; });
    });
    server_->start();
    SelfUpdater updater(settings(key_.publicHex()), tasks_);
    const UpdateApplyResult result = updater.applyAppUpdate();
    EXPECT_EQ(result.Message, "Файл обновления слишком большой. Замена отменена.");
    expectNothingReplaced(result);
}

TEST_F(SelfUpdateTest, LeftoverAtTheTemporaryNameIsNeverFollowed)
{
    // A link planted at the temporary name must not redirect the download into
    // another file.
    const fs::path victim = dir_ / "victim";
    std::ofstream(victim) << "keep me";
    fs::create_symlink(victim, install_ / "Orvanta-update.download");
    const std::string build = fakeBuild(kMinUpdateBytes);
    // The signature covers other bytes, so the refusal comes only after the download was written.
    // By then a followed link would already have overwritten the victim.
    serve(build, key_.sign(build + "tampered"));
    SelfUpdater updater(settings(key_.publicHex()), tasks_);
    const UpdateApplyResult result = updater.applyAppUpdate();
    EXPECT_EQ(result.Message.rfind("Обновление не прошло проверку подписи", 0), 0u) << result.Message;
    expectNothingReplaced(result);
    EXPECT_EQ(readAll(victim), "keep me");
}

// The download is checked and installed through the descriptor it was written
// to, never by its name: when another file takes the name after the download,
// the file installed is the one verified, or nothing is installed.
TEST_F(SelfUpdateTest, DownloadMovedAwayIsStillTheFileInstalled)
{
    const std::string build = fakeBuild(kMinUpdateBytes);
    serve(build, key_.sign(build));
    UpdateSettings s = settings(key_.publicHex());
    // beforeVerify runs between the finished download and the signature check and receives the
    // temporary path. The rename keeps the downloaded file reachable under another name, while a
    // build of equal size takes its place. Size cannot tell the two apart; the bytes and the mark
    // they leave can.
    s.beforeVerify = [](const fs::path& downloaded) {
        fs::rename(downloaded, downloaded.parent_path() / "moved-away");
        std::ofstream(downloaded, std::ios::binary) << fakeBuild(kMinUpdateBytes, "planted-build-started");
    };
    SelfUpdater updater(std::move(s), tasks_);
    const UpdateApplyResult result = updater.applyAppUpdate();
    ASSERT_TRUE(result.OK) << result.Message;
    ASSERT_TRUE(waitForExit());
    ASSERT_TRUE(waitForNewBuild()) << readAll(install_ / "Orvanta-updater.log");
    EXPECT_EQ(readAll(executable_), build);
    EXPECT_FALSE(fs::exists(install_ / "planted-build-started"));
    // The planted file stays as it was: the updater must not remove or alter a file it did not
    // write, even under its own temporary name.
    EXPECT_EQ(readAll(install_ / "Orvanta-update.download"), fakeBuild(kMinUpdateBytes, "planted-build-started"));
}

TEST_F(SelfUpdateTest, DownloadReplacedOnDiskIsNeverInstalled)
{
    const std::string build = fakeBuild(kMinUpdateBytes);
    const std::string planted = fakeBuild(kMinUpdateBytes, "planted-build-started");
    serve(build, key_.sign(build));
    UpdateSettings s = settings(key_.publicHex());
    s.beforeVerify = [&planted](const fs::path& downloaded) {
        // Unlike the rename in the test before, this takes away the file's last name. Its bytes
        // live on behind the open descriptor, but Linux does not give a new name to an ordinary
        // file whose link count has dropped to 0. The signature is still good, so the failure
        // comes from the install step.
        fs::remove(downloaded);
        std::ofstream(downloaded, std::ios::binary) << planted;
    };
    SelfUpdater updater(std::move(s), tasks_);
    const UpdateApplyResult result = updater.applyAppUpdate();
    EXPECT_FALSE(result.OK);
    EXPECT_TRUE(result.Path.empty());
    // The verified file has no name left to be linked from; the planted one is
    // neither installed nor removed.
    EXPECT_EQ(result.Message.rfind("Не удалось подготовить файл обновления", 0), 0u) << result.Message;
    EXPECT_EQ(folderNames(install_), (std::set<std::string>{"orvanta", "Orvanta-update.download"}));
    EXPECT_EQ(readAll(executable_), oldBuild_);
    EXPECT_EQ(readAll(install_ / "Orvanta-update.download"), planted);
    // The application must keep running when nothing was installed.
    EXPECT_FALSE(exited_);
}

// Bytes changed in the downloaded file itself after it was written fail the
// signature, and nothing is installed.
TEST_F(SelfUpdateTest, DownloadChangedInPlaceIsRefused)
{
    const std::string build = fakeBuild(kMinUpdateBytes);
    serve(build, key_.sign(build));
    UpdateSettings s = settings(key_.publicHex());
    s.beforeVerify = [](const fs::path& downloaded) {
        // Opened for reading and writing, because out alone would empty the file. The word
        // overwrites the seven bytes 3 to 9, "bin/sh" and its line feed, so the length stays the
        // same and only the signature can notice. The stream closes at the end of the callback,
        // which writes the bytes out before verification starts.
        std::fstream file(downloaded, std::ios::binary | std::ios::in | std::ios::out);
        file.seekp(3);
        file << "changed";
    };
    SelfUpdater updater(std::move(s), tasks_);
    const UpdateApplyResult result = updater.applyAppUpdate();
    EXPECT_EQ(result.Message.rfind("Обновление не прошло проверку подписи", 0), 0u) << result.Message;
    expectNothingReplaced(result);
    EXPECT_FALSE(exited_);
}

TEST_F(SelfUpdateTest, NoUpdateWhenTheReleaseIsNotNewer)
{
    server_ = std::make_unique<test::FakeMakerServer>(certs_);
    server_->get("/api/version", [](const httplib::Request&, httplib::Response& r) {
        // An address is offered although the version equals the installed one, so it is the
        // comparison that stops the update and not a missing address.
        r.set_content(R"({"version":"5.0.0","download_url":"https://127.0.0.1/x"})", "application/json");
    });
    server_->start();
    SelfUpdater updater(settings(key_.publicHex()), tasks_);
    const UpdateApplyResult result = updater.applyAppUpdate();
    EXPECT_EQ(result.Message, "Установлена актуальная версия 5.0.0.");
    expectNothingReplaced(result);
    // The release check is the only request the server gets.
    EXPECT_EQ(server_->requests().size(), 1u);
}

} // namespace
} // namespace orv
