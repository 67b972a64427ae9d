// The SSH commands against Debian's sshd and a libssh test server on 127.0.0.1.

#include "assistant/detail/ssh_commands.h"
#include "assistant/ostrik_paths.h"
#include "assistant/ostrik_ssh.h"

#include "tests/support/ftp_peers.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ssh_peers.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <stop_token>
#include <sys/stat.h>
#include <thread>

namespace orv {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

unsigned modeOf(const fs::path& file)
{
    struct stat info {};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
}

// sshd runs every command through the user's login shell, whose start-up files
// (a version manager's setup, say) can take long on a loaded machine: the tests
// allow more than the product does. The tests of the deadlines set their own.
OstrikRemoteLimits defaultLimits()
{
    OstrikRemoteLimits limits;
    limits.handshake = std::chrono::seconds(120);
    limits.idle = std::chrono::seconds(120);
    return limits;
}

// The files of a folder whose names begin ".wrenlet_": the backups and temporary
// files a write leaves.
std::vector<std::string> artifacts(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(".wrenlet_")) {
            names.push_back(name);
        }
    }
    return names;
}

// Every test has its own known_hosts and no global one.
class KnownHostsEnv {
public:
    explicit KnownHostsEnv(const fs::path& folder)
        : file_(folder / "known_hosts"), user_("ORVANTA_SSH_KNOWN_HOSTS", file_.string()),
          global_("ORVANTA_SSH_GLOBAL_KNOWN_HOSTS", (folder / "no_global_known_hosts").string())
    {
    }
    const fs::path& file() const { return file_; }

private:
    fs::path file_;
    test::ScopedEnv user_;
    test::ScopedEnv global_;
};

// ---------------------------------------------------------------------------
// sshd, key logins

class OstrikSSHServer : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(sandbox_ / "sshd");
        sshd_ = std::make_unique<test::SshdServer>(sandbox_ / "sshd");
        ASSERT_TRUE(sshd_->ready()) << sshd_->log();
        test::writeKnownHosts(known_.file(), {test::knownHostsLine(sshd_->port(), sshd_->hostPublicKey())});

        root_ = sandbox_ / "site";
        writeFile(root_ / "index.php", "<?php echo 1;\n");
        writeFile(root_ / "wp-content" / "themes" / "main" / "style.css", "body{}\n");
        writeFile(root_ / "wp-content" / "plugin.php", "<?php\n");
        writeFile(root_ / "big.txt", std::string(150000, 'b'));
        writeFile(root_ / "my dir" / "-it's 100%.php", "old text\n");
        fs::permissions(root_ / "my dir" / "-it's 100%.php", fs::perms(0640));
        writeFile(root_ / "real" / "target.php", "target old\n");
        fs::create_symlink("real/target.php", root_ / "link.php");
        writeFile(sandbox_ / "outside" / "secret.txt", "outside\n");
        fs::create_symlink("../outside/secret.txt", root_ / "escape.txt");
    }

    void TearDown() override
    {
        if (HasFailure() && sshd_) {
            const std::string log = sshd_->log();
            std::cerr << "sshd said:\n" << log.substr(log.size() > 4000 ? log.size() - 4000 : 0) << "\n";
        }
    }

    OstrikAccessProfile profile() const
    {
        OstrikAccessProfile p;
        p.Kind = "ssh";
        p.Host = "127.0.0.1";
        p.Port = sshd_->port();
        p.Username = sshd_->user();
        p.PrivateKey = sshd_->privateKey();
        p.RootPath = root_.string();
        return p;
    }

    test::SandboxDir sandbox_;
    KnownHostsEnv known_{sandbox_.path()};
    std::unique_ptr<test::SshdServer> sshd_;
    fs::path root_;
};

TEST_F(OstrikSSHServer, ScanListsTheTreeFoldersFirst)
{
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(6, 800, profile(), defaultLimits());
    ASSERT_TRUE(tree) << tree.error().message;
    std::vector<std::string> paths;
    for (const auto& entry : *tree) {
        paths.push_back(entry.Type + " " + entry.Path);
    }
    const std::vector<std::string> expected = {
        "dir my dir",
        "dir real",
        "dir wp-content",
        "dir wp-content/themes",
        "dir wp-content/themes/main",
        "file big.txt",
        "link escape.txt",
        "file index.php",
        "link link.php",
        "file my dir/-it's 100%.php",
        "file real/target.php",
        "file wp-content/plugin.php",
        "file wp-content/themes/main/style.css",
    };
    EXPECT_EQ(paths, expected);
    EXPECT_EQ(tree->at(5).Size, 150000);
}

