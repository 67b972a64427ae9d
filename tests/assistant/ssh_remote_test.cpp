// The SSH commands against Debian's sshd and a libssh test server on 127.0.0.1.

#include "assistant/access.h"
#include "assistant/detail/ssh_commands.h"
#include "assistant/file_preview.h"
#include "assistant/paths.h"
#include "assistant/ssh.h"

#include "tests/assistant/remote_paths.h"
#include "tests/support/ftp_peers.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/ssh_peers.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <stop_token>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace orv::assistant {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::rel;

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
RemoteLimits defaultLimits()
{
    RemoteLimits limits;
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

// A folder for a test server's PATH: sh and the tools the scripts use, linked
// from the system, with `scripts` (name to shell text) in place of some of them.
fs::path toolsFolder(const fs::path& folder, const std::vector<std::pair<std::string, std::string>>& scripts)
{
    fs::create_directories(folder);
    for (const char* tool : {"cat", "chmod", "chown", "cp", "find", "head", "mv", "printf", "readlink", "rm", "sh",
                             "sleep", "stat", "wc", "yes"}) {
        fs::create_symlink(fs::path("/usr/bin") / tool, folder / tool);
    }
    for (const auto& [name, text] : scripts) {
        fs::remove(folder / name);
        writeFile(folder / name, "#!/bin/sh\n" + text + "\n");
        fs::permissions(folder / name, fs::perms(0755));
    }
    return folder;
}

// The shells the scripts are run by: the server's `sh` found on the PATH.
struct TestShell {
    const char* name;
    std::vector<std::string> login; // the server's login shell, before "-c"
};
const TestShell kShells[] = {
    {"dash", {"/usr/bin/dash"}},
    {"bash", {"/bin/bash"}},
    {"BusyBox", {"/bin/busybox", "sh"}},
};

// A PATH folder whose `sh` is the shell named, with GNU's tools (BusyBox's
// alone for BusyBox) and `scripts` (name to shell text) in place of some; a
// script reaches the tool it stands for as `real TOOL ARG...`.
fs::path shellTools(const fs::path& folder, std::string_view shell,
                    const std::vector<std::pair<std::string, std::string>>& scripts)
{
    const bool busybox = shell == "BusyBox";
    const std::string real = busybox ? "real() { exec /bin/busybox \"$@\"; }\n"
                                     : "real() { tool=$1; shift; exec \"/usr/bin/$tool\" \"$@\"; }\n";
    std::vector<std::pair<std::string, std::string>> wrapped;
    for (const auto& [name, text] : scripts) {
        wrapped.emplace_back(name, real + text);
    }
    if (!busybox) {
        toolsFolder(folder, wrapped);
        fs::remove(folder / "sh");
        fs::create_symlink(shell == "bash" ? "/bin/bash" : "/usr/bin/dash", folder / "sh");
        return folder;
    }
    fs::create_directories(folder);
    const test::ProgramRun installed = test::runProgram({"/bin/busybox", "--install", "-s", folder.string()},
                                                        {"PATH=/usr/bin:/bin"}, folder, test::kProcessWait);
    EXPECT_EQ(installed.status, 0) << installed.err;
    for (const auto& [name, text] : wrapped) {
        fs::remove(folder / name);
        writeFile(folder / name, "#!/bin/sh\n" + text + "\n");
        fs::permissions(folder / name, fs::perms(0755));
    }
    return folder;
}

// A hostile user of the server: on the first inotify event of `mask` on
// `watched` (for a folder, on an entry whose name begins with `prefix`), runs
// `act` once, while the remote command goes on.
class Watcher {
public:
    Watcher(const fs::path& watched, std::uint32_t mask, std::string prefix, std::function<void()> act)
        : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK))
    {
        if (fd_ < 0 || ::inotify_add_watch(fd_, watched.c_str(), mask) < 0) {
            ADD_FAILURE() << "cannot watch " << watched;
            return;
        }
        thread_ = std::jthread([this, prefix = std::move(prefix), act = std::move(act)](std::stop_token stop) {
            alignas(inotify_event) char buffer[8192];
            while (!stop.stop_requested()) {
                pollfd entry{fd_, POLLIN, 0};
                if (::poll(&entry, 1, 10) <= 0) {
                    continue;
                }
                const ssize_t got = ::read(fd_, buffer, sizeof(buffer));
                for (ssize_t at = 0; at < got;) {
                    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                    at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                    const std::string name = event->len > 0 ? std::string(event->name) : std::string();
                    if (name.starts_with(prefix)) {
                        try {
                            act();
                        }
                        catch (...) {
                        }
                        fired_ = true;
                        return;
                    }
                }
            }
        });
    }
    ~Watcher()
    {
        if (thread_.joinable()) {
            thread_.request_stop();
            thread_.join();
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    bool fired() const { return fired_.load(); }

private:
    int fd_ = -1;
    std::atomic<bool> fired_{false};
    std::jthread thread_;
};

// The regular files under `folder` whose content is `text`.
std::vector<fs::path> filesHolding(const fs::path& folder, const std::string& text)
{
    std::vector<fs::path> found;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error)) {
        if (it->is_regular_file() && !it->is_symlink() && test::readFile(it->path()) == text) {
            found.push_back(it->path());
        }
    }
    return found;
}

// The TCP connections open in this process, by their local and remote ports.
struct OpenConnections {
    int toPort = 0;   // this process's client ends to the port
    int fromPort = 0; // this process's server ends on the port (an in-process server's sessions)
};

OpenConnections openConnections(int port)
{
    // inode -> (local port, remote port) of every TCP socket not listening.
    std::map<std::string, std::pair<int, int>> sockets;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(test::readFile(table));
        std::string line;
        std::getline(lines, line); // the heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            const auto portOf = [](const std::string& address) {
                return static_cast<int>(std::stoul(address.substr(address.rfind(':') + 1), nullptr, 16));
            };
            if (state != "0A") {
                sockets[inode] = {portOf(local), portOf(remote)};
            }
        }
    }
    OpenConnections open;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        const std::string target = fs::read_symlink(entry.path(), error).string();
        if (!target.starts_with("socket:[")) {
            continue;
        }
        const auto found = sockets.find(target.substr(8, target.size() - 9));
        if (found != sockets.end()) {
            open.toPort += found->second.second == port ? 1 : 0;
            open.fromPort += found->second.first == port ? 1 : 0;
        }
    }
    return open;
}

