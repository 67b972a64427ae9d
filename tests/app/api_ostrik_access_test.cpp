// The assistant's access, file and diff routes through the dispatcher: end to
// end against pyftpdlib and sshd with the assistant service and the site faked
// on loopback, and the routes' own rules on a sandboxed store.
#include "app/package_state.h"
#include "assistant/store.h"
#include "assistant/store_files.h"
#include "core/file_read.h"
#include "tests/app/request.h"
#include "tests/support/ftp_peers.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/service_fakes.h"
#include "tests/support/site_server.h"
#include "tests/support/ssh_peers.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv {

using namespace assistant;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr std::string_view kChat = "/api/ostrik/chat";
// The page sends this text in place of a password it was not shown. A save or a test reads it as
// "use the stored one", and it must not be stored itself.
constexpr std::string_view kMask = "********";

// Creates missing parent folders and replaces the old content. The temporary stream is closed when
// the statement ends, so a server that reads the file next sees all of it.
void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// Returns the text as a JSON string with its quotes and escapes, ready to be joined into a raw
// body. Keys with line breaks and passwords with quotes would otherwise break the request.
std::string jsonText(std::string_view text)
{
    return json::Value(std::string(text)).dump();
}

// Lists the backups an apply left directly in the folder, known by the prefix of their names.
// Subfolders are not entered, and the order is whatever the file system gives.
std::vector<std::string> backupsIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".wrenlet_")) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// Runs the assistant's routes on a sandboxed store, with the assistant service and the site played
// by local fakes. Requests go through call() or its wrappers, which keep the replies, so a test
// can end by searching them for secrets.
class OstrikAccessRoutes : public ::testing::Test {
protected:
    void SetUp() override
    {
        program_.assistantService.origin = service_.origin();
        site_.route("/", test::SiteReply{.body = "home"});
        // sshd runs each command through the login shell, which may be slow on a
        // loaded machine; the product's limits are tested elsewhere.
        for (RemoteLimits* limits : {&program_.assistantAccess.remote, &program_.assistantApply.remote}) {
            // Tests and reads use one set of limits and the apply another, so both are raised.
            limits->handshake = 120s;
            limits->idle = 120s;
        }
    }

    // Sends one request to an assistant route and keeps the body of the reply, refusals included,
    // for expectNoSecretIn().
    HttpReply call(std::string route, std::string body = {}, std::string method = "POST")
    {
        HttpReply reply = test::callAPI(program_, std::move(method), "/api/ostrik/" + route, {}, std::move(body));
        replies_.push_back(reply.body);
        return reply;
    }

    // For requests that must succeed. A reply with another status is reported with its body, and
    // an empty object is returned, because a plain-text refusal could not be parsed.
    json::Value okJSON(std::string route, std::string body = {})
    {
        const HttpReply reply = call(route, std::move(body));
        EXPECT_EQ(reply.status, 200) << route << ": " << reply.body;
        return reply.status == 200 ? json::Value::parse(reply.body) : json::Value::object();
    }

    // A plain-text refusal: status and text.
    void expectRefusal(std::string route, std::string body, int status, std::string_view text)
    {
        // The expected text is given without its end of line, which the routes add to a refusal.
        const HttpReply reply = call(route, std::move(body));
        EXPECT_EQ(reply.status, status) << route;
        EXPECT_EQ(reply.body, std::string(text) + "\n") << route;
    }

    // Reads the state back through the program's own store, so secrets come back readable and can
    // be compared. The hold is a temporary that ends with the statement and is not kept while the
    // next route runs.
    OstrikAccessState storedAccess()
    {
        Result<OstrikAccessState> state = program_.assistantFiles.hold().loadOstrikAccessState();
        EXPECT_TRUE(state) << state.error().message;
        return state ? *state : OstrikAccessState{};
    }

    // Reads the raw file for byte comparisons. The first value_or covers a failed read and the
    // second a file that does not exist, and both give the same marker.
    std::string fileText(const fs::path& file) const
    {
        return readFileIfExists(file).value_or(std::nullopt).value_or("<missing>");
    }

    void expectNoSecretIn(const std::vector<std::string>& secrets) const
    {
        for (const std::string& secret : secrets) {
            // An empty string is found in any text, so an empty secret would make the search below
            // meaningless.
            ASSERT_FALSE(secret.empty());
            for (const std::string& body : replies_) {
                EXPECT_EQ(body.find(secret), std::string::npos) << "a reply holds a secret";
            }
        }
    }

    // The whole path of a change, from a saved profile to an applied file.
    // `profile` is the JSON of the profile to save; its files live in `root`.
    void runTheWholePath(const std::string& profile, const fs::path& root, bool joinedBackup);

    // The order of these members matters. The sandbox exists before the variables that point into
    // it, and the variables are set before program_ is built. Destruction runs the other way
    // round, so the program is gone before its folder is.
    test::SandboxDir sandbox_;
    test::ScopedEnv config_{"XDG_CONFIG_HOME", sandbox_.path().string()};
    test::ScopedEnv store_{"ORVANTA_SECRET_STORE", std::string("file")};
    test::FakeService service_;
    test::SiteServer site_;
    PackageState program_;
    std::vector<std::string> replies_;
};

// A draft task with fixed times. Its URL is the page requested after an apply, so tests that apply
// a change give it the address of the fake site.
OstrikTask task(std::string id, std::string url)
{
    OstrikTask t;
    t.ID = std::move(id);
    t.CreatedAt = "2024-01-01T00:00:00+03:00";
    t.UpdatedAt = t.CreatedAt;
    t.Status = "draft";
    t.Title = "Заголовок";
    t.URL = std::move(url);
    return t;
}

// A service reply with a proposed change. It names other.php on purpose: the change must still go
// to the file the user selected, whatever path the service writes.
std::string serviceAnswer(std::string_view content)
{
    return R"({"ok":true,"reply":"Вот правка","proposed_diff":{"file_path":"other.php","content":)" +
           jsonText(content) + "}}";
}