TEST_F(OstrikSSHServer, ALimitOfNLinesGivesAtMostNMinusOneEntries)
{
    for (int i = 0; i < 45; ++i) {
        writeFile(root_ / ("page" + std::to_string(i) + ".html"), "x");
    }
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(1, 40, profile(), defaultLimits());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(tree->size(), 39u);
    for (const auto& entry : *tree) {
        EXPECT_EQ(entry.Path.find('/'), std::string::npos) << entry.Path; // depth 1: the root's own entries
    }
}

TEST_F(OstrikSSHServer, ARootWithAQuoteIsOneArgument)
{
    writeFile(sandbox_ / "bob's site" / "a.txt", "quoted");
    OstrikAccessProfile p = profile();
    p.RootPath = (sandbox_ / "bob's site").string();
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(2, 100, p, defaultLimits());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(*tree, (std::vector<OstrikFileEntry>{{"a.txt", "file", 6}}));
    Result<OstrikRemoteFile> file = readOstrikSSHFile("a.txt", p, defaultLimits());
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->bytes, "quoted");
}

TEST_F(OstrikSSHServer, ReadGivesTheFirstBytesAndTheSize)
{
    Result<OstrikRemoteFile> big = readOstrikSSHFile("big.txt", profile(), defaultLimits());
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(big->size, 150000);
    EXPECT_EQ(big->bytes, std::string(kOstrikSSHReadCap, 'b'));

    writeFile(root_ / "empty.txt", "");
    Result<OstrikRemoteFile> empty = readOstrikSSHFile("empty.txt", profile(), defaultLimits());
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(empty->bytes, "");

    Result<OstrikRemoteFile> linked = readOstrikSSHFile("link.php", profile(), defaultLimits());
    ASSERT_TRUE(linked) << linked.error().message;
    EXPECT_EQ(linked->bytes, "target old\n");

    for (const char* notFile : {"wp-content", "missing.php"}) {
        Result<OstrikRemoteFile> refused = readOstrikSSHFile(notFile, profile(), defaultLimits());
        ASSERT_FALSE(refused) << notFile;
        EXPECT_EQ(refused.error().message, "файл не найден или это не обычный файл");
    }
}

TEST_F(OstrikSSHServer, LinksOutOfTheRootAreRefused)
{
    Result<OstrikRemoteFile> read = readOstrikSSHFile("escape.txt", profile(), defaultLimits());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "путь должен оставаться внутри root path");
    Result<std::string> written = writeOstrikSSHFile("escape.txt", "taken over\n", profile(), defaultLimits());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "путь должен оставаться внутри root path");
    EXPECT_EQ(test::readFile(sandbox_ / "outside" / "secret.txt"), "outside\n");
    EXPECT_TRUE(artifacts(root_).empty());
}

TEST_F(OstrikSSHServer, WriteKeepsABackupBesideTheFile)
{
    const fs::path file = root_ / "my dir" / "-it's 100%.php";
    Result<std::string> backup = writeOstrikSSHFile("my dir/-it's 100%.php", "new text\n", profile(), defaultLimits());
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_TRUE(backup->starts_with("my dir/.wrenlet_backup_-it's_100%.php_")) << *backup;
    EXPECT_EQ(test::readFile(file), "new text\n");
    EXPECT_EQ(modeOf(file), 0640u);
    EXPECT_EQ(test::readFile(root_ / *backup), "old text\n");
    EXPECT_EQ(modeOf(root_ / *backup), 0640u);
    // Only the backup is left: the temporary file became the file.
    EXPECT_EQ(artifacts(root_ / "my dir").size(), 1u);
}

TEST_F(OstrikSSHServer, WriteThroughALinkKeepsTheLink)
{
    Result<std::string> backup = writeOstrikSSHFile("link.php", "target new\n", profile(), defaultLimits());
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_TRUE(fs::is_symlink(root_ / "link.php"));
    EXPECT_EQ(fs::read_symlink(root_ / "link.php"), "real/target.php");
    EXPECT_EQ(test::readFile(root_ / "real" / "target.php"), "target new\n");
    EXPECT_FALSE(fs::is_symlink(root_ / *backup));
    EXPECT_EQ(test::readFile(root_ / *backup), "target old\n");
}