// The established connections of the whole machine whose local end is `port`:
// the sessions of a server in another process.
int serverSessions(int port)
{
    int count = 0;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream lines(test::readFile(table));
        std::string line;
        std::getline(lines, line);
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state;
            fields >> slot >> local >> remote >> state;
            if (state == "01" &&
                std::stoul(local.substr(local.rfind(':') + 1), nullptr, 16) == static_cast<unsigned>(port)) {
                ++count;
            }
        }
    }
    return count;
}

// Waits a little for a server to see the end of its sessions.
template <class Count> int settled(Count&& count)
{
    int now = count();
    for (int i = 0; i < 40 && now != 0; ++i) {
        std::this_thread::sleep_for(50ms);
        now = count();
    }
    return now;
}

struct stat statOf(const fs::path& file)
{
    struct stat info {};
    ::lstat(file.c_str(), &info);
    return info;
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
    Result<RemoteFile> file = readOstrikSSHFile(rel("a.txt"), p, defaultLimits());
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->bytes, "quoted");
}

TEST_F(OstrikSSHServer, ReadGivesTheFirstBytesAndTheSize)
{
    Result<RemoteFile> big = readOstrikSSHFile(rel("big.txt"), profile(), defaultLimits());
    ASSERT_TRUE(big) << big.error().message;
    EXPECT_EQ(big->size, 150000);
    EXPECT_EQ(big->bytes, std::string(kSSHReadCap, 'b'));

    writeFile(root_ / "empty.txt", "");
    Result<RemoteFile> empty = readOstrikSSHFile(rel("empty.txt"), profile(), defaultLimits());
    ASSERT_TRUE(empty) << empty.error().message;
    EXPECT_EQ(empty->size, 0);
    EXPECT_EQ(empty->bytes, "");

    Result<RemoteFile> linked = readOstrikSSHFile(rel("link.php"), profile(), defaultLimits());
    ASSERT_TRUE(linked) << linked.error().message;
    EXPECT_EQ(linked->bytes, "target old\n");

    for (const char* notFile : {"wp-content", "missing.php"}) {
        Result<RemoteFile> refused = readOstrikSSHFile(rel(notFile), profile(), defaultLimits());
        ASSERT_FALSE(refused) << notFile;
        EXPECT_EQ(refused.error().message, "файл не найден или это не обычный файл");
    }
}

TEST_F(OstrikSSHServer, LinksOutOfTheRootAreRefused)
{
    Result<RemoteFile> read = readOstrikSSHFile(rel("escape.txt"), profile(), defaultLimits());
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "путь должен оставаться внутри root path");
    Result<std::string> written = writeOstrikSSHFile(rel("escape.txt"), "taken over\n", profile(), defaultLimits());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "путь должен оставаться внутри root path");
    EXPECT_EQ(test::readFile(sandbox_ / "outside" / "secret.txt"), "outside\n");
    EXPECT_TRUE(artifacts(root_).empty());
}

TEST_F(OstrikSSHServer, WriteKeepsABackupBesideTheFile)
{
    const fs::path file = root_ / "my dir" / "-it's 100%.php";
    Result<std::string> backup =
        writeOstrikSSHFile(rel("my dir/-it's 100%.php"), "new text\n", profile(), defaultLimits());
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
    Result<std::string> backup = writeOstrikSSHFile(rel("link.php"), "target new\n", profile(), defaultLimits());
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_TRUE(fs::is_symlink(root_ / "link.php"));
    EXPECT_EQ(fs::read_symlink(root_ / "link.php"), "real/target.php");
    EXPECT_EQ(test::readFile(root_ / "real" / "target.php"), "target new\n");
    EXPECT_FALSE(fs::is_symlink(root_ / *backup));
    EXPECT_EQ(test::readFile(root_ / *backup), "target old\n");
}

TEST_F(OstrikSSHServer, AFolderOrAnExistingBackupIsNeverWritten)
{
    Result<std::string> folder = writeOstrikSSHFile(rel("wp-content"), "x", profile(), defaultLimits());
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
    EXPECT_EQ(readOstrikSSHFile(rel("index.php"), p, defaultLimits()).error().message, noRoot);
    EXPECT_EQ(writeOstrikSSHFile(rel("index.php"), "x", p, defaultLimits()).error().message, noRoot);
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

TEST_F(OstrikSSHServer, AWriteKeepsTheFilesOwnerGroupAndMode)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a file of another user needs root to make; this test runs as uid " << ::geteuid();
    }
    const fs::path file = root_ / "wp-config.php";
    writeFile(file, "<?php define('DB', 1);\n");
    fs::permissions(file, fs::perms(0640));
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << "cannot give the file to uid 65534";

    Result<std::string> backup =
        writeOstrikSSHFile(rel("wp-config.php"), "<?php define('DB', 2);\n", profile(), defaultLimits());
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_EQ(test::readFile(file), "<?php define('DB', 2);\n");
    const struct stat info = statOf(file);
    EXPECT_EQ(info.st_uid, 65534u);
    EXPECT_EQ(info.st_gid, 65534u);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The backup keeps them too (cp -p as root).
    EXPECT_EQ(statOf(root_ / *backup).st_uid, 65534u);
}

TEST_F(OstrikSSHServer, BackupAndTemporaryFilesGoBesideTheResolvedTarget)
{
    // lnk leads out of the root; outside/back.php leads back in.
    const fs::path outside = sandbox_ / "outside";
    fs::create_symlink(outside, root_ / "lnk");
    writeFile(root_ / "real" / "back.php", "back old\n");
    fs::create_symlink(root_ / "real" / "back.php", outside / "back.php");

    Result<std::string> backup = writeOstrikSSHFile(rel("lnk/back.php"), "back new\n", profile(), defaultLimits());
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_TRUE(backup->starts_with("real/.wrenlet_backup_back.php_")) << *backup;
    EXPECT_EQ(test::readFile(root_ / "real" / "back.php"), "back new\n");
    EXPECT_EQ(test::readFile(root_ / *backup), "back old\n");
    EXPECT_TRUE(artifacts(outside).empty());
    EXPECT_EQ(artifacts(root_ / "real").size(), 1u);
    EXPECT_TRUE(fs::is_symlink(outside / "back.php"));
}