// Takes one change through save, test, scan, read, draft, approval and apply, then tries the ways
// an apply must be refused. The service must have two answers queued, the first writing "echo 2"
// and the second "echo 3". The caller says through joinedBackup whether the backup path is
// recorded together with the root folder.
void OstrikAccessRoutes::runTheWholePath(const std::string& profile, const fs::path& root, bool joinedBackup)
{
    OstrikAccessRoutes& t = *this;
    const std::string before = "<?php echo 1;\n";
    writeFile(root / "index.php", before);

    const json::Value saved = t.okJSON("access/save", R"({"active":true,"profile":)" + profile + "}");
    ASSERT_EQ(saved.at("access_profiles").size(), 1u);
    // The id is made by the server when the profile is saved, so the later requests have to take
    // it from this reply.
    const std::string id = saved.at("access_profiles")[0].at("id");
    const std::string idBody = R"({"id":)" + jsonText(id) + "}";

    const json::Value tested = t.okJSON("access/test", idBody);
    EXPECT_EQ(tested.at("test_ok"), true) << tested.at("test_message");
    EXPECT_EQ(tested.at("access_profiles")[0].at("status"), "ok");

    const json::Value scanned = t.okJSON("access/scan", idBody);
    EXPECT_EQ(scanned.at("scan_ok"), true) << scanned.at("scan_message");
    // The root holds just index.php at this point, so one element is counted. A backup left by an
    // apply would change the number.
    EXPECT_EQ(scanned.at("scan_message"), "Структура просканирована: 1 элементов");
    EXPECT_EQ(scanned.at("access_profiles")[0].at("tree")[0].at("path"), "index.php");

    const std::string readBody = R"({"id":)" + jsonText(id) + R"(,"path":"index.php"})";
    const json::Value read = t.okJSON("access/read", readBody);
    ASSERT_EQ(read.at("read_ok"), true) << read.at("read_message");
    EXPECT_EQ(read.at("selected_file").at("content"), before);

    // The task is written straight into the store, since this path is about access and not about
    // creating tasks.
    ASSERT_TRUE(t.program_.assistantFiles.hold().saveOstrikState(OstrikState{{task("ft_1", t.site_.url("/"))}, {}}));
    const std::string message = R"({"task_id":"ft_1","text":"Исправь","include_selected_file":true})";
    const json::Value drafted = t.okJSON("message", message);
    // The first queued answer becomes the draft. Its status must be "draft", because the apply
    // accepts approved changes only.
    ASSERT_FALSE(drafted.at("proposed_diff").is_null());
    EXPECT_EQ(drafted.at("proposed_diff").at("status"), "draft");

    // The refusal is also kept on the stored draft, where the page can find it after a reload.
    t.expectRefusal("apply", R"({"task_id":"ft_1","confirm":true})", 400, "сначала одобри diff");
    EXPECT_EQ(t.storedAccess().ProposedDiff->LastError, "сначала одобри diff");

    const json::Value approved = t.okJSON("diff/approve", R"({"task_id":"ft_1"})");
    EXPECT_EQ(approved.at("diff_message"), "Diff одобрен. Теперь можно применять после подтверждения.");
    EXPECT_EQ(approved.at("proposed_diff").at("status"), "approved");

    // Raw copies of both store files. An apply without confirmation must leave them byte for byte
    // as they were, so unlike the refusal above it does not even record an error.
    const std::string accessBefore = t.fileText(t.program_.assistantFiles.ostrikAccessStorePath());
    const std::string tasksBefore = t.fileText(t.program_.assistantFiles.ostrikStorePath());
    t.expectRefusal("apply", R"({"task_id":"ft_1","confirm":false})", 400, "apply confirmation required");
    EXPECT_EQ(t.fileText(t.program_.assistantFiles.ostrikAccessStorePath()), accessBefore);
    EXPECT_EQ(t.fileText(t.program_.assistantFiles.ostrikStorePath()), tasksBefore);
    EXPECT_EQ(test::readFile(root / "index.php"), before);

    const json::Value applied = t.okJSON("apply", R"({"task_id":"ft_1","confirm":true})");
    ASSERT_EQ(applied.at("apply_ok"), true);
    EXPECT_EQ(test::readFile(root / "index.php"), "<?php echo 2;\n");
    // The record keeps paths without a leading "/"; the message shows the path
    // as the write gave it, joined with the root for FTP.
    const std::string recorded = applied.at("last_apply").at("backup_path");
    // With the root /www and a backup B, the record holds "www/B" and the message shows "/www/B".
    // Without joining, both are just B.
    const std::string backup = joinedBackup ? "/" + recorded : recorded;
    const std::vector<std::string> backups = backupsIn(root);
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(recorded, joinedBackup ? "www/" + backups[0] : backups[0]);
    // The backup holds the bytes from before the write, which is what a manual restore would need.
    EXPECT_EQ(test::readFile(root / backups[0]), before);
    EXPECT_EQ(applied.at("apply_message"),
              "Файл применён. Backup: " + backup + ". Smoke OK: HTTP 200 · " + t.site_.url("/"));
    EXPECT_EQ(applied.at("proposed_diff").at("status"), "applied");
    EXPECT_EQ(applied.at("selected_file").at("summary"), "Локальный preview обновлён после apply.");

    // An applied diff approved again is refused by the hash: the file holds the new text.
    t.okJSON("diff/approve", R"({"task_id":"ft_1"})");
    // The approval itself succeeds, but the draft was made from "echo 1" and the file now holds
    // "echo 2". The apply compares the file with the text the draft was based on and stops.
    t.expectRefusal("apply", R"({"task_id":"ft_1","confirm":true})", 400,
                    "файл изменился после чтения. Сначала перечитай файл и запроси новый diff");

    // A new draft from a fresh read, then one byte changed on the server.
    ASSERT_EQ(t.okJSON("access/read", readBody).at("read_ok"), true);
    // This draft uses the second queued answer. Its "echo 3" must not reach the file, which is
    // changed to "echo 9" before the apply.
    ASSERT_EQ(t.okJSON("message", message).at("proposed_diff").at("status"), "draft");
    t.okJSON("diff/approve", R"({"task_id":"ft_1"})");
    writeFile(root / "index.php", "<?php echo 9;\n");
    t.expectRefusal("apply", R"({"task_id":"ft_1","confirm":true})", 400,
                    "файл изменился после чтения. Сначала перечитай файл и запроси новый diff");
    EXPECT_EQ(test::readFile(root / "index.php"), "<?php echo 9;\n");
    // The count is still one, so the refused applies stopped before making a backup.
    EXPECT_EQ(backupsIn(root).size(), 1u);

    // Deleting the profile takes its draft along, so the last refusal speaks of a missing draft
    // and not of a missing profile.
    t.okJSON("access/delete", idBody);
    t.expectRefusal("apply", R"({"task_id":"ft_1","confirm":true})", 400, "черновик diff не найден");
}

TEST_F(OstrikAccessRoutes, TheWholePathOverFTP)
{
    const fs::path root = sandbox_ / "ftp-site";
    fs::create_directories(root);
    // The server's root is one level above the site, so the profile needs "/www" as its root path
    // and backup paths come out joined with it.
    test::PyFtpServer server(root, sandbox_.path(), {{}, std::chrono::seconds(120)});
    ASSERT_TRUE(server.ready()) << server.log();
    // Two drafts are requested on this path, so two answers are queued. Approving and applying do
    // not ask the service.
    service_.reply("POST", std::string(kChat),
                   {{.body = serviceAnswer("<?php echo 2;\n")}, {.body = serviceAnswer("<?php echo 3;\n")}});

    const std::string profile = R"({"kind":"ftp","host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                                R"(,"username":)" + jsonText(server.user()) + R"(,"secret":)" +
                                jsonText(server.password()) + R"(,"root_path":"/www"})";
    runTheWholePath(profile, root / "www", true);
    expectNoSecretIn({server.password()});
}