TEST_F(OstrikSSHServer, AFolderOrAnExistingBackupIsNeverWritten)
{
    Result<std::string> folder = writeOstrikSSHFile("wp-content", "x", profile(), defaultLimits());
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "SSH write failed: exit status 3: __WR_ERR__\tnot_file");
    EXPECT_TRUE(fs::is_directory(root_ / "wp-content"));
    EXPECT_TRUE(artifacts(root_).empty());

    const std::string exists = "backup или временный файл уже существует рядом с файлом";
    writeFile(root_ / ".wrenlet_backup_index.php_1_taken", "someone else's backup");
    Result<std::string> taken =
        detail::writeSSHFileNamed("index.php", ".wrenlet_backup_index.php_1_taken", ".wrenlet_tmp_index.php_1_free",
                                  "x", profile(), defaultLimits());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, exists);

    writeFile(root_ / ".wrenlet_tmp_index.php_2_taken", "someone else's file");
    taken = detail::writeSSHFileNamed("index.php", ".wrenlet_backup_index.php_2_free", ".wrenlet_tmp_index.php_2_taken",
                                      "x", profile(), defaultLimits());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, exists);

    // A dangling link under the backup name would carry the copy elsewhere.
    fs::create_symlink(sandbox_ / "outside" / "planted.txt", root_ / ".wrenlet_backup_index.php_3_link");
    taken = detail::writeSSHFileNamed("index.php", ".wrenlet_backup_index.php_3_link", ".wrenlet_tmp_index.php_3_free",
                                      "x", profile(), defaultLimits());
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error().message, exists);
    EXPECT_FALSE(fs::exists(sandbox_ / "outside" / "planted.txt"));

    EXPECT_EQ(test::readFile(root_ / "index.php"), "<?php echo 1;\n");
    EXPECT_EQ(test::readFile(root_ / ".wrenlet_backup_index.php_1_taken"), "someone else's backup");
    EXPECT_EQ(test::readFile(root_ / ".wrenlet_tmp_index.php_2_taken"), "someone else's file");
    EXPECT_FALSE(fs::exists(root_ / ".wrenlet_tmp_index.php_1_free"));
}

TEST_F(OstrikSSHServer, AMissingRootRunsNothing)
{
    OstrikAccessProfile p = profile();
    p.RootPath = (sandbox_ / "no such site").string();
    const std::string noRoot = "папка сайта (root path) не найдена на сервере";
    EXPECT_EQ(scanOstrikSSH(1, 40, p, defaultLimits()).error().message, noRoot);
    EXPECT_EQ(readOstrikSSHFile("index.php", p, defaultLimits()).error().message, noRoot);
    EXPECT_EQ(writeOstrikSSHFile("index.php", "x", p, defaultLimits()).error().message, noRoot);
}

TEST_F(OstrikSSHServer, TheHostKeyMustBeKnownForTheHostAndPort)
{
    const std::string fingerprint = test::sshKeygenFingerprint(sshd_->hostPublicKey(), sandbox_.path());
    ASSERT_TRUE(fingerprint.starts_with("SHA256:")) << fingerprint;

    test::writeKnownHosts(known_.file(), {});
    Result<std::vector<OstrikFileEntry>> unknown = scanOstrikSSH(1, 40, profile(), defaultLimits());
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message.starts_with("SSH host key не найден в known_hosts: " + fingerprint))
        << unknown.error().message;
    EXPECT_NE(unknown.error().message.find("ssh-keyscan"), std::string::npos);

    // An entry without the port names port 22, not this server.
    test::writeKnownHosts(known_.file(), {"127.0.0.1 " + sshd_->hostPublicKey()});
    unknown = scanOstrikSSH(1, 40, profile(), defaultLimits());
    ASSERT_FALSE(unknown);
    EXPECT_TRUE(unknown.error().message.starts_with("SSH host key не найден в known_hosts: " + fingerprint));

    fs::create_directories(sandbox_ / "other");
    const test::ProgramRun made = test::runProgram(
        {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (sandbox_ / "other" / "key").string()},
        {"PATH=/usr/bin:/bin"}, sandbox_.path(), test::kProcessWait);
    ASSERT_EQ(made.status, 0) << made.err;
    std::string otherKey = test::readFile(sandbox_ / "other" / "key.pub");
    otherKey = otherKey.substr(0, otherKey.rfind(' '));
    test::writeKnownHosts(known_.file(), {test::knownHostsLine(sshd_->port(), otherKey)});
    Result<std::vector<OstrikFileEntry>> changed = scanOstrikSSH(1, 40, profile(), defaultLimits());
    ASSERT_FALSE(changed);
    EXPECT_EQ(changed.error().message, "SSH host key изменился — возможна подмена сервера: " + fingerprint);

    // Nothing was added to the file along the way.
    EXPECT_EQ(test::readFile(known_.file()), test::knownHostsLine(sshd_->port(), otherKey) + "\n");
}