// Whoever can rename entries under the root (the web server's user in an
// uploads folder, say) swaps the file's folder, or the file itself, for a link
// out of the root once the checks have run: on the backup's appearance for a
// write, on the file's first open for a read. Nothing outside is ever read or
// written; a swap in time is an error, never a success.
TEST_F(OstrikSSHServer, ASwapAfterTheCheckNeverReachesOutsideTheRoot)
{
    const fs::path outside = sandbox_ / "elsewhere";
    const fs::path sub = root_ / "sub";
    const std::string siteText = "site old\n";
    // As long as the site's text, so that the size the read reports cannot tell them apart.
    const std::string outsideText = "secret!!\n";
    const std::string newText = "approved text\n";
    const auto swapFolder = [&] {
        fs::rename(sub, root_ / "sub.real");
        fs::create_symlink(outside, sub);
    };
    const auto swapFile = [&] {
        fs::rename(sub / "page.php", sub / "page.php.moved");
        fs::create_symlink(outside / "page.php", sub / "page.php");
    };
    const struct {
        const char* name;
        bool write;
        bool folder;
    } cases[] = {
        {"write, folder swapped", true, true},
        {"write, file swapped", true, false},
        {"read, folder swapped", false, true},
        {"read, file swapped", false, false},
    };
    for (const auto& c : cases) {
        int swapped = 0;
        for (int attempt = 0; attempt < 10; ++attempt) {
            SCOPED_TRACE(std::string(c.name) + ", attempt " + std::to_string(attempt));
            fs::remove_all(sub);
            fs::remove_all(root_ / "sub.real");
            fs::remove_all(outside);
            writeFile(sub / "page.php", siteText);
            fs::permissions(sub / "page.php", fs::perms(0640));
            writeFile(outside / "page.php", outsideText);

            std::optional<Result<std::string>> written;
            std::optional<Result<RemoteFile>> read;
            bool fired = false;
            {
                const std::function<void()> act = c.folder ? std::function<void()>(swapFolder) : swapFile;
                Watcher watcher = c.write ? Watcher(sub, IN_CREATE, ".wrenlet_backup_", act)
                                          : Watcher(sub / "page.php", IN_OPEN, "", act);
                if (c.write) {
                    written = writeOstrikSSHFile(rel("sub/page.php"), newText, profile(), defaultLimits());
                }
                else {
                    read = readOstrikSSHFile(rel("sub/page.php"), profile(), defaultLimits());
                }
                fired = watcher.fired();
            }
            swapped += fired ? 1 : 0;

            // Outside: the file as it was, and nothing beside it.
            EXPECT_EQ(test::readFile(outside / "page.php"), outsideText);
            EXPECT_EQ(modeOf(outside / "page.php"), 0644u);
            EXPECT_TRUE(artifacts(outside).empty());
            if (read) {
                // What the read opened is what it checked: the site's text, or,
                // where the swap came before the check, the containment refusal.
                if (*read) {
                    EXPECT_EQ((*read)->bytes, siteText);
                }
                else {
                    EXPECT_EQ(read->error().message, "путь должен оставаться внутри root path");
                }
                continue;
            }
            const fs::path real = fired && c.folder ? root_ / "sub.real" : sub;
            if (!*written) {
                // Refused: the site's file as it was, and no backup or temporary file left.
                EXPECT_EQ(written->error().message, "путь должен оставаться внутри root path");
                EXPECT_EQ(filesHolding(root_, newText), std::vector<fs::path>{}) << written->error().message;
                EXPECT_TRUE(artifacts(real).empty()) << written->error().message;
                continue;
            }
            // A success came before the swap: the new text is in the site's file,
            // and no link put there was replaced.
            EXPECT_EQ(filesHolding(root_, newText).size(), 1u);
            if (fired && !c.folder) {
                EXPECT_TRUE(fs::is_symlink(sub / "page.php")) << "the write replaced a link at the file's name";
            }
        }
        // The watcher must have swapped during most operations, or the case
        // proves nothing; on a loaded machine an operation can end before the
        // watcher is scheduled, so not every try has its swap.
        EXPECT_GE(swapped, 5) << c.name;
    }
}

TEST_F(OstrikSSHServer, ALinkToANameEndingInALineFeedIsRefused)
{
    writeFile(root_ / "plain", "the other file\n");
    writeFile(root_ / "plain\n", "the linked file\n");
    fs::create_symlink("plain\n", root_ / "page.php");
    Result<RemoteFile> read = readOstrikSSHFile(rel("page.php"), profile(), defaultLimits());
    ASSERT_FALSE(read) << read->bytes;
    EXPECT_EQ(read.error().message, "ssh: недопустимый символ в аргументе");
    Result<std::string> written = writeOstrikSSHFile(rel("page.php"), "approved text\n", profile(), defaultLimits());
    ASSERT_FALSE(written) << *written;
    EXPECT_EQ(test::readFile(root_ / "plain"), "the other file\n");
    EXPECT_EQ(test::readFile(root_ / "plain\n"), "the linked file\n");
    EXPECT_TRUE(artifacts(root_).empty());
}

TEST_F(OstrikSSHServer, TheReadGivesTheHardLinkCount)
{
    writeFile(root_ / "shared.php", "<?php // two names\n");
    fs::create_hard_link(root_ / "shared.php", root_ / "wp-content" / "shared-too.php");
    const struct {
        const char* path;
        std::int64_t links;
    } cases[] = {{"shared.php", 2}, {"index.php", 0}, {"link.php", 0}};
    for (const auto& c : cases) {
        Result<OstrikFilePreview> preview = readOstrikAccessFile(c.path, profile(), defaultLimits());
        ASSERT_TRUE(preview) << c.path << ": " << preview.error().message;
        EXPECT_EQ(preview->HardLinks, c.links) << c.path;
    }
    Result<RemoteFile> file = readOstrikSSHFile(rel("shared.php"), profile(), defaultLimits());
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->hardLinks, 2);
}