// The file is swapped for a link to a file outside the root after the read's
// proof, before its transfer, and left so: neither the read's reply nor the
// stored state holds a byte of the outside file, and the next read is refused
// by its proof.
TEST_F(OstrikAccessRoutes, AFileSwappedForALinkAfterItsProofIsNeverShown)
{
    const fs::path home = sandbox_ / "home";
    const std::string outside = "outside secret 5c1e\n";
    writeFile(home / "outside" / "secret.txt", outside);
    writeFile(home / "site" / "index.php", "<?php echo 1;\n");
    std::mutex mutex;
    int transfers = 0; // guarded by mutex
    // The hook sees the FTP commands on another thread, so the counter is guarded. The first read
    // makes one transfer, which means the second RETR belongs to the second read, after its proof
    // has passed. The file is swapped at that moment.
    test::FtpCommandHook hook(sandbox_ / "hook.sock", [&](const std::string& line) {
        std::lock_guard lock(mutex);
        if (line.starts_with("RETR ") && ++transfers == 2) {
            fs::rename(home / "site" / "index.php", home / "site" / "index.old");
            fs::create_symlink("../outside/secret.txt", home / "site" / "index.php");
        }
        return true;
    });
    test::PyFtpServer::Options options{{}, std::chrono::seconds(120)};
    options.hook = hook.socket();
    test::PyFtpServer server(home, sandbox_.path(), options);
    ASSERT_TRUE(server.ready()) << server.log();
    const json::Value saved =
        okJSON("access/save", R"({"profile":{"kind":"ftp","host":"127.0.0.1","port":)" + std::to_string(server.port()) +
                                  R"(,"username":)" + jsonText(server.user()) + R"(,"secret":)" +
                                  jsonText(server.password()) + R"(,"root_path":"/site"}})");
    const std::string id = saved.at("access_profiles")[0].at("id");
    const std::string readBody = R"({"id":)" + jsonText(id) + R"(,"path":"index.php"})";
    // A normal read first. It shows that the profile works and leaves a preview of the real file,
    // which the checks at the end allow for.
    ASSERT_EQ(okJSON("access/read", readBody).at("read_ok"), true);

    const std::string link = "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, поэтому "
                             "файл не читается и не записывается: index.php";
    // Both passes must give the same message although they fail at different points: the first
    // after the transfer had begun, the second at the proof.
    for (int read = 0; read < 2; ++read) {
        const json::Value refused = okJSON("access/read", readBody);
        EXPECT_EQ(refused.at("read_ok"), false);
        EXPECT_EQ(refused.at("read_message"), link);
    }
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(transfers, 2); // the second refusal came from the proof, before any transfer
    }
    expectNoSecretIn({"5c1e"});
    EXPECT_EQ(fileText(program_.assistantFiles.ostrikAccessStorePath()).find("5c1e"), std::string::npos);
    const OstrikAccessState access = storedAccess();
    // The preview may be gone or may still show the first read. Any other content would have come
    // from outside the root.
    if (access.SelectedFile) {
        EXPECT_EQ(access.SelectedFile->Content, "<?php echo 1;\n");
    }
    EXPECT_EQ(test::readFile(home / "outside" / "secret.txt"), outside);
}

TEST_F(OstrikAccessRoutes, TheWholePathOverSSH)
{
    fs::create_directories(sandbox_ / "sshd");
    test::SshdServer sshd(sandbox_ / "sshd");
    ASSERT_TRUE(sshd.ready()) << sshd.log();
    // The known-hosts variables point into the sandbox, one at a file with this server's key and
    // the other at a file that does not exist. The result then does not depend on the SSH files of
    // the user or the machine.
    test::ScopedEnv known("ORVANTA_SSH_KNOWN_HOSTS", (sandbox_ / "known_hosts").string());
    test::ScopedEnv global("ORVANTA_SSH_GLOBAL_KNOWN_HOSTS", (sandbox_ / "no_global").string());
    test::writeKnownHosts(sandbox_ / "known_hosts", {test::knownHostsLine(sshd.port(), sshd.hostPublicKey())});
    service_.reply("POST", std::string(kChat),
                   {{.body = serviceAnswer("<?php echo 2;\n")}, {.body = serviceAnswer("<?php echo 3;\n")}});

    const fs::path root = sandbox_ / "ssh-site";
    fs::create_directories(root);
    // Logs in with an encrypted private key and its passphrase, so this path also covers storing
    // and using those two secrets.
    const std::string profile = R"({"kind":"ssh","host":"127.0.0.1","port":)" + std::to_string(sshd.port()) +
                                R"(,"username":)" + jsonText(sshd.user()) + R"(,"auth_mode":"key","private_key":)" +
                                jsonText(sshd.encryptedKey()) + R"(,"passphrase":)" + jsonText(sshd.passphrase()) +
                                R"(,"root_path":)" + jsonText(root.string()) + "}";
    // Over SSH the backup is recorded by its bare name, relative to the root, hence false.
    runTheWholePath(profile, root, false);
    // The key's own lines, not its armour, are what must never leave.
    std::vector<std::string> secrets = {sshd.passphrase()};
    // The key is searched for line by line, because a reply that escaped its line breaks would not
    // contain the key as one piece.
    std::istringstream lines(sshd.encryptedKey());
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && !line.starts_with("-----")) {
            secrets.push_back(line);
        }
    }
    expectNoSecretIn(secrets);
}

// Adds a running FTP server, a saved profile without a root path, a task "ft_1" and one service
// answer. A test then only has to write its file and call the routes.
class OstrikFTPRoutes : public OstrikAccessRoutes {
protected:
    void SetUp() override
    {
        // The base set-up comes first because it points the program at the fake service and raises
        // the time limits used by the save and the requests below.
        OstrikAccessRoutes::SetUp();
        root_ = sandbox_ / "ftp-site";
        fs::create_directories(root_);
        server_ = std::make_unique<test::PyFtpServer>(root_, sandbox_.path(),
                                                      test::PyFtpServer::Options{{}, std::chrono::seconds(120)});
        ASSERT_TRUE(server_->ready()) << server_->log();
        service_.reply("POST", std::string(kChat), {{.body = serviceAnswer("<?php echo 2;\n")}});
        const json::Value saved =
            okJSON("access/save", R"({"profile":{"kind":"ftp","host":"127.0.0.1","port":)" +
                                      std::to_string(server_->port()) + R"(,"username":)" + jsonText(server_->user()) +
                                      R"(,"secret":)" + jsonText(server_->password()) + "}}");
        // Stops here if the save failed, before the first element of an empty list is read for the
        // id.
        ASSERT_EQ(saved.at("access_profiles").size(), 1u);
        id_ = saved.at("access_profiles")[0].at("id");
        ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikState(OstrikState{{task("ft_1", site_.url("/"))}, {}}));
    }

    // Body of a read request for the saved profile. The path is relative to the server's root,
    // because the profile has none of its own.
    std::string readBody(std::string_view path) const
    {
        return R"({"id":)" + jsonText(id_) + R"(,"path":)" + jsonText(path) + "}";
    }

    fs::path root_;
    std::unique_ptr<test::PyFtpServer> server_;
    std::string id_;
};