TEST_F(OstrikSSHServer, KeysWithAndWithoutAPassphrase)
{
    OstrikAccessProfile locked = profile();
    locked.PrivateKey = sshd_->encryptedKey();
    locked.Passphrase = sshd_->passphrase();
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(1, 40, locked, defaultLimits());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_FALSE(tree->empty());

    locked.Passphrase = "wrong-" + sshd_->passphrase();
    Result<std::vector<OstrikFileEntry>> wrong = scanOstrikSSH(1, 40, locked, defaultLimits());
    ASSERT_FALSE(wrong);
    EXPECT_TRUE(wrong.error().message.starts_with("SSH private key: ")) << wrong.error().message;
    EXPECT_GT(wrong.error().message.size(), std::string_view("SSH private key: ").size());
    EXPECT_EQ(wrong.error().message.find(locked.Passphrase), std::string::npos);

    locked.Passphrase.clear();
    Result<std::vector<OstrikFileEntry>> missing = scanOstrikSSH(1, 40, locked, defaultLimits());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("SSH private key: ")) << missing.error().message;

    OstrikAccessProfile nothing = profile();
    nothing.PrivateKey.clear();
    EXPECT_EQ(scanOstrikSSH(1, 40, nothing, defaultLimits()).error().message, "укажи SSH пароль или private key");

    // sshd takes no passwords: a password after a refused key fails the login.
    OstrikAccessProfile passwordOnly = nothing;
    passwordOnly.Secret = test::randomSecret();
    Result<std::vector<OstrikFileEntry>> refused = scanOstrikSSH(1, 40, passwordOnly, defaultLimits());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("ssh: authentication failed")) << refused.error().message;
    EXPECT_EQ(refused.error().message.find(passwordOnly.Secret), std::string::npos);
}

// ---------------------------------------------------------------------------
// The libssh test server: passwords and keyboard-interactive logins

class OstrikSSHTestServer : public testing::Test {
protected:
    void start(test::LibsshTestServer::Mode mode, std::string commandPath = "/usr/bin:/bin")
    {
        login_ = sandbox_ / "login";
        fs::create_directories(login_);
        server_ = std::make_unique<test::LibsshTestServer>(mode, login_, std::move(commandPath));
        ASSERT_TRUE(server_->ready());
        test::writeKnownHosts(known_.file(), {test::knownHostsLine(server_->port(), server_->hostPublicKey())});
        writeFile(login_ / "site" / "index.php", "<?php echo 2;\n");
    }

    OstrikAccessProfile profile() const
    {
        OstrikAccessProfile p;
        p.Kind = "sftp";
        p.Host = "127.0.0.1";
        p.Port = server_->port();
        p.Username = server_->user();
        p.Secret = server_->password();
        p.RootPath = "site";
        return p;
    }

    test::SandboxDir sandbox_;
    KnownHostsEnv known_{sandbox_.path()};
    fs::path login_;
    std::unique_ptr<test::LibsshTestServer> server_;
};

TEST_F(OstrikSSHTestServer, PasswordAlone)
{
    start(test::LibsshTestServer::Mode::password);
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(1, 40, profile(), defaultLimits());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(*tree, (std::vector<OstrikFileEntry>{{"index.php", "file", 14}}));
    EXPECT_EQ(server_->methods(), std::vector<std::string>{"password"});

    OstrikAccessProfile wrong = profile();
    wrong.Secret = "wrong-" + server_->password();
    Result<std::vector<OstrikFileEntry>> refused = scanOstrikSSH(1, 40, wrong, defaultLimits());
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("ssh: authentication failed")) << refused.error().message;
    EXPECT_EQ(refused.error().message.find(wrong.Secret), std::string::npos);
}

TEST_F(OstrikSSHTestServer, TheKeyGoesFirstAndThePasswordAfterIt)
{
    start(test::LibsshTestServer::Mode::password);
    const fs::path key = sandbox_ / "key";
    const test::ProgramRun made =
        test::runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", key.string()},
                         {"PATH=/usr/bin:/bin"}, sandbox_.path(), test::kProcessWait);
    ASSERT_EQ(made.status, 0) << made.err;
    OstrikAccessProfile p = profile();
    p.PrivateKey = test::readFile(key);
    // This server takes no keys: the refused key is followed by the password.
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(1, 40, p, defaultLimits());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(server_->methods(), std::vector<std::string>{"password"});
}