TEST_F(OstrikSSHServer, ListedNamesKeepEveryByteAndMakeUpNothing)
{
    writeFile(root_ / "page.html ", "trailing blank\n");
    writeFile(root_ / "two\nf\t9\t./made-up.php", "a line feed in the name\n");
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(1, 100, profile(), defaultLimits());
    ASSERT_TRUE(tree) << tree.error().message;
    std::vector<std::string> names;
    for (const auto& entry : *tree) {
        names.push_back(entry.Path);
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "page.html "), names.end());
    EXPECT_EQ(std::find(names.begin(), names.end(), "page.html"), names.end());
    for (const auto& name : names) {
        EXPECT_EQ(name.find("made-up"), std::string::npos) << name;
        EXPECT_EQ(name.find('\n'), std::string::npos) << name;
        EXPECT_NE(name, "two");
    }
}

TEST_F(OstrikSSHServer, EveryOperationEndsItsConnection)
{
    OstrikAccessProfile missingKey = profile();
    missingKey.PrivateKey = sshd_->encryptedKey(); // no passphrase: fails before connecting
    OstrikAccessProfile noRoot = profile();
    noRoot.RootPath = (sandbox_ / "no such site").string();
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(scanOstrikSSH(1, 40, profile(), defaultLimits()));
        EXPECT_TRUE(scanOstrikSSH(6, 800, profile(), defaultLimits()));
        EXPECT_TRUE(readOstrikSSHFile(rel("index.php"), profile(), defaultLimits()));
        EXPECT_FALSE(readOstrikSSHFile(rel("missing.php"), profile(), defaultLimits()));
        EXPECT_FALSE(scanOstrikSSH(1, 40, noRoot, defaultLimits()));
    }
    EXPECT_FALSE(scanOstrikSSH(1, 40, missingKey, defaultLimits()));
    // A host key that is not known ends the operation after the key exchange.
    test::writeKnownHosts(known_.file(), {});
    EXPECT_FALSE(readOstrikSSHFile(rel("index.php"), profile(), defaultLimits()));
    // Neither this program's end nor the server's session stays.
    EXPECT_EQ(openConnections(sshd_->port()).toPort, 0);
    EXPECT_EQ(settled([&] { return serverSessions(sshd_->port()); }), 0);
}

// ---------------------------------------------------------------------------
// The libssh test server: passwords and keyboard-interactive logins

class OstrikSSHTestServer : public testing::Test {
protected:
    void start(test::LibsshTestServer::Mode mode, std::string commandPath = "/usr/bin:/bin",
               std::vector<std::string> shell = {"/bin/sh"})
    {
        login_ = sandbox_ / "login";
        fs::create_directories(login_);
        server_.reset();
        server_ = std::make_unique<test::LibsshTestServer>(mode, login_, std::move(commandPath), std::move(shell));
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
    Result<RemoteFile> file = readOstrikSSHFile(rel("index.php"), profile(), defaultLimits());
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->bytes, "<?php echo 2;\n");
    EXPECT_EQ(file->size, 14);
    EXPECT_EQ(server_->methods(), std::vector<std::string>{"keyboard-interactive"});
}

TEST_F(OstrikSSHTestServer, NoiseBeforeTheOutputIsNeverTakenForContent)
{
    start(test::LibsshTestServer::Mode::noisy);
    Result<RemoteFile> file = readOstrikSSHFile(rel("index.php"), profile(), defaultLimits());
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "SSH read failed: invalid response");

    // The write judges only its answer up to the end line and the exit status.
    Result<std::string> backup = writeOstrikSSHFile(rel("index.php"), "<?php echo 3;\n", profile(), defaultLimits());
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
    Result<std::string> written = writeOstrikSSHFile(rel("index.php"), "changed\n", p, defaultLimits());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "папка сайта (root path) не найдена на сервере");
    EXPECT_EQ(test::readFile(login_ / "index.php"), "login folder file\n");
    EXPECT_TRUE(artifacts(login_).empty());
}

TEST_F(OstrikSSHTestServer, AServerWithoutWcOrStatStillGivesTheContent)
{
    // A PATH with sh and the tools the read needs, but neither wc nor stat.
    const fs::path tools = sandbox_ / "tools";
    fs::create_directories(tools);
    for (const char* tool : {"head", "readlink", "sh"}) {
        fs::create_symlink(fs::path("/usr/bin") / tool, tools / tool);
    }
    start(test::LibsshTestServer::Mode::password, tools.string());
    Result<RemoteFile> file = readOstrikSSHFile(rel("index.php"), profile(), defaultLimits());
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->size, 0);
    EXPECT_EQ(file->hardLinks, 0);
    EXPECT_EQ(file->bytes, "<?php echo 2;\n");

    // Without head there is nothing to read with: the read says which tool is missing.
    fs::remove(tools / "head");
    Result<RemoteFile> without = readOstrikSSHFile(rel("index.php"), profile(), defaultLimits());
    ASSERT_FALSE(without);
    EXPECT_EQ(without.error().message, "на сервере нет команды head в нужном виде: файл не изменён");
}

TEST_F(OstrikSSHTestServer, ASilentServerEndsAtTheInjectedLimit)
{
    start(test::LibsshTestServer::Mode::silentAfterLogin);
    RemoteLimits limits = defaultLimits();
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
    Result<RemoteFile> file = readOstrikSSHFile(rel("index.php"), profile(), limits);
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error().message, "ssh: stopped");
    EXPECT_LT(std::chrono::steady_clock::now() - again, 5s);
}