TEST_F(OstrikFTPRoutes, AFileNotInUTF8IsNeverDiffedNorApplied)
{
    // These bytes cannot be UTF-8: 0xcf opens a two-byte sequence, but the 0xf0 after it is not a
    // continuation byte. The file reads as text in another encoding and must be shown with that
    // mark.
    const std::string cp1251 = "\xcf\xf0\xe8\xe2\xe5\xf2, \xec\xe8\xf0\n";
    writeFile(root_ / "old.txt", cp1251);
    const json::Value read = okJSON("access/read", readBody("old.txt"));
    EXPECT_EQ(read.at("read_ok"), true);
    EXPECT_EQ(read.at("selected_file").at("not_utf8"), true);

    // The service does propose a change here, yet no draft is made. Writing UTF-8 text over a file
    // in another encoding would damage its remaining content.
    const json::Value answered = okJSON("message", R"({"task_id":"ft_1","text":"x","include_selected_file":true})");
    EXPECT_TRUE(answered.at("proposed_diff").is_null());
    expectRefusal("diff/approve", R"({"task_id":"ft_1"})", 400, "черновик diff не найден");
    expectRefusal("apply", R"({"task_id":"ft_1","confirm":true})", 400, "черновик diff не найден");
    EXPECT_EQ(test::readFile(root_ / "old.txt"), cp1251);
    EXPECT_TRUE(backupsIn(root_).empty());
}

TEST_F(OstrikFTPRoutes, AFailedFinalSaveNamesTheWrittenFileAndItsBackup)
{
    writeFile(root_ / "index.php", "<?php echo 1;\n");
    ASSERT_EQ(okJSON("access/read", readBody("index.php")).at("read_ok"), true);
    okJSON("message", R"({"task_id":"ft_1","text":"x","include_selected_file":true})");
    okJSON("diff/approve", R"({"task_id":"ft_1"})");
    // Replaces the save that follows the write, so the failure comes when the file on the server
    // has already changed. The reply must then say what was written and where the backup is, or
    // the user would take the change for not made.
    program_.assistantApply.saveAccess = [](OstrikAccessState&) -> Status { return Error{"no space left"}; };

    const HttpReply reply = call("apply", R"({"task_id":"ft_1","confirm":true})");
    EXPECT_EQ(reply.status, 400);
    const std::vector<std::string> backups = backupsIn(root_);
    ASSERT_EQ(backups.size(), 1u);
    const std::string text =
        "файл записан, backup: " + backups[0] + ", но сохранить состояние не удалось: no space left";
    EXPECT_EQ(reply.body, text + "\n");
    EXPECT_EQ(test::readFile(root_ / "index.php"), "<?php echo 2;\n");
    const OstrikAccessState access = storedAccess();
    // The "applied" status was part of the save that failed, so the draft still reads "approved".
    // The error text is stored all the same.
    EXPECT_EQ(access.ProposedDiff->Status, "approved");
    EXPECT_EQ(access.ProposedDiff->LastError, text);
}

TEST_F(OstrikFTPRoutes, TestScanAndReadRecordOnTheStoredProfile)
{
    writeFile(root_ / "a.txt", "a\n");
    // The stored settings are tested, not the body's.
    const json::Value stored =
        okJSON("access/test", R"({"id":)" + jsonText(id_) +
                                  R"(,"profile":{"kind":"ftp","host":"127.0.0.1","port":1,"username":"x"}})");
    // The body carries port 1 and another user, so a test that used them could not succeed.
    EXPECT_EQ(stored.at("test_ok"), true) << stored.at("test_message");
    EXPECT_EQ(stored.at("test_message"), "FTP вход подтверждён, найдено элементов: 1");
    OstrikAccessState access = storedAccess();
    EXPECT_EQ(access.Profiles[0].Status, "ok");
    EXPECT_FALSE(access.Profiles[0].LastTestAt.empty());

    // An unsaved profile lends the stored password for a mask only without an id,
    // and records nothing either way.
    const std::string unsaved = R"({"profile":{"id":)" + jsonText(id_ + "x") +
                                R"(,"kind":"ftp","host":"127.0.0.1","port":)" + std::to_string(server_->port()) +
                                R"(,"username":)" + jsonText(server_->user()) + R"(,"secret":"********"}})";
    // The profile's id has an "x" added and matches nothing in the store, so the mask has no
    // password to stand for. The answer is the same as for a form left empty.
    const json::Value masked = okJSON("access/test", unsaved);
    EXPECT_EQ(masked.at("test_ok"), false);
    EXPECT_EQ(masked.at("test_message"), "укажи FTP пароль");
    EXPECT_EQ(storedAccess().Profiles, access.Profiles) << "an unsaved profile records nothing";
    // Here the id inside the profile is a stored one and the address is the same, so the mask is
    // replaced by the stored password and the login succeeds.
    const std::string lent = R"({"profile":{"id":)" + jsonText(id_) + R"(,"kind":"ftp","host":"127.0.0.1","port":)" +
                             std::to_string(server_->port()) + R"(,"username":)" + jsonText(server_->user()) +
                             R"(,"secret":"********"}})";
    EXPECT_EQ(okJSON("access/test", lent).at("test_ok"), true);

    const json::Value scanned = okJSON("access/scan", R"({"id":)" + jsonText(id_) + R"(,"max_depth":1})");
    EXPECT_EQ(scanned.at("scan_ok"), true);
    ASSERT_EQ(storedAccess().Profiles[0].Tree.size(), 1u);

    const json::Value missing = okJSON("access/read", readBody("nothing.txt"));
    EXPECT_EQ(missing.at("read_ok"), false);
    // A file its folder's listing does not show is never asked for.
    EXPECT_EQ(missing.at("read_message"),
              "по FTP не удалось подтвердить путь к файлу: в списке его папки нет элемента: nothing.txt");
    // A failed read marks the stored profile the way a failed test does, with the message the page
    // was given.
    access = storedAccess();
    EXPECT_EQ(access.Profiles[0].Status, "error");
    EXPECT_EQ(access.Profiles[0].LastTestMessage, missing.at("read_message"));

    // A refused login empties the tree.
    OstrikAccessState wrong = storedAccess();
    // A random wrong password goes straight into the store, so the scan reaches the server and is
    // turned down there. It is searched for in the replies as well.
    wrong.Profiles[0].Secret = "wrong-" + test::randomSecret(6);
    ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(wrong));
    const json::Value refused = okJSON("access/scan", R"({"id":)" + jsonText(id_) + "}");
    EXPECT_EQ(refused.at("scan_ok"), false);
    // FTP servers answer 530 when a login is refused. The text after the code is the server's own
    // and is not compared.
    EXPECT_TRUE(refused.at("scan_message").get<std::string>().starts_with("530 ")) << refused.at("scan_message");
    access = storedAccess();
    EXPECT_EQ(access.Profiles[0].Status, "error");
    // The tree from the earlier scan must not stay beside an error, where it would look like the
    // present content of the site.
    EXPECT_TRUE(access.Profiles[0].Tree.empty());
    expectNoSecretIn({server_->password(), wrong.Profiles[0].Secret});
}

