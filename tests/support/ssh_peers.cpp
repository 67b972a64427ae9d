/*
 * Gives tests two SSH servers on 127.0.0.1. SshdServer makes keys with ssh-keygen, writes a
 * configuration and runs the system's sshd as a child process, trying new ports until its log
 * shows that it listens. LibsshTestServer stays inside the test process: an accept thread hands
 * each connection to a session thread, which exchanges keys, checks the login, waits for one
 * command and runs it in a spawned shell with its streams carried over the channel. Its mutex
 * guards the live descriptors, the session threads and the login methods used, and its destructor
 * depends on session threads being able to take that mutex.
 */
#include "tests/support/ssh_peers.h"

#include "tests/support/ftp_peers.h"

#include <gtest/gtest.h>

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <pwd.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::test {

namespace fs = std::filesystem;

namespace {

void writeText(const fs::path& file, const std::string& text, fs::perms mode)
{
    // The temporary stream is closed at the end of this statement, so the text is on file before
    // the mode changes or another program reads it.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
    fs::permissions(file, mode);
}

// A port that was free a moment ago on 127.0.0.1.
int freePort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, which asks the kernel to choose one; getsockname then reads the choice
    // back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// Runs ssh-keygen to make an ed25519 key pair at `file`; "" is no passphrase.
bool makeKeyPair(const fs::path& file, const std::string& passphrase, const fs::path& folder)
{
    const ProgramRun run = runProgram(
        {"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", passphrase, "-C", "orvanta-test", "-f", file.string()},
        {"PATH=/usr/bin:/bin"}, folder, kProcessWait);
    // A run without a status counts as a failure, the same as a nonzero exit.
    return run.status && *run.status == 0;
}

std::string firstLine(std::string text)
{
    if (const std::size_t feed = text.find('\n'); feed != std::string::npos) {
        text.resize(feed);
    }
    return text;
}

// "ssh-ed25519 AAAA" without the comment.
std::string keyWithoutComment(const std::string& line)
{
    // In "ssh-ed25519 AAAA me" the blanks are at 11 and 16, so the first 16 characters are kept.
    // With fewer than two blanks the end is npos and the whole line comes back.
    const std::size_t first = line.find(' ');
    const std::size_t second = first == std::string::npos ? std::string::npos : line.find(' ', first + 1);
    return line.substr(0, second);
}

} // namespace

// The name of the effective user, which is the one login both servers accept. A user id without an
// account entry gives "root".
std::string currentUserName()
{
    if (const passwd* entry = ::getpwuid(::geteuid())) {
        return entry->pw_name;
    }
    return "root";
}

std::string knownHostsLine(int port, const std::string& publicKey)
{
    // OpenSSH looks up a host on a port other than 22 in this bracketed form. The key is expected
    // as type and base64, without a comment.
    return "[127.0.0.1]:" + std::to_string(port) + " " + publicKey;
}

void writeKnownHosts(const fs::path& file, const std::vector<std::string>& lines)
{
    // Each call replaces the whole file; an empty list leaves an empty file, so no host is known.
    std::string text;
    for (const auto& line : lines) {
        text += line + "\n";
    }
    writeText(file, text, fs::perms::owner_read | fs::perms::owner_write);
}

std::string sshKeygenFingerprint(const std::string& publicKey, const fs::path& folder)
{
    // The random part keeps calls that share a folder from overwriting each other's file.
    const fs::path file = folder / ("fingerprint-" + randomSecret(8) + ".pub");
    writeText(file, publicKey + " orvanta-test\n", fs::perms::owner_read | fs::perms::owner_write);
    const ProgramRun run = runProgram({"/usr/bin/ssh-keygen", "-l", "-E", "sha256", "-f", file.string()},
                                      {"PATH=/usr/bin:/bin"}, folder, kProcessWait);
    // Removed before the result is checked, so a failed run leaves no file behind either.
    fs::remove(file);
    // "256 SHA256:... orvanta-test (ED25519)"
    const std::size_t start = run.out.find("SHA256:");
    if (!run.status || *run.status != 0 || start == std::string::npos) {
        return {};
    }
    // In "256 SHA256:abc orvanta-test (ED25519)" the start is 4 and the next blank is at 14, which
    // gives the 10 characters "SHA256:abc".
    return run.out.substr(start, run.out.find(' ', start) - start);
}

// ---------------------------------------------------------------------------
// sshd

SshdServer::SshdServer(const fs::path& folder) : folder_(folder)
{
    // This and the other early returns record a test failure without throwing, so the object
    // exists but no sshd was started.
    if (!fs::is_directory("/run/sshd") && ::geteuid() == 0) {
        ADD_FAILURE() << "sshd needs /run/sshd when started as root; scripts/install-deps creates it";
        return;
    }
    passphrase_ = randomSecret(20);
    // Three pairs: the host key, a client key without a passphrase and a client key locked with
    // passphrase_. The host key has no passphrase because sshd has to load it unattended.
    if (!makeKeyPair(folder_ / "host_ed25519", "", folder_) || !makeKeyPair(folder_ / "client", "", folder_) ||
        !makeKeyPair(folder_ / "client_locked", passphrase_, folder_)) {
        ADD_FAILURE() << "ssh-keygen failed";
        return;
    }
    privateKey_ = readFile(folder_ / "client");
    encryptedKey_ = readFile(folder_ / "client_locked");
    hostPublicKey_ = keyWithoutComment(firstLine(readFile(folder_ / "host_ed25519.pub")));
    // Both client keys are authorized, so a test can log in with either. Each .pub file ends with
    // a newline, which keeps the two entries on separate lines.
    writeText(folder_ / "authorized_keys", readFile(folder_ / "client.pub") + readFile(folder_ / "client_locked.pub"),
              fs::perms::owner_read | fs::perms::owner_write);
    // A port taken between the probe and sshd's bind makes sshd exit: try again.
    for (int attempt = 0; attempt < 3 && !ready_; ++attempt) {
        ready_ = start();
    }
}

// One attempt: takes a new port, writes the configuration for it, starts sshd and waits for the
// listening message. False means that sshd exited or did not report in time.
bool SshdServer::start()
{
    port_ = freePort();
    // Only public key logins of the current user get in. StrictModes is off because sshd would
    // otherwise judge the owner and mode of the key file and the folders above it, and a temp
    // folder can fail that.
    const std::string config = "Port " + std::to_string(port_) +
                               "\n"
                               "ListenAddress 127.0.0.1\n"
                               "HostKey " +
                               (folder_ / "host_ed25519").string() +
                               "\n"
                               "PidFile none\n"
                               "AuthorizedKeysFile " +
                               (folder_ / "authorized_keys").string() +
                               "\n"
                               "StrictModes no\n"
                               "UsePAM no\n"
                               "PasswordAuthentication no\n"
                               "KbdInteractiveAuthentication no\n"
                               "PubkeyAuthentication yes\n"
                               "PermitRootLogin prohibit-password\n"
                               "AllowUsers " +
                               currentUserName() +
                               "\n"
                               "PrintMotd no\n"
                               "PrintLastLog no\n"
                               "UseDNS no\n"
                               "MaxStartups 64\n"
                               "LoginGraceTime 60\n"
                               "LogLevel VERBOSE\n";
    writeText(folder_ / "sshd_config", config, fs::perms::owner_read | fs::perms::owner_write);
    // Destroys the process object of an earlier attempt first; assigning directly would start the
    // new sshd while the old object still existed.
    process_.reset();
    // With -D sshd stays in the foreground, so process_ follows the server itself and not a parent
    // that exits. With -e its log goes to standard error, the file that start() and log() read.
    process_ = std::make_unique<Subprocess>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-e", "-f", (folder_ / "sshd_config").string()},
        std::vector<std::string>{"PATH=/usr/sbin:/usr/bin:/bin"}, folder_ / "sshd.out", folder_ / "sshd.err");
    // sshd writes this after its socket is listening, so a client can connect as soon as the text
    // is found.
    const std::string listening = "Server listening on 127.0.0.1 port " + std::to_string(port_);
    const auto end = std::chrono::steady_clock::now() + kProcessWait;
    // Also ends when sshd exits, so a lost port is noticed within about 50 ms and not after the
    // full wait.
    while (std::chrono::steady_clock::now() < end && process_->running()) {
        if (readFile(folder_ / "sshd.err").find(listening) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

SshdServer::~SshdServer()
{
    // There is no process when the constructor returned before its first attempt.
    if (process_) {
        process_->stop();
    }
}

std::string SshdServer::log() const
{
    return readFile(folder_ / "sshd.err");
}

// ---------------------------------------------------------------------------
// The libssh test server

namespace {

// Writes what the child printed to the channel, standard error apart.
bool relay(int fd, ssh_channel channel, bool toStderr)
{
    char buffer[8192];
    const ssize_t got = ::read(fd, buffer, sizeof(buffer));
    // Zero is the end of the stream and gives false, which tells the caller to close this
    // descriptor. EAGAIN only means that nothing is there yet, so the descriptor stays open.
    if (got <= 0) {
        return got < 0 && errno == EAGAIN;
    }
    const auto count = static_cast<uint32_t>(got);
    const int put =
        toStderr ? ssh_channel_write_stderr(channel, buffer, count) : ssh_channel_write(channel, buffer, count);
    // A failed channel write also gives false, since further output could not reach the client.
    return put != SSH_ERROR;
}

} // namespace

// Makes a host key for this object alone, opens the listening socket and starts the accept thread.
// A failed step records a test failure and returns with no thread running.
LibsshTestServer::LibsshTestServer(Mode mode, const fs::path& loginFolder, std::string commandPath,
                                   std::vector<std::string> shell)
    : mode_(mode), loginFolder_(loginFolder), commandPath_(std::move(commandPath)), shell_(std::move(shell)),
      password_(randomSecret())
{
    ssh_key hostKey = nullptr;
    bind_ = ssh_bind_new();
    if (bind_ == nullptr || ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &hostKey) != SSH_OK) {
        ADD_FAILURE() << "cannot make a host key";
        return;
    }
    char* base64 = nullptr;
    if (ssh_pki_export_pubkey_base64(hostKey, &base64) != SSH_OK) {
        ssh_key_free(hostKey);
        ADD_FAILURE() << "cannot export the host key";
        return;
    }
    // The same "type base64" form that knownHostsLine() takes.
    hostPublicKey_ = std::string(ssh_key_type_to_char(ssh_key_type(hostKey))) + " " + base64;
    ssh_string_free_char(base64);
    // The bind owns the key from here on; every accepted session gets a copy.
    if (ssh_bind_options_set(bind_, SSH_BIND_OPTIONS_IMPORT_KEY, hostKey) != SSH_OK) {
        ADD_FAILURE() << "cannot give the host key to the server";
        return;
    }

    // The server owns its listening socket, and libssh is given only accepted connections. This
    // lets the accept loop poll with a short timeout and notice a stop.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(listener_, 8) != 0) {
        ADD_FAILURE() << "the libssh test server cannot listen";
        return;
    }
    socklen_t length = sizeof(address);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    // Started last, because the loop uses the bind and the listening socket from its first pass.
    acceptor_ = std::jthread([this](std::stop_token stop) { acceptLoop(stop); });
}

LibsshTestServer::~LibsshTestServer()
{
    // The accept thread ends first, so that no session can be added once the list is taken below.
    acceptor_.request_stop();
    if (acceptor_.joinable()) {
        acceptor_.join();
    }
    std::vector<std::jthread> sessions;
    {
        std::lock_guard lock(mutex_);
        // Wakes every session blocked in libssh; each closes its own descriptor.
        for (const int fd : live_) {
            ::shutdown(fd, SHUT_RDWR);
        }
        // The threads are moved out so that they can be joined without the mutex. A finishing
        // session calls forget(), which needs the mutex, and a join under the lock would never
        // return.
        sessions = std::move(sessions_);
    }
    for (auto& thread : sessions) {
        // The shutdown wakes the blocked reads; the stop request ends the loops that look at their
        // token, including the one in runCommand().
        thread.request_stop();
    }
    sessions.clear(); // joins
    if (listener_ >= 0) {
        ::close(listener_);
    }
    // Freed only after the threads that used it are joined.
    if (bind_ != nullptr) {
        ssh_bind_free(bind_);
    }
}

std::vector<std::string> LibsshTestServer::methods() const
{
    std::lock_guard lock(mutex_);
    return methods_;
}

// A session calls this before its descriptor is closed. Otherwise the destructor could shut down a
// number that the system had already given to another file.
void LibsshTestServer::forget(int fd)
{
    std::lock_guard lock(mutex_);
    std::erase(live_, fd);
}

void LibsshTestServer::acceptLoop(std::stop_token stop)
{
    // An upper limit on accepting new connections, in case the object is kept for too long;
    // sessions already running are not ended by it.
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(5);
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
        pollfd entry{listener_, POLLIN, 0};
        // Zero is a timeout and a negative value an error; either way the loop looks at the stop
        // token again, at least every 50 ms or so.
        if (::poll(&entry, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Sessions are taken from the one bind here, one at a time; the key
        // exchange and the rest run on the session's own thread.
        ssh_session session = ssh_new();
        // A long, because libssh reads this option through a pointer to long; the unit is seconds.
        const long timeout = 60;
        if (session == nullptr) {
            ::close(fd);
            continue;
        }
        ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
        if (ssh_bind_accept_fd(bind_, session, fd) != SSH_OK) {
            ssh_free(session);
            ::close(fd);
            continue;
        }
        // The descriptor and its thread are entered under one lock, with the descriptor first, so
        // a session that ends at once still finds its entry to remove.
        std::lock_guard lock(mutex_);
        live_.push_back(fd);
        sessions_.emplace_back(
            [this, fd, session](std::stop_token sessionStop) { this->session(fd, session, sessionStop); });
    }
}

void LibsshTestServer::session(int fd, ssh_session session, std::stop_token stop)
{
    // A child that ends before reading its input must not end the tests.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocked for this thread only. A write to a closed pipe then returns EPIPE, which
    // runCommand() handles by closing the child's input.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    if (ssh_handle_key_exchange(session) != SSH_OK) {
        forget(fd);
        ssh_disconnect(session);
        ssh_free(session);
        return;
    }
    // Just one method is offered. Modes other than keyboardInteractive log in with the password
    // method.
    const int offered = mode_ == Mode::keyboardInteractive ? SSH_AUTH_METHOD_INTERACTIVE : SSH_AUTH_METHOD_PASSWORD;
    ssh_set_auth_methods(session, offered);

    bool authenticated = false;
    bool promptedUser = false; // the answers to a prompt carry no user name of their own
    ssh_channel channel = nullptr;
    std::string commandLine;
    // Runs until a command has come. A null message, which means that the client left or a wait
    // failed, also ends it, and then no command is run.
    while (!stop.stop_requested() && commandLine.empty()) {
        ssh_message message = ssh_message_get(session);
        if (message == nullptr) {
            break;
        }
        const int type = ssh_message_type(message);
        const int subtype = ssh_message_subtype(message);
        // Each branch that replies sets this. What is left unanswered gets libssh's default reply
        // at the bottom, which refuses the request, so new branches must keep to the same rule.
        bool answered = false;
        if (type == SSH_REQUEST_AUTH && !authenticated) {
            const char* userName = ssh_message_auth_user(message);
            const bool rightUser = userName != nullptr && currentUserName() == userName;
            if (subtype == SSH_AUTH_METHOD_PASSWORD && offered == SSH_AUTH_METHOD_PASSWORD) {
// libssh 0.10 marks the message form of the password deprecated in favour of
// server callbacks; this small server reads messages throughout.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                const char* given = ssh_message_auth_password(message);
#pragma GCC diagnostic pop
                if (rightUser && given != nullptr && password_ == given) {
                    ssh_message_auth_reply_success(message, 0);
                    authenticated = answered = true;
                    // The lock is needed because methods() may be called from the test's thread
                    // while sessions run.
                    std::lock_guard lock(mutex_);
                    methods_.emplace_back("password");
                }
            }
            else if (subtype == SSH_AUTH_METHOD_INTERACTIVE && offered == SSH_AUTH_METHOD_INTERACTIVE) {
                // The exchange has two rounds. The first message holds no answers and gets one
                // prompt with echo off; the next one brings the answer, which is compared with the
                // password.
                if (ssh_message_auth_kbdint_is_response(message) == 0) {
                    const char* prompts[] = {"Password: "};
                    char echo[] = {0};
                    ssh_message_auth_interactive_request(message, "orvanta", "", 1, prompts, echo);
                    // A wrong user is prompted just like the right one, but the answer is then
                    // refused whatever it is.
                    promptedUser = rightUser;
                    answered = true;
                }
                else if (promptedUser && ssh_userauth_kbdint_getnanswers(session) == 1 &&
                         password_ == ssh_userauth_kbdint_getanswer(session, 0)) {
                    ssh_message_auth_reply_success(message, 0);
                    authenticated = answered = true;
                    std::lock_guard lock(mutex_);
                    methods_.emplace_back("keyboard-interactive");
                }
            }
            if (authenticated) {
                // This branch is entered only before authentication, so a session raises the count
                // at most once.
                ++logins_;
            }
            if (!answered) {
                // Names the method still on offer in the refusal that follows, so the client knows
                // what it may try again.
                ssh_message_auth_set_methods(message, offered);
            }
        }
        else if (authenticated && mode_ == Mode::silentAfterLogin) {
            // Keeps the default refusal below from being sent, so the client waits for a reply
            // that does not come.
            answered = true; // never answered
        }
        else if (authenticated && type == SSH_REQUEST_CHANNEL_OPEN && subtype == SSH_CHANNEL_SESSION &&
                 channel == nullptr) {
            // A second channel does not reach this branch, as channel is then set, and the default
            // reply refuses it.
            channel = ssh_message_channel_request_open_reply_accept(message);
            answered = channel != nullptr;
        }
        else if (authenticated && type == SSH_REQUEST_CHANNEL && subtype == SSH_CHANNEL_REQUEST_EXEC &&
                 channel != nullptr) {
            const char* line = ssh_message_channel_request_command(message);
            commandLine = line != nullptr ? line : "";
            // Acknowledged before the command starts; how it went is told later by the exit status
            // or signal.
            ssh_message_channel_request_reply_success(message);
            answered = true;
        }
        if (!answered) {
            ssh_message_reply_default(message);
        }
        ssh_message_free(message);
    }
    if (!commandLine.empty() && channel != nullptr) {
        runCommand(session, channel, commandLine, stop);
    }
    // Has to come before the session is freed, while the descriptor number still belongs to this
    // connection.
    forget(fd);
    if (channel != nullptr) {
        ssh_channel_free(channel);
    }
    ssh_disconnect(session);
    ssh_free(session);
}

// Runs the command in the configured shell and copies data between its three pipes and the channel
// on this one thread, then reports how the child ended. It returns early, with nothing sent, when
// the pipes or the child cannot be made.
void LibsshTestServer::runCommand(ssh_session session, ssh_channel channel, const std::string& line,
                                  std::stop_token stop)
{
    int input[2];
    int output[2];
    int errors[2];
    // Close-on-exec keeps these ends out of children started by other sessions. A stray copy of a
    // write end would keep the reader from seeing the end of the stream.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0 || ::pipe2(errors, O_CLOEXEC) != 0) {
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicated descriptors 0, 1 and 2 do not carry close-on-exec, so they are the pipe ends
    // the child keeps.
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    posix_spawn_file_actions_adddup2(&actions, errors[1], 2);
    posix_spawn_file_actions_addchdir_np(&actions, loginFolder_.c_str());
    const std::string home = "HOME=" + loginFolder_.string();
    const std::string path = "PATH=" + commandPath_;
    // As sshd sets it; bash then reads ~/.bashrc for a command, as it does there.
    const std::string client = "SSH_CLIENT=127.0.0.1 " + std::to_string(port_) + " " + std::to_string(port_);
    std::vector<const char*> argv;
    // The shell's first word must be the path of the program, because posix_spawn does not search
    // PATH. A shell of "/bin/bash" and the line "ls -l" give the arguments /bin/bash, -c and "ls
    // -l".
    for (const std::string& word : shell_) {
        argv.push_back(word.c_str());
    }
    argv.insert(argv.end(), {"-c", line.c_str(), nullptr});
    // The child gets these four variables and nothing from the environment of the tests.
    const char* env[] = {path.c_str(), "LANG=C", home.c_str(), client.c_str(), nullptr};
    pid_t child = -1;
    const int spawned = ::posix_spawn(&child, argv.front(), &actions, nullptr, const_cast<char**>(argv.data()),
                                      const_cast<char**>(env));
    // The child's ends are closed next on this side. An output[1] left open here would keep
    // output[0] from reaching its end, and the copy loop from finishing.
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    ::close(errors[1]);
    // These three are made non-blocking, since one stalled pipe would otherwise stop the other two
    // and a child could block on a full one.
    int toChild = input[1];
    int fromChild = output[0];
    int errChild = errors[0];
    ::fcntl(toChild, F_SETFL, O_NONBLOCK);
    ::fcntl(fromChild, F_SETFL, O_NONBLOCK);
    ::fcntl(errChild, F_SETFL, O_NONBLOCK);
    if (spawned != 0) {
        ::close(toChild);
        ::close(fromChild);
        ::close(errChild);
        return;
    }

    // Sent ahead of the command's own output, the way a login script that prints something would
    // do it.
    if (mode_ == Mode::noisy) {
        const std::string noise = "Welcome to the orvanta test host\n";
        ssh_channel_write(channel, noise.data(), static_cast<uint32_t>(noise.size()));
    }
    // Input from the client that the child has not taken yet. More is read only when this is
    // empty: if 8192 bytes arrive and the pipe takes 5000, the other 3192 go first, which keeps
    // the order and limits the memory.
    std::string pending;
    char buffer[8192];
    // The end is judged by both output pipes closing and not by the child's exit, so output still
    // in a pipe is delivered.
    while (!stop.stop_requested() && (fromChild >= 0 || errChild >= 0)) {
        if (toChild >= 0) {
            if (pending.empty()) {
                const int got = ssh_channel_read_nonblocking(channel, buffer, sizeof(buffer), 0);
                if (got > 0) {
                    pending.assign(buffer, static_cast<std::size_t>(got));
                }
                else if (got == SSH_EOF || got == SSH_ERROR || ssh_channel_is_eof(channel) != 0) {
                    ::close(toChild);
                    // The close passes the client's end of input on to the child; a program such
                    // as cat would otherwise wait for more.
                    toChild = -1;
                }
            }
            if (!pending.empty()) {
                const ssize_t put = ::write(toChild, pending.data(), pending.size());
                if (put > 0) {
                    pending.erase(0, static_cast<std::size_t>(put));
                }
                else if (put < 0 && errno != EAGAIN) {
                    ::close(toChild);
                    toChild = -1;
                    // The child no longer reads its input, so the rest is dropped, while its
                    // output is still carried.
                    pending.clear();
                }
            }
        }
        // poll skips negative descriptors, so a closed pipe needs no special case. The client's
        // input is not among the entries, and the 20 ms limit makes the loop come back to look for
        // it.
        pollfd entries[2] = {{fromChild, POLLIN, 0}, {errChild, POLLIN, 0}};
        ::poll(entries, 2, 20);
        for (int i = 0; i < 2; ++i) {
            int& fd = i == 0 ? fromChild : errChild;
            // A hang-up can arrive with data still in the pipe. Each pass therefore reads once
            // more, and the descriptor is closed only when relay() reports the end or an error.
            if (fd >= 0 && (entries[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !relay(fd, channel, i == 1)) {
                ::close(fd);
                fd = -1;
            }
        }
    }
    // Closes what is still open before the wait below, so a child that reads its input sees the
    // end of it and can exit.
    for (const int fd : {toChild, fromChild, errChild}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    // Without the kill a long command would keep waitpid from returning, and with it the
    // destructor that joins this thread.
    if (stop.stop_requested()) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // An exit with code 3 is reported as status 3, while a child ended by SIGKILL is reported as
    // the signal "KILL" with no exit status.
    if (WIFEXITED(status)) {
        ssh_channel_request_send_exit_status(channel, WEXITSTATUS(status));
    }
    else if (WIFSIGNALED(status)) {
        // sshd names the signal, without "SIG".
        const char* name = ::sigabbrev_np(WTERMSIG(status));
        ssh_channel_request_send_exit_signal(channel, name != nullptr ? name : "UNKNOWN", 0, "", "");
    }
    // The status has to be sent before this, as nothing more can be sent on the channel once it is
    // closed.
    ssh_channel_send_eof(channel);
    ssh_channel_close(channel);
    (void)session;
}

} // namespace orv::test