TEST_F(OstrikSSHTestServer, AnOwnerThatCannotBeKeptRefusesTheWrite)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "a file of another user needs root to make; this test runs as uid " << ::geteuid();
    }
    // A chown that fails as it does for a login that is not the file's owner.
    start(test::LibsshTestServer::Mode::password,
          toolsFolder(sandbox_ / "tools", {{"chown", "echo \"chown: Operation not permitted\" >&2; exit 1"}}).string());
    const fs::path file = login_ / "site" / "index.php";
    ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << "cannot give the file to uid 65534";

    Result<std::string> written = writeOstrikSSHFile(rel("index.php"), "<?php echo 3;\n", profile(), defaultLimits());
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message,
              "владелец и группа файла 65534:65534 (uid:gid): под этим логином новый файл не получит тех же, "
              "поэтому файл не заменён (временный файл удалён)");
    EXPECT_EQ(test::readFile(file), "<?php echo 2;\n");
    EXPECT_EQ(statOf(file).st_uid, 65534u);
    for (const std::string& name : artifacts(login_ / "site")) {
        EXPECT_TRUE(name.starts_with(".wrenlet_backup_")) << name; // no temporary file stays
    }

    // A file the login owns is written as before, whatever chown can do.
    ASSERT_EQ(::chown(file.c_str(), ::geteuid(), ::getegid()), 0);
    Result<std::string> own = writeOstrikSSHFile(rel("index.php"), "<?php echo 4;\n", profile(), defaultLimits());
    ASSERT_TRUE(own) << own.error().message;
    EXPECT_EQ(test::readFile(file), "<?php echo 4;\n");
}

// A server whose commands run in BusyBox's sh with BusyBox's tools alone, and
// servers where one tool fails or lacks the form the write needs: the write
// either succeeds keeping the mode, or leaves the file as it was with no
// temporary file and no backup of its own.
TEST_F(OstrikSSHTestServer, BusyBoxAndFailingToolsWriteWholeOrNotAtAll)
{
    const fs::path busybox = "/bin/busybox";
    ASSERT_TRUE(fs::exists(busybox)) << "scripts/install-deps installs busybox";
    // The mode the temporary file had when chmod was asked to change it.
    const std::string recordMode = "for f; do :; done; stat -L -c %a -- \"$f\" > \"$HOME/seen-mode\"; exit 1";
    const std::string missing = " в нужном виде: файл не изменён";
    const struct {
        const char* name;
        bool busyboxOnly;
        std::vector<std::pair<std::string, std::string>> scripts; // name to shell text; "" removes the tool
        std::string error;                                        // "" for a success
    } cases[] = {
        {"BusyBox alone", true, {}, ""},
        {"BusyBox with a failing chmod", true, {{"chmod", recordMode}}, "SSH write failed: exit status 1: "},
        {"GNU tools with a failing chmod", false, {{"chmod", recordMode}}, "SSH write failed: exit status 1: "},
        {"GNU tools with a failing mv", false, {{"mv", "exit 1"}}, "SSH write failed: exit status 1"},
        {"BusyBox without stat", true, {{"stat", ""}}, "на сервере нет команды stat" + missing},
        {"BusyBox without cp", true, {{"cp", ""}}, "на сервере нет команды cp" + missing},
        {"a readlink without -f", false, {{"readlink", "exit 1"}}, "на сервере нет команды readlink" + missing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tools = sandbox_ / ("tools-" + std::to_string(&c - cases));
        if (c.busyboxOnly) {
            fs::create_directories(tools);
            const test::ProgramRun installed =
                test::runProgram({busybox.string(), "--install", "-s", tools.string()}, {"PATH=/usr/bin:/bin"},
                                 sandbox_.path(), test::kProcessWait);
            ASSERT_EQ(installed.status, 0) << installed.err;
            for (const auto& [name, text] : c.scripts) {
                fs::remove(tools / name);
                if (!text.empty()) {
                    writeFile(tools / name, "#!/bin/sh\n" + text + "\n");
                    fs::permissions(tools / name, fs::perms(0755));
                }
            }
        }
        else {
            toolsFolder(tools, c.scripts);
        }
        fs::remove_all(sandbox_ / "login"); // each case starts with the file alone
        start(test::LibsshTestServer::Mode::password, tools.string(),
              c.busyboxOnly ? std::vector<std::string>{busybox.string(), "sh"} : std::vector<std::string>{"/bin/sh"});
        const fs::path site = login_ / "site";
        const fs::path file = site / "index.php";
        writeFile(file, "<?php echo 2;\r\n");
        fs::permissions(file, fs::perms(0640));
        fs::remove(login_ / "seen-mode");

        Result<std::string> written =
            writeOstrikSSHFile(rel("index.php"), "<?php echo 3;\r\n", profile(), defaultLimits());
        if (c.error.empty()) {
            if (!written) {
                ADD_FAILURE() << written.error().message;
                continue;
            }
            EXPECT_EQ(test::readFile(file), "<?php echo 3;\r\n");
            EXPECT_EQ(modeOf(file), 0640u);
            EXPECT_EQ(test::readFile(site / *written), "<?php echo 2;\r\n");
            EXPECT_EQ(modeOf(site / *written), 0640u);
            EXPECT_EQ(artifacts(site).size(), 1u);
            // The read works there too, with the size and the link count.
            Result<RemoteFile> read = readOstrikSSHFile(rel("index.php"), profile(), defaultLimits());
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(read->bytes, "<?php echo 3;\r\n");
            EXPECT_EQ(read->size, 15);
            EXPECT_EQ(read->hardLinks, 1);
            continue;
        }
        if (written) {
            ADD_FAILURE() << "written, backup " << *written;
            continue;
        }
        EXPECT_TRUE(written.error().message.starts_with(c.error)) << written.error().message;
        EXPECT_EQ(test::readFile(file), "<?php echo 2;\r\n");
        EXPECT_EQ(modeOf(file), 0640u);
        EXPECT_EQ(artifacts(site), std::vector<std::string>{});
        if (!c.scripts.empty() && c.scripts.front().first == "chmod") {
            // The new text was never readable by others on the way.
            EXPECT_EQ(test::readFile(login_ / "seen-mode"), "600\n");
        }
    }
}

// The target's folder is moved out of the root just as one of the two checks
// of the folder runs: the first, right after the script enters it, or the
// last, before the move (when the write sets the temporary file's mode). And,
// where bash would find the remembered path again, an empty folder is made in
// its place. Both checks ask the kernel where the folder is now, so the write
// is refused on every shell and nothing new lands anywhere.
TEST_F(OstrikSSHTestServer, AFolderMovedOutOfTheRootIsNeverWritten)
{
    const std::string newText = "approved text\n";
    const struct {
        const char* name;
        const char* tool;
        const char* when; // shell condition for the move, besides its running once
    } checks[] = {
        {"at the first check", "readlink",
         "[ \"$*\" = \"-f .\" ] && case \"$(/usr/bin/pwd -P)\" in */site/sub) ;; *) false ;; esac"},
        {"at the last check", "chmod", "true"},
    };
    for (const TestShell& shell : kShells) {
        for (const auto& check : checks) {
            for (const bool emptyInItsPlace : {false, true}) {
                SCOPED_TRACE(std::string(shell.name) + ", " + check.name +
                             (emptyInItsPlace ? ", an empty folder made in its place" : ""));
                fs::remove_all(sandbox_ / "login");
                fs::remove_all(sandbox_ / "tools");
                const std::string move = "if [ ! -e \"$HOME/moved\" ] && " + std::string(check.when) +
                                         "; then : > \"$HOME/moved\"; "
                                         "/usr/bin/mv \"$HOME/site/sub\" \"$HOME/out/sub\"; " +
                                         std::string(emptyInItsPlace ? "/usr/bin/mkdir \"$HOME/site/sub\"; " : "") +
                                         "fi; real " + check.tool + " \"$@\"";
                start(test::LibsshTestServer::Mode::password,
                      shellTools(sandbox_ / "tools", shell.name, {{check.tool, move}}).string(), shell.login);
                writeFile(login_ / "site" / "sub" / "page.php", "site old\n");
                fs::create_directories(login_ / "out");

                Result<std::string> written =
                    writeOstrikSSHFile(rel("sub/page.php"), newText, profile(), defaultLimits());
                EXPECT_TRUE(fs::exists(login_ / "moved")) << "the folder was never moved";
                ASSERT_FALSE(written) << "written, backup " << *written;
                EXPECT_EQ(written.error().message, "путь должен оставаться внутри root path");
                EXPECT_EQ(test::readFile(login_ / "out" / "sub" / "page.php"), "site old\n");
                EXPECT_EQ(artifacts(login_ / "out" / "sub"), std::vector<std::string>{});
                EXPECT_EQ(filesHolding(sandbox_.path(), newText), std::vector<fs::path>{});
                if (emptyInItsPlace) {
                    EXPECT_TRUE(fs::is_empty(login_ / "site" / "sub"));
                }
            }
        }
    }
}

// A link to "real\n" beside a file "real": the path the link resolves to keeps
// its line feed, and a name holding a control byte is refused, so neither file
// is read or written in the link's place.
TEST_F(OstrikSSHTestServer, ALinkToANameEndingInALineFeedIsRefused)
{
    const std::string badName = "ssh: недопустимый символ в аргументе";
    for (const TestShell& shell : kShells) {
        SCOPED_TRACE(shell.name);
        fs::remove_all(sandbox_ / "login");
        fs::remove_all(sandbox_ / "tools");
        start(test::LibsshTestServer::Mode::password, shellTools(sandbox_ / "tools", shell.name, {}).string(),
              shell.login);
        const fs::path site = login_ / "site";
        writeFile(site / "real", "the other file\n");
        writeFile(site / "real\n", "the linked file\n");
        fs::create_symlink("real\n", site / "page.php");

        Result<RemoteFile> read = readOstrikSSHFile(rel("page.php"), profile(), defaultLimits());
        ASSERT_FALSE(read) << read->bytes;
        EXPECT_EQ(read.error().message, badName);
        Result<std::string> written =
            writeOstrikSSHFile(rel("page.php"), "approved text\n", profile(), defaultLimits());
        ASSERT_FALSE(written) << *written;
        EXPECT_EQ(written.error().message, badName);
        EXPECT_EQ(test::readFile(site / "real"), "the other file\n");
        EXPECT_EQ(test::readFile(site / "real\n"), "the linked file\n");
        EXPECT_EQ(artifacts(site), std::vector<std::string>{});
        // The file beside, named plainly, still reads.
        Result<RemoteFile> plain = readOstrikSSHFile(rel("real"), profile(), defaultLimits());
        ASSERT_TRUE(plain) << plain.error().message;
        EXPECT_EQ(plain->bytes, "the other file\n");
    }
}

// The processes of this machine working in `folder` or below it.
int processesIn(const fs::path& folder)
{
    int count = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
            continue;
        }
        std::error_code gone;
        const fs::path cwd = fs::read_symlink(entry.path() / "cwd", gone);
        if (!gone && (cwd == folder || cwd.string().starts_with(folder.string() + "/"))) {
            ++count;
        }
    }
    return count;
}