TEST_F(OstrikFTPRoutes, ATreeSizeIsRefreshedByEachReadAndApply)
{
    const std::string source = "<?php echo 1; // a longer first version of the file\n";
    writeFile(root_ / "index.php", source);
    ASSERT_EQ(okJSON("access/scan", R"({"id":)" + jsonText(id_) + "}").at("scan_ok"), true);
    // The scan records 52 bytes for this first version. The size matters later, because a read
    // compares what it received with what it expected.
    ASSERT_EQ(storedAccess().Profiles[0].Tree.at(0).Size, static_cast<std::int64_t>(source.size()));

    // Shortened on the server since the scan: the read is whole all the same.
    writeFile(root_ / "index.php", "<?php echo 0;\n");
    // The file now has 14 bytes while the tree still says 52. Trusting the old size would mark the
    // preview as cut, and a cut preview cannot be drafted from.
    json::Value read = okJSON("access/read", readBody("index.php"));
    ASSERT_EQ(read.at("read_ok"), true) << read.at("read_message");
    EXPECT_TRUE(read.at("selected_file").value("truncated", false) == false) << read.at("selected_file").dump();
    EXPECT_EQ(storedAccess().Profiles[0].Tree.at(0).Size, 14);

    okJSON("message", R"({"task_id":"ft_1","text":"x","include_selected_file":true})");
    okJSON("diff/approve", R"({"task_id":"ft_1"})");
    // Queues the answer for the draft at the end of the test. The apply that follows does not ask
    // the service.
    service_.reply("POST", std::string(kChat), {{.body = serviceAnswer("<?php\n")}});
    ASSERT_EQ(okJSON("apply", R"({"task_id":"ft_1","confirm":true})").at("apply_ok"), true);
    EXPECT_EQ(test::readFile(root_ / "index.php"), "<?php echo 2;\n");
    // The new text "<?php echo 2;" with its newline is 14 bytes long, and the tree must show the
    // size of what was written.
    EXPECT_EQ(storedAccess().Profiles[0].Tree.at(0).Size, 14);

    // The next change of the same file is drafted from a whole preview.
    writeFile(root_ / "index.php", "<?php\n");
    read = okJSON("access/read", readBody("index.php"));
    EXPECT_TRUE(read.at("selected_file").value("truncated", false) == false);
    // Five characters and a newline make 6 bytes, taken from this read and not from the apply
    // before it.
    EXPECT_EQ(storedAccess().Profiles[0].Tree.at(0).Size, 6);
    const json::Value drafted = okJSON("message", R"({"task_id":"ft_1","text":"x","include_selected_file":true})");
    EXPECT_FALSE(drafted.at("proposed_diff").is_null()) << drafted.dump();
}

TEST_F(OstrikFTPRoutes, AnApplyKeepsTheFilesLineEndings)
{
    // A pure style is carried over to the new text, which the service returns with LF. A file of
    // mixed endings has no single style to keep, so it is written with LF and the approval has to
    // say so.
    const struct {
        const char* name;
        std::string before;
        std::string after;
        const char* style; // as kept in the access file; "" for none
        bool note;         // the approval says the endings become LF
    } cases[] = {
        {"CR LF", "<?php\r\necho 1;\r\n?>\r\n", "<?php\r\necho 2;\r\n?>\r\n", "crlf", false},
        {"LF", "<?php\necho 1;\n?>\n", "<?php\necho 2;\n?>\n", "", false},
        {"mixed", "<?php\r\necho 1;\n?>\r\n", "<?php\necho 2;\n?>\n", "mixed", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The answer has LF endings in all three cases, so a CR LF in the written file can come
        // only from the apply.
        service_.reply("POST", std::string(kChat), {{.body = serviceAnswer("<?php\necho 2;\n?>\n")}});
        writeFile(root_ / "index.php", c.before);
        const json::Value read = okJSON("access/read", readBody("index.php"));
        ASSERT_EQ(read.at("read_ok"), true);
        // LF is the plain case and is left out of the reply, so a missing field reads as an empty
        // style.
        EXPECT_EQ(read.at("selected_file").value("line_endings", std::string()), c.style);
        EXPECT_EQ(storedAccess().SelectedFile->LineEndings, c.style);
        okJSON("message", R"({"task_id":"ft_1","text":"x","include_selected_file":true})");
        // The style stays on this side.
        EXPECT_EQ(service_.requests().back().body.find("line_endings"), std::string::npos);
        const json::Value approved = okJSON("diff/approve", R"({"task_id":"ft_1"})");
        // Checks both directions: the note is there for mixed endings and absent for the other
        // two.
        EXPECT_EQ(approved.at("diff_message").get<std::string>().find("переводы строк будут приведены к LF") !=
                      std::string::npos,
                  c.note)
            << approved.at("diff_message");
        ASSERT_EQ(okJSON("apply", R"({"task_id":"ft_1","confirm":true})").at("apply_ok"), true);
        EXPECT_EQ(test::readFile(root_ / "index.php"), c.after);
        // Removes the backup of this pass, so the next case again starts with index.php alone in
        // the folder.
        for (const std::string& backup : backupsIn(root_)) {
            fs::remove(root_ / backup);
        }
    }

    // A preview stored before the style was kept takes it from the apply's read.
    service_.reply("POST", std::string(kChat), {{.body = serviceAnswer("<?php\necho 3;\n?>\n")}});
    writeFile(root_ / "index.php", "<?php\r\necho 1;\r\n?>\r\n");
    ASSERT_EQ(okJSON("access/read", readBody("index.php")).at("read_ok"), true);
    okJSON("message", R"({"task_id":"ft_1","text":"x","include_selected_file":true})");
    okJSON("diff/approve", R"({"task_id":"ft_1"})");
    // Clears the style on the stored preview, as in a state saved without it. An empty style is
    // not written at all, which the search in the file confirms.
    OstrikAccessState older = storedAccess();
    older.SelectedFile->LineEndings.clear();
    ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(older));
    EXPECT_EQ(fileText(program_.assistantFiles.ostrikAccessStorePath()).find("line_endings"), std::string::npos);
    ASSERT_EQ(okJSON("apply", R"({"task_id":"ft_1","confirm":true})").at("apply_ok"), true);
    // The answer came with LF and the stored preview had no style, so the CR LF shows that the
    // apply looked at the file it was about to replace.
    EXPECT_EQ(test::readFile(root_ / "index.php"), "<?php\r\necho 3;\r\n?>\r\n");
}

