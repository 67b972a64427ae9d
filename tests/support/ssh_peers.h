#pragma once

// SSH peers for the remote-access tests, each on a free port of 127.0.0.1 and
// wholly inside the test's own folder: Debian's OpenSSH sshd for key logins as
// the user who runs the tests, and a small server on libssh's server API for
// password and keyboard-interactive logins. No system account is created or
// changed; every key and password is made for the run.

#include "tests/support/subprocess.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssh_session_struct;
struct ssh_channel_struct;
struct ssh_bind_struct;

namespace orv::test {

// The name of the user running the tests.
std::string currentUserName();

// A known_hosts line for a server on 127.0.0.1: "[127.0.0.1]:PORT KEYTYPE BASE64".
std::string knownHostsLine(int port, const std::string& publicKey);
void writeKnownHosts(const std::filesystem::path& file, const std::vector<std::string>& lines);

// The SHA-256 fingerprint ("SHA256:...") of a public key line, as ssh-keygen
// prints it; "" when ssh-keygen cannot read it.
std::string sshKeygenFingerprint(const std::string& publicKey, const std::filesystem::path& folder);

// sshd with its own host key, configuration and authorized keys in `folder`:
// no PAM, no passwords, key logins for the current user with either of two key
// pairs made for the run (one of them protected by a random passphrase).
class SshdServer {
public:
    explicit SshdServer(const std::filesystem::path& folder);
    ~SshdServer();
    SshdServer(const SshdServer&) = delete;
    SshdServer& operator=(const SshdServer&) = delete;

    // False when sshd did not come up; `log()` says why.
    bool ready() const { return ready_; }
    int port() const { return port_; }
    std::string user() const { return currentUserName(); }
    const std::string& privateKey() const { return privateKey_; }
    const std::string& encryptedKey() const { return encryptedKey_; }
    const std::string& passphrase() const { return passphrase_; }
    // "ssh-ed25519 AAAA..." of the server.
    const std::string& hostPublicKey() const { return hostPublicKey_; }
    std::string log() const;

private:
    bool start();

    std::filesystem::path folder_;
    std::unique_ptr<Subprocess> process_;
    int port_ = 0;
    bool ready_ = false;
    std::string privateKey_;
    std::string encryptedKey_;
    std::string passphrase_;
    std::string hostPublicKey_;
};

// A server on libssh's server API. Logins: user currentUserName() with a password
// made for the run and kept in memory. Each command runs through `shell` (the
// program and its first arguments, before "-c" and the command line; /bin/sh by
// default) as the test's own user, in `loginFolder`, which is also its HOME
// (so a test can give the login start-up files), with `commandPath` as its
// PATH (so a test can leave tools out, or offer BusyBox's alone) and
// SSH_CLIENT set, as sshd runs a login shell. A command ended by a signal gets
// the signal's name as its exit signal, as from sshd.
class LibsshTestServer {
public:
    enum class Mode {
        password,            // the password method only
        keyboardInteractive, // keyboard-interactive only, one prompt that does not echo
        noisy,               // as `password`, and a line on standard output before the command's
        silentAfterLogin,    // as `password`, then no answer to anything
    };
    LibsshTestServer(Mode mode, const std::filesystem::path& loginFolder, std::string commandPath = "/usr/bin:/bin",
                     std::vector<std::string> shell = {"/bin/sh"});
    ~LibsshTestServer();
    LibsshTestServer(const LibsshTestServer&) = delete;
    LibsshTestServer& operator=(const LibsshTestServer&) = delete;

    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    std::string user() const { return currentUserName(); }
    const std::string& password() const { return password_; }
    const std::string& hostPublicKey() const { return hostPublicKey_; }
    // How many logins succeeded, and by which method ("password", "keyboard-interactive").
    int logins() const { return logins_.load(); }
    std::vector<std::string> methods() const;

private:
    void acceptLoop(std::stop_token stop);
    void session(int fd, ssh_session_struct* session, std::stop_token stop);
    void runCommand(ssh_session_struct* session, ssh_channel_struct* channel, const std::string& line,
                    std::stop_token stop);
    void forget(int fd);

    Mode mode_;
    std::filesystem::path loginFolder_;
    std::string commandPath_;
    std::vector<std::string> shell_;
    std::string password_;
    std::string hostPublicKey_;
    ssh_bind_struct* bind_ = nullptr; // owns the host key
    int listener_ = -1;
    int port_ = 0;
    std::atomic<int> logins_{0};
    mutable std::mutex mutex_; // guards methods_, live_ and sessions_
    std::vector<std::string> methods_;
    std::vector<int> live_; // descriptors of sessions in progress
    std::vector<std::jthread> sessions_;
    std::jthread acceptor_;
};

} // namespace orv::test