// The readlink of the shell's tools that, the first time it is asked about
// page.php, moves the file away and puts a FIFO at its name.
constexpr std::string_view kFifoSwap = "case \"$*\" in *page.php*) if [ ! -p \"$HOME/site/page.php\" ]; then "
                                       "/usr/bin/mv \"$HOME/site/page.php\" \"$HOME/site/page.moved\"; "
                                       "/usr/bin/mkfifo \"$HOME/site/page.php\"; fi ;; esac; real readlink \"$@\"";
constexpr std::string_view kNotFile = "файл не найден или это не обычный файл";

// A FIFO put at the file's name after the check would hold the open until a
// writer came. The read and the write give up within the open limit with the
// not-a-file text, on every shell, and nothing of them is left waiting on the
// server.
TEST_F(OstrikSSHTestServer, AFifoSwappedInEndsTheOperationWithinTheLimit)
{
    for (const TestShell& shell : kShells) {
        for (const bool write : {false, true}) {
            SCOPED_TRACE(std::string(shell.name) + (write ? ", a write" : ", a read"));
            fs::remove_all(sandbox_ / "login");
            fs::remove_all(sandbox_ / "tools");
            start(test::LibsshTestServer::Mode::password,
                  shellTools(sandbox_ / "tools", shell.name, {{"readlink", std::string(kFifoSwap)}}).string(),
                  shell.login);
            writeFile(login_ / "site" / "page.php", "site text\n");
            RemoteLimits limits = defaultLimits();
            limits.open = 1s;
            limits.idle = 20s;

            const auto begin = std::chrono::steady_clock::now();
            std::string error;
            if (write) {
                Result<std::string> written = writeOstrikSSHFile(rel("page.php"), "approved text\n", profile(), limits);
                ASSERT_FALSE(written) << *written;
                error = written.error().message;
            }
            else {
                Result<RemoteFile> read = readOstrikSSHFile(rel("page.php"), profile(), limits);
                ASSERT_FALSE(read) << read->bytes;
                error = read.error().message;
            }
            const auto took = std::chrono::steady_clock::now() - begin;
            EXPECT_TRUE(fs::is_fifo(login_ / "site" / "page.php")) << "the file was never swapped";
            EXPECT_EQ(error, write ? "SSH write failed: " + std::string(kNotFile) : std::string(kNotFile));
            EXPECT_LT(took, 5s);
            EXPECT_EQ(settled([&] { return processesIn(login_); }), 0);
            EXPECT_EQ(test::readFile(login_ / "site" / "page.moved"), "site text\n");
            EXPECT_EQ(artifacts(login_ / "site"), std::vector<std::string>{});
        }
    }
}