// A file with another name: the page gets the risk in the diff it shows for
// approval and again in the apply's answer; the service never hears of it.
TEST_F(OstrikFTPRoutes, AHardLinkedFileIsNamedInTheDiffAndTheApply)
{
    const std::string risk = "у файла есть другие имена (жёстких ссылок: 2): apply заменит файл только под этим "
                             "именем, под остальными останется старый текст";
    service_.reply("POST", std::string(kChat), {{.body = serviceAnswer("<?php echo 2;\n")}});
    writeFile(root_ / "index.php", "<?php echo 1;\n");
    // The second name brings the link count to 2, the number that the read reports and the warning
    // repeats.
    fs::create_hard_link(root_ / "index.php", root_ / "index-copy.php");
    const json::Value read = okJSON("access/read", readBody("index.php"));
    ASSERT_EQ(read.at("read_ok"), true);
    EXPECT_EQ(read.at("selected_file").at("hard_links"), 2);
    const json::Value drafted = okJSON("message", R"({"task_id":"ft_1","text":"x","include_selected_file":true})");
    EXPECT_EQ(service_.requests().back().body.find("hard_links"), std::string::npos);
    EXPECT_EQ(drafted.at("proposed_diff").at("risks")[0], risk);
    okJSON("diff/approve", R"({"task_id":"ft_1"})");
    const json::Value applied = okJSON("apply", R"({"task_id":"ft_1","confirm":true})");
    ASSERT_EQ(applied.at("apply_ok"), true);
    EXPECT_TRUE(applied.at("apply_message").get<std::string>().ends_with(" Внимание: " + risk + "."))
        << applied.at("apply_message");
    // The write puts a new file under this one name. The other name still leads to the old file
    // and its text, which is what the warning announces.
    EXPECT_EQ(test::readFile(root_ / "index.php"), "<?php echo 2;\n");
    EXPECT_EQ(test::readFile(root_ / "index-copy.php"), "<?php echo 1;\n");
}

TEST_F(OstrikFTPRoutes, AStoredPasswordGoesOnlyToItsOwnAddress)
{
    // A peer that would accept any password. If the stored one were lent to a changed address, it
    // would show up among the commands received here.
    test::FakeFtpPeer collector("220 welcome\r\n", {{"331 password please\r\n"}, {"230 in\r\n"}});
    // Builds the form of a profile with a mask for its password. Port and user are the parts that
    // vary, everything else matches the stored profile.
    const auto unsaved = [&](int port, const std::string& user) {
        return R"({"profile":{"id":)" + jsonText(id_) + R"(,"kind":"ftp","host":"127.0.0.1","port":)" +
               std::to_string(port) + R"(,"username":)" + jsonText(user) + R"(,"secret":"********"}})";
    };
    const OstrikAccessState before = storedAccess();
    // The first body changes the port, the second the user. Either one makes it a different
    // address, so the password must be typed again.
    for (const std::string& body : {unsaved(collector.port(), server_->user()), unsaved(server_->port(), "other")}) {
        const json::Value refused = okJSON("access/test", body);
        EXPECT_EQ(refused.at("test_ok"), false);
        EXPECT_EQ(refused.at("test_message"), "введите пароль для нового адреса");
    }
    // Gives a connection that is still on its way time to arrive. Checking at once could miss it.
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(collector.commands().empty()) << "the password went to another address";
    EXPECT_EQ(storedAccess().Profiles, before.Profiles);

    // The same address borrows it.
    EXPECT_EQ(okJSON("access/test", unsaved(server_->port(), server_->user())).at("test_ok"), true);
    expectNoSecretIn({server_->password()});
}

TEST_F(OstrikAccessRoutes, AScanCutByItsTimeKeepsWhatItGatheredAndSaysSo)
{
    using Step = test::FakeFtpPeer::Step;
    // One line of a long-format directory listing, where the first letter tells a folder ("d")
    // from a file ("-").
    const auto entry = [](char type, const std::string& name) {
        return std::string(1, type) + "rw-r--r--   1 web  web  1 Jan  1 00:00 " + name + "\r\n";
    };
    // The listing of the subfolder is padded with 3000 spaces and sent slowly. The peer keeps
    // sending, so an idle limit would not end the scan and only the limit on its total time can.
    Step trickled("150 listing\r\n", Step::Data::send, entry('-', "inner.txt") + std::string(3000, ' '),
                  "226 done\r\n");
    trickled.pace = 20ms;
    // The answers are used in order: user, password, binary mode, data port and listing of the
    // root, then the change into "sub" with a data port and listing of its own.
    test::FakeFtpPeer peer("220 welcome\r\n", {{"331 password please\r\n"},
                                               {"230 in\r\n"},
                                               {"200 binary\r\n"},
                                               {"227 ok (127,0,0,1,{DATA})\r\n"},
                                               {"150 listing\r\n", Step::Data::send,
                                                entry('d', "sub") + entry('-', "a.txt"), "226 done\r\n"},
                                               {"250 folder changed\r\n"},
                                               {"227 ok (127,0,0,1,{DATA})\r\n"},
                                               trickled});
    program_.assistantAccess.remote.scanTotal = 1s;
    const json::Value saved =
        okJSON("access/save", R"({"profile":{"kind":"ftp","host":"127.0.0.1","port":)" + std::to_string(peer.port()) +
                                  R"(,"username":"u","secret":"p"}})");
    const std::string id = saved.at("access_profiles")[0].at("id");
    const auto begin = std::chrono::steady_clock::now();
    const json::Value scanned = okJSON("access/scan", R"({"id":)" + jsonText(id) + "}");
    // The limit is one second. The margin up to five allows for a busy machine and still rules out
    // waiting for the whole slow listing.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    EXPECT_EQ(scanned.at("scan_ok"), true);
    EXPECT_EQ(scanned.at("scan_message"), "Структура просканирована: 2 элементов — скан остановлен по лимиту времени, "
                                          "показана только часть структуры");
    // Both entries of the root are kept at depth 1. The name inner.txt is absent because its
    // listing was cut before it was complete.
    EXPECT_EQ(storedAccess().Profiles[0].Tree, (std::vector<OstrikFileEntry>{{"sub", "dir", 1}, {"a.txt", "file", 1}}));

    // The next operation runs as usual.
    const json::Value tested = okJSON("access/test", R"({"id":)" + jsonText(id) + "}");
    EXPECT_EQ(tested.at("test_ok"), true) << tested.at("test_message");
}