TEST_F(OstrikSSHTestServer, KeyboardInteractiveOnly)
{
    start(test::LibsshTestServer::Mode::keyboardInteractive);
    Result<OstrikRemoteFile> file = readOstrikSSHFile("index.php", profile(), defaultLimits());
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->bytes, "<?php echo 2;\n");
    EXPECT_EQ(file->size, 14);
    EXPECT_EQ(server_->methods(), std::vector<std::string>{"keyboard-interactive"});
}

TEST_F(OstrikSSHTestServer, NoiseBeforeTheOutputIsNeverTakenForContent)
{
    start(test::LibsshTestServer::Mode::noisy);
    Result<OstrikRemoteFile> file = readOstrikSSHFile("index.php", profile(), defaultLimits());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "SSH read failed: invalid response");

    // The write judges only its last line and the exit status.
    Result<std::string> backup = writeOstrikSSHFile("index.php", "<?php echo 3;\n", profile(), defaultLimits());
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_EQ(test::readFile(login_ / "site" / "index.php"), "<?php echo 3;\n");
    EXPECT_EQ(test::readFile(login_ / "site" / *backup), "<?php echo 2;\n");
}

TEST_F(OstrikSSHTestServer, AMissingRootLeavesTheLoginFolderAlone)
{
    start(test::LibsshTestServer::Mode::password);
    writeFile(login_ / "index.php", "login folder file\n");
    OstrikAccessProfile p = profile();
    p.RootPath = "missing-site";
    Result<std::string> written = writeOstrikSSHFile("index.php", "changed\n", p, defaultLimits());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "папка сайта (root path) не найдена на сервере");
    EXPECT_EQ(test::readFile(login_ / "index.php"), "login folder file\n");
    EXPECT_TRUE(artifacts(login_).empty());
}

TEST_F(OstrikSSHTestServer, AServerWithoutWcOrStatStillGivesTheContent)
{
    // A PATH with the tools the read needs, but neither wc nor stat.
    const fs::path tools = sandbox_ / "tools";
    fs::create_directories(tools);
    for (const char* tool : {"head", "readlink"}) {
        fs::create_symlink(fs::path("/usr/bin") / tool, tools / tool);
    }
    start(test::LibsshTestServer::Mode::password, tools.string());
    Result<OstrikRemoteFile> file = readOstrikSSHFile("index.php", profile(), defaultLimits());
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->size, 0);
    EXPECT_EQ(file->bytes, "<?php echo 2;\n");
}

TEST_F(OstrikSSHTestServer, ASilentServerEndsAtTheInjectedLimit)
{
    start(test::LibsshTestServer::Mode::silentAfterLogin);
    OstrikRemoteLimits limits = defaultLimits();
    limits.idle = 1s;
    const auto begin = std::chrono::steady_clock::now();
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(1, 40, profile(), limits);
    const auto took = std::chrono::steady_clock::now() - begin;
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message, "ssh: timeout after 1 s");
    EXPECT_LT(took, 6s);
    EXPECT_EQ(server_->logins(), 1);

    std::stop_source stop;
    limits.idle = 30s;
    limits.stop = stop.get_token();
    std::jthread stopper([&] {
        std::this_thread::sleep_for(300ms);
        stop.request_stop();
    });
    const auto again = std::chrono::steady_clock::now();
    Result<OstrikRemoteFile> file = readOstrikSSHFile("index.php", profile(), limits);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "ssh: stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
}

// ---------------------------------------------------------------------------
// Deadlines before the login

TEST(OstrikSSHPeer, AServerThatNeverGreetsEndsAtTheHandshakeLimit)
{
    test::FakeFtpPeer silent("", {}); // takes the connection and says nothing
    OstrikAccessProfile p;
    p.Host = "127.0.0.1";
    p.Port = silent.port();
    p.Username = "web";
    p.Secret = "pw";
    OstrikRemoteLimits limits = defaultLimits();
    limits.handshake = 1s;
    const auto begin = std::chrono::steady_clock::now();
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(1, 40, p, limits);
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().message, "ssh: timeout after 1 s");
    EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
}

TEST(OstrikSSHPeer, AClosedPortFailsTheConnection)
{
    int port = 0;
    {
        test::FakeFtpPeer gone("", {});
        port = gone.port();
    }
    OstrikAccessProfile p;
    p.Host = "127.0.0.1";
    p.Port = port;
    p.Username = "web";
    p.Secret = "pw";
    Result<OstrikRemoteFile> file = readOstrikSSHFile("a.txt", p, defaultLimits());
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message.starts_with("ssh: dial tcp 127.0.0.1:" + std::to_string(port) + ": "))
        << file.error().message;
}

} // namespace
} // namespace orv