// The script's own watch comes first here (its sleep ends at once), as it may
// on a loaded server: the shell it ends before the open reads as not a file
// too, whether the login shell above it reports status 137 (dash) or the
// server the signal (bash and BusyBox hand the line over with exec).
TEST_F(OstrikSSHTestServer, AScriptEndedByItsOwnWatchBeforeTheOpenReadsAsNotAFile)
{
    for (const TestShell& shell : kShells) {
        for (const bool write : {false, true}) {
            SCOPED_TRACE(std::string(shell.name) + (write ? ", a write" : ", a read"));
            fs::remove_all(sandbox_ / "login");
            fs::remove_all(sandbox_ / "tools");
            start(
                test::LibsshTestServer::Mode::password,
                shellTools(sandbox_ / "tools", shell.name, {{"readlink", std::string(kFifoSwap)}, {"sleep", "exit 0"}})
                    .string(),
                shell.login);
            writeFile(login_ / "site" / "page.php", "site text\n");
            // The client would wait long for the open: the watch ends the script first.
            RemoteLimits limits = defaultLimits();
            limits.open = 60s;

            std::string error;
            if (write) {
                Result<std::string> written = writeOstrikSSHFile(rel("page.php"), "approved text\n", profile(), limits);
                ASSERT_FALSE(written) << *written;
                error = written.error().message;
            }
            else {
                Result<RemoteFile> read = readOstrikSSHFile(rel("page.php"), profile(), limits);
                ASSERT_FALSE(read) << read->bytes;
                error = read.error().message;
            }
            EXPECT_EQ(error, write ? "SSH write failed: " + std::string(kNotFile) : std::string(kNotFile));
            EXPECT_EQ(settled([&] { return processesIn(login_); }), 0);
            const fs::path kept = fs::is_fifo(login_ / "site" / "page.php") ? login_ / "site" / "page.moved"
                                                                            : login_ / "site" / "page.php";
            EXPECT_EQ(test::readFile(kept), "site text\n");
            EXPECT_EQ(artifacts(login_ / "site"), std::vector<std::string>{});
        }
    }
}

// Every entry under `folder` with its size, by path: what a step run there
// would change.
std::map<std::string, std::uintmax_t> listing(const fs::path& folder)
{
    std::map<std::string, std::uintmax_t> entries;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        std::error_code error;
        entries[fs::relative(entry.path(), folder).string()] = entry.is_regular_file() ? entry.file_size(error) : 0;
    }
    return entries;
}

// The login shells a server may give the user. The Bourne family, zsh and
// fish run the scripts; a bash whose rc file prints at its exit still shows
// the file and reports the write done, for nothing after the end line is
// read; csh and tcsh run nothing (sh never starts) and say why.
TEST_F(OstrikSSHTestServer, EveryLoginShellRunsTheScriptsOrIsRefusedClearly)
{
    const std::string cshText = "вход на сервер открывает оболочку csh или tcsh, не совместимую с sh: команды по SSH "
                                "не выполняются — укажи для этого пользователя sh, bash или dash";
    const struct {
        const char* name;
        std::vector<std::string> login;
        std::string bashrc; // ~/.bashrc, "" for none
        bool refused;
    } logins[] = {
        {"dash", {"/usr/bin/dash"}, "", false},
        {"bash", {"/bin/bash"}, "", false},
        {"BusyBox", {"/bin/busybox", "sh"}, "", false},
        {"zsh", {"/usr/bin/zsh"}, "", false},
        {"fish", {"/usr/bin/fish"}, "", false},
        {"bash whose rc prints at its exit", {"/bin/bash"}, "trap 'echo logout' EXIT\n", false},
        {"tcsh", {"/usr/bin/tcsh"}, "", true},
        {"csh", {"/usr/bin/csh"}, "", true},
    };
    const fs::path started = sandbox_ / "sh started";
    for (const auto& login : logins) {
        SCOPED_TRACE(login.name);
        const bool busybox = std::string_view(login.name) == "BusyBox";
        fs::remove_all(sandbox_ / "login");
        fs::remove_all(sandbox_ / "tools");
        fs::remove(started);
        const fs::path tools = shellTools(sandbox_ / "tools", busybox ? "BusyBox" : "dash", {});
        if (!busybox) {
            // dash, as the `sh` of the line, says that it started.
            fs::remove(tools / "sh");
            writeFile(tools / "sh", "#!/usr/bin/dash\n: > '" + started.string() + "'\nexec /usr/bin/dash \"$@\"\n");
            fs::permissions(tools / "sh", fs::perms(0755));
        }
        start(test::LibsshTestServer::Mode::password, tools.string(), login.login);
        if (!login.bashrc.empty()) {
            writeFile(login_ / ".bashrc", login.bashrc);
        }
        const fs::path file = login_ / "site" / "index.php";
        const auto before = listing(login_);

        Result<std::vector<OstrikFileEntry>> tree = scanOstrikSSH(1, 40, profile(), defaultLimits());
        Result<RemoteFile> read = readOstrikSSHFile(rel("index.php"), profile(), defaultLimits());
        Result<std::string> written =
            writeOstrikSSHFile(rel("index.php"), "<?php echo 3;\n", profile(), defaultLimits());
        if (login.refused) {
            ASSERT_FALSE(tree);
            EXPECT_EQ(tree.error().message, cshText);
            ASSERT_FALSE(read) << read->bytes;
            EXPECT_EQ(read.error().message, cshText);
            ASSERT_FALSE(written) << *written;
            EXPECT_EQ(written.error().message, cshText);
            EXPECT_FALSE(fs::exists(started));
            EXPECT_EQ(listing(login_), before);
            EXPECT_EQ(test::readFile(file), "<?php echo 2;\n");
            continue;
        }
        if (!busybox) { // the scan needs GNU find
            ASSERT_TRUE(tree) << tree.error().message;
            EXPECT_EQ(*tree, (std::vector<OstrikFileEntry>{{"index.php", "file", 14}}));
        }
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->bytes, "<?php echo 2;\n");
        EXPECT_EQ(read->size, 14);
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(test::readFile(file), "<?php echo 3;\n");
        EXPECT_EQ(test::readFile(login_ / "site" / *written), "<?php echo 2;\n");
        EXPECT_EQ(fs::exists(started), !busybox);
    }
}