// The limits the routes and the apply run under when nothing is injected: a
// peer that trickles must not hold a test, a read or a scan for ever.
TEST(OstrikRemoteDefaults, EveryRemoteOperationHasATotalLimit)
{
    // Built without the fixture, which raises some of these limits, so these are the values a real
    // run starts with.
    const PackageState program;
    EXPECT_EQ(program.assistantAccess.remote.total, 120s);
    EXPECT_EQ(program.assistantAccess.remote.scanTotal, 600s);
    EXPECT_EQ(program.assistantAccess.remote.idle, 30s);
    EXPECT_EQ(program.assistantApply.remote.total, 120s);
}

// ---------------------------------------------------------------------------
// The routes' own rules, with no remote work

OstrikAccessProfile storedProfile(std::string id)
{
    OstrikAccessProfile p;
    p.ID = std::move(id);
    p.CreatedAt = "2024-01-01T00:00:00+03:00";
    p.UpdatedAt = p.CreatedAt;
    p.Kind = "sftp";
    p.Host = "ssh.site.example";
    p.Username = "deploy";
    p.Secret = "stored-password-" + p.ID;
    p.PrivateKey = "stored-key-" + p.ID;
    p.Passphrase = "stored-phrase-" + p.ID;
    p.Status = "ok";
    p.LastTestMessage = "fine";
    p.LastScanAt = "2024-02-02T00:00:00+03:00";
    p.Tree = {{"index.php", "file", 10}};
    return p;
}

// The middle profile is the active one and owns the selected file, the draft and the last apply,
// so tests can see which records go when the active profile changes. The selected file has a
// binary extension and is therefore read without a connection, which the example host could not
// give.
OstrikAccessState threeProfiles()
{
    OstrikAccessState state;
    state.Profiles = {storedProfile("oa_1"), storedProfile("oa_2"), storedProfile("oa_3")};
    state.ActiveID = "oa_2";
    OstrikFilePreview file;
    file.ProfileID = "oa_2";
    file.Path = "logo.png";
    file.Type = "file";
    file.ReadAt = "2024-05-06T07:08:09+03:00";
    file.Binary = true;
    file.Summary = "s";
    state.SelectedFile = file;
    OstrikProposedDiff diff;
    diff.ID = "od_1";
    diff.ProfileID = "oa_2";
    diff.FilePath = "logo.png";
    diff.Status = "draft";
    diff.ProposedContent = "x";
    state.ProposedDiff = diff;
    OstrikApplyResult apply;
    apply.DiffID = "od_0";
    apply.ProfileID = "oa_2";
    apply.FilePath = "logo.png";
    state.LastApply = apply;
    return state;
}

TEST_F(OstrikAccessRoutes, SaveKeepsWhatThePageDoesNotSendBack)
{
    OstrikAccessState state = threeProfiles();
    ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(state));
    // Three ways of not sending a secret: the mask for the password, an empty private key and no
    // passphrase at all. The stored value must survive each of them. The creation time in the body
    // is to be ignored.
    const std::string body = R"({"profile":{"id":"oa_2","kind":"sftp","host":"new.site.example","username":"deploy",)"
                             R"("secret":"********","private_key":"","created_at":"1999-01-01T00:00:00Z",)"
                             R"("status":"ok"}})";
    const json::Value saved = okJSON("access/save", body);
    EXPECT_FALSE(saved.at("access_profiles")[1].contains("secret"));
    EXPECT_EQ(saved.at("access_profiles")[1].at("secret_configured"), true);

    const OstrikAccessState after = storedAccess();
    const OstrikAccessProfile& p = after.Profiles[1];
    EXPECT_EQ(p.Host, "new.site.example");
    EXPECT_EQ(p.Secret, "stored-password-oa_2");
    EXPECT_EQ(p.PrivateKey, "stored-key-oa_2");
    EXPECT_EQ(p.Passphrase, "stored-phrase-oa_2");
    // The tree and the scan time are not in the request, so they have to be carried over from the
    // stored profile.
    EXPECT_EQ(p.Tree, state.Profiles[1].Tree);
    EXPECT_EQ(p.LastScanAt, "2024-02-02T00:00:00+03:00");
    EXPECT_EQ(p.CreatedAt, "2024-01-01T00:00:00+03:00");
    EXPECT_NE(p.UpdatedAt, "2024-01-01T00:00:00+03:00");
    EXPECT_EQ(p.Status, "ok") << "what the request carries";
    EXPECT_EQ(p.LastTestMessage, "") << "the request carried none";
    EXPECT_EQ(after.ActiveID, "oa_2");
    // Saving the active profile, even with a new host, leaves the selected file, the draft and the
    // last apply in place.
    EXPECT_TRUE(after.SelectedFile && after.ProposedDiff && after.LastApply);

    // A new profile, not active: first in the list, the active one stays; the
    // mask is no password.
    const json::Value added = okJSON(
        "access/save", R"({"active":false,"profile":{"kind":"ftp","host":"h","username":"u","secret":"********"}})");
    const OstrikAccessState withNew = storedAccess();
    ASSERT_EQ(withNew.Profiles.size(), 4u);
    // A profile sent without an id gets one made for it.
    EXPECT_TRUE(withNew.Profiles[0].ID.starts_with("oa_"));
    // There is no stored password behind the mask of a new profile, so it is saved with none and
    // the reply does not call it configured.
    EXPECT_EQ(withNew.Profiles[0].Secret, "");
    EXPECT_EQ(added.at("access_profiles")[0].contains("secret_configured"), false);
    EXPECT_EQ(withNew.ActiveID, "oa_2");
    EXPECT_EQ(fileText(program_.assistantFiles.ostrikAccessStorePath()).find(kMask), std::string::npos);
    expectNoSecretIn({"stored-password-oa_2", "stored-key-oa_2", "stored-phrase-oa_2"});
}

TEST_F(OstrikAccessRoutes, SaveChecksAndTheFirstProfileBecomesActive)
{
    // For WordPress a host is not enough and the site's URL is required. For FTP the host may be
    // taken from the URL. A user name is needed in both.
    const struct {
        const char* profile;
        int status;
    } cases[] = {
        {R"({"kind":"ftp","host":"h"})", 400},
        {R"({"kind":"ftp","username":"u"})", 400},
        {R"({"kind":"wordpress","host":"h","username":"u"})", 400},
        {R"({"kind":"wordpress","site_url":"https://wp.example","username":"u"})", 200},
        {R"({"kind":"ftp","site_url":"ftp://ftp.example/www","username":"u"})", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        const HttpReply reply = call("access/save", std::string(R"({"profile":)") + c.profile + "}");
        EXPECT_EQ(reply.status, c.status);
        if (c.status == 400) {
            EXPECT_EQ(reply.body, "access host/url and username required\n");
        }
    }
    const OstrikAccessState state = storedAccess();
    // Three of the five were refused and left nothing behind. New profiles go to the front, so
    // index 0 is the FTP one saved last.
    ASSERT_EQ(state.Profiles.size(), 2u);
    // The URL was split on saving: its host became the host and its path became the root folder.
    EXPECT_EQ(state.Profiles[0].Host, "ftp.example");
    EXPECT_EQ(state.Profiles[0].RootPath, "/www");
    EXPECT_EQ(state.ActiveID, state.Profiles[1].ID) << "the first profile saved became active";
}

TEST_F(OstrikAccessRoutes, ActiveDeleteReadAndTheDiffRoutes)
{
    OstrikAccessState state = threeProfiles();
    ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(state));

    // Choosing the profile that is already active is no change, so its records are not dropped.
    okJSON("access/active", R"({"id":"oa_2"})");
    OstrikAccessState now = storedAccess();
    EXPECT_TRUE(now.SelectedFile && now.ProposedDiff && now.LastApply) << "the active one's records stay";
    expectRefusal("access/active", R"({"id":" "})", 400, "access profile not found");
    expectRefusal("access/active", R"({"id":"oa_9"})", 400, "access profile not found");
    // A body that cannot be parsed counts as one without an id and gets the same answer.
    expectRefusal("access/active", "{broken", 400, "access profile not found");

    // Reading the same file keeps the diff, another file drops it. A binary
    // extension is answered without connecting.
    const json::Value same = okJSON("access/read", R"({"id":"oa_2","path":"logo.png"})");
    // The example host cannot be reached, so this answer also shows that no connection was tried.
    EXPECT_EQ(same.at("read_message"), "Похоже на бинарный файл. Preview скрыт.");
    EXPECT_FALSE(same.at("proposed_diff").is_null());
    const json::Value other = okJSON("access/read", R"({"id":"oa_2","path":"img/other.png"})");
    EXPECT_TRUE(other.at("proposed_diff").is_null());
    // The last apply is a record of something done and stays when the selected file changes.
    EXPECT_FALSE(other.at("last_apply").is_null());
    EXPECT_EQ(other.at("selected_file").at("path"), "img/other.png");
    expectRefusal("access/read", R"({"id":"oa_9","path":"a.txt"})", 404, "access profile not found");
    // The id is compared as sent, and a trailing space makes it unknown.
    expectRefusal("access/scan", R"({"id":"oa_2 "})", 404, "access profile not found");

    // Puts the full state back, since the reads above dropped the draft and the next step has to
    // show that changing the active profile drops it.
    ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(state));
    okJSON("access/active", R"({"id":"oa_1"})");
    now = storedAccess();
    EXPECT_EQ(now.ActiveID, "oa_1");
    EXPECT_FALSE(now.SelectedFile || now.ProposedDiff || now.LastApply);

    ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(state));
    const OstrikAccessState beforeDelete = storedAccess();
    // Deleting an unknown id succeeds and changes nothing, so a repeated click does no harm.
    okJSON("access/delete", R"({"id":"oa_9"})");
    EXPECT_EQ(storedAccess(), beforeDelete);
    okJSON("access/delete", R"({"id":"oa_2"})");
    now = storedAccess();
    EXPECT_EQ(now.Profiles.size(), 2u);
    // When the active profile is deleted, the first of those left takes its place, and the records
    // of the old one go.
    EXPECT_EQ(now.ActiveID, "oa_1");
    EXPECT_FALSE(now.SelectedFile || now.ProposedDiff || now.LastApply);
    okJSON("access/delete", R"({"id":"oa_1"})");
    okJSON("access/delete", R"({"id":"oa_3"})");
    // After the last profile is deleted the active id is empty and does not point at something
    // that is gone.
    EXPECT_EQ(storedAccess().ActiveID, "");

    expectRefusal("diff/approve", "{}", 400, "черновик diff не найден");
    ASSERT_TRUE(program_.assistantFiles.hold().saveOstrikAccessState(state));
    // Without a task id the approval acts on the one stored draft.
    const json::Value approved = okJSON("diff/approve", "{}");
    EXPECT_EQ(approved.at("diff_ok"), true);
    const json::Value cleared = okJSON("diff/clear");
    EXPECT_EQ(cleared.at("diff_message"), "Черновик diff сброшен.");
    EXPECT_TRUE(cleared.at("proposed_diff").is_null());
    // Clearing drops the draft alone, so the user can ask for a new one from the same preview.
    EXPECT_FALSE(cleared.at("selected_file").is_null());
    EXPECT_FALSE(cleared.at("last_apply").is_null());
    expectNoSecretIn({"stored-password-oa_1", "stored-key-oa_1", "stored-phrase-oa_1"});
}

TEST_F(OstrikAccessRoutes, MethodsNamesAndBrokenStores)
{
    // These routes change the stored state or connect to a server, so a plain GET must not set
    // them off.
    for (const char* route : {"access/save", "access/active", "access/delete", "access/test", "access/scan",
                              "access/read", "diff/clear", "diff/approve", "apply"}) {
        SCOPED_TRACE(route);
        const HttpReply reply = call(route, {}, "GET");
        EXPECT_EQ(reply.status, 405);
        EXPECT_EQ(reply.body, "method not allowed\n");
    }
    // Route names match as a whole, with their case: a prefix, a closing slash or a capital letter
    // is not found.
    for (const char* route : {"access", "access/", "access/Save", "diff", "apply/"}) {
        EXPECT_EQ(call(route).status, 404) << route;
    }

    fs::create_directories(program_.assistantFiles.ostrikAccessStorePath().parent_path());
    // A lone brace is a store file that cannot be parsed. Requests must report it and not take it
    // for an empty store.
    writeFile(program_.assistantFiles.ostrikAccessStorePath(), "{");
    for (const char* route :
         {"access/delete", "access/test", "access/scan", "access/read", "diff/clear", "diff/approve"}) {
        EXPECT_EQ(call(route, R"({"id":"oa_1"})").status, 500) << route;
    }
    EXPECT_EQ(call("access/save", R"({"profile":{"host":"h","username":"u"}})").status, 500);
    // This route answers 400 for its failures, a broken store included, while the others give 500.
    EXPECT_EQ(call("access/active", R"({"id":"oa_1"})").status, 400);
    EXPECT_EQ(call("apply", R"({"confirm":true})").status, 500);
    // None of the failed requests replaced the damaged file, so its content can still be recovered
    // by hand.
    EXPECT_EQ(fileText(program_.assistantFiles.ostrikAccessStorePath()), "{");
}

} // namespace
} // namespace orv