TEST_F(OstrikSSHTestServer, EveryOperationEndsItsConnection)
{
    start(test::LibsshTestServer::Mode::password);
    OstrikAccessProfile wrong = profile();
    wrong.Secret = "wrong-" + server_->password();
    for (int round = 0; round < 2; ++round) {
        EXPECT_TRUE(scanOstrikSSH(1, 40, profile(), defaultLimits()));
        EXPECT_TRUE(readOstrikSSHFile(rel("index.php"), profile(), defaultLimits()));
        EXPECT_FALSE(readOstrikSSHFile(rel("missing.php"), profile(), defaultLimits()));
        EXPECT_FALSE(scanOstrikSSH(1, 40, wrong, defaultLimits()));
        EXPECT_TRUE(writeOstrikSSHFile(rel("index.php"), "<?php echo " + std::to_string(round) + ";\n", profile(),
                                       defaultLimits()));
    }
    // The server runs in this process: its ends of the connections go once ours do.
    EXPECT_EQ(openConnections(server_->port()).toPort, 0);
    EXPECT_EQ(settled([&] { return openConnections(server_->port()).fromPort; }), 0);
}

// A peer that keeps sending holds no operation past its total limit, and an
// error stream that never ends is cut like standard output.
TEST_F(OstrikSSHTestServer, APeerThatNeverStopsEndsAtTheTotalLimit)
{
    const std::string fewThenSlow = "printf 'd\\t4096\\t.\\0f\\t1\\t./a.txt\\0'; "
                                    "while :; do sleep 0.1; printf 'f\\t1\\t./x'; done";
    // Enough records to pass the buffers of the remote pipe, then a trickle.
    const std::string manyThenSlow = "printf 'd\\t4096\\t.\\0'; i=0; while [ $i -lt 2000 ]; do "
                                     "printf 'f\\t1\\t./file%d.txt\\0' $i; i=$((i+1)); done; "
                                     "while :; do sleep 0.1; printf 'f\\t1\\t./x'; done";
    const struct {
        const char* name;
        const char* tool;
        std::string script;
        const char* operation; // "scan", "test" or "read"
        std::string error;     // "" for a scan cut short
    } cases[] = {
        {"an endless error stream", "find", "exec yes 'find: cannot read' >&2", "test",
         "SSH list failed: too much output"},
        {"an endless error stream on read", "head", "exec yes 'head: slow' >&2", "read",
         "SSH read failed: too much output"},
        {"a trickled file", "head", "while :; do printf x; sleep 0.1; done", "read", "ssh: timeout after 1 s"},
        {"a trickled listing in a test", "find", fewThenSlow, "test", "ssh: timeout after 1 s"},
        {"a trickled listing in a scan", "find", manyThenSlow, "scan", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path tools = sandbox_ / ("tools-" + std::string(c.operation) + std::to_string(&c - cases));
        start(test::LibsshTestServer::Mode::password, toolsFolder(tools, {{c.tool, c.script}}).string());
        AccessSettings settings;
        settings.remote = defaultLimits();
        settings.remote.total = 1s;
        settings.remote.scanTotal = 1s;
        const auto begin = std::chrono::steady_clock::now();
        std::string error;
        if (std::string_view(c.operation) == "test") {
            const auto [passed, message] = testOstrikAccessProfile(profile(), settings);
            EXPECT_FALSE(passed);
            error = message;
        }
        else if (std::string_view(c.operation) == "read") {
            Result<OstrikFilePreview> read = readOstrikAccessFile("index.php", profile(), settings.remote);
            ASSERT_FALSE(read);
            error = read.error().message;
        }
        else {
            bool cut = false;
            Result<std::vector<OstrikFileEntry>> tree = scanOstrikAccessProfile(1, 5000, profile(), settings, &cut);
            ASSERT_TRUE(tree) << tree.error().message;
            EXPECT_TRUE(cut);
            // What came before the end is kept; the record cut in its middle is not.
            EXPECT_FALSE(tree->empty());
            EXPECT_LE(tree->size(), 2000u);
            for (const OstrikFileEntry& entry : *tree) {
                EXPECT_TRUE(entry.Path.starts_with("file") && entry.Path.ends_with(".txt")) << entry.Path;
            }
        }
        EXPECT_TRUE(error.starts_with(c.error)) << error.substr(0, 200);
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 8s);
    }
    // The next operation, with the tools as they are, works.
    start(test::LibsshTestServer::Mode::password);
    EXPECT_TRUE(readOstrikSSHFile(rel("index.php"), profile(), defaultLimits()));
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
    RemoteLimits limits = defaultLimits();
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
    Result<RemoteFile> file = readOstrikSSHFile(rel("a.txt"), p, defaultLimits());
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().message.starts_with("ssh: dial tcp 127.0.0.1:" + std::to_string(port) + ": "))
        << file.error().message;
}

} // namespace
} // namespace orv::assistant
