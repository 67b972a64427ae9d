/*
 * Runs one command over one SSH connection and gives back its outputs with how it ended. Control
 * goes down runSSHCommand in a fixed order: connect the socket, give libssh a duplicate of it,
 * exchange keys, check the host key, log in, open a channel, start the command, then let exchange
 * move the data. The session is non-blocking, so a libssh call that can't finish answers "again"
 * and Waiter decides whether to wait or give up. The owning pointers are declared so that the
 * channel goes before the session, and the session before the socket and clock that Waiter refers
 * to.
 */
#include "assistant/detail/ssh_session.h"

#include "core/text.h"
#include "platform/tcp_socket.h"
#include "platform/unique_fd.h"

#include <libssh/callbacks.h>
#include <libssh/libssh.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace orv::assistant::detail {

namespace {

using platform::TcpSocket;
using Clock = RemoteClock::Clock;

// Standard error is kept up to this size, and one byte more ends the command.
constexpr std::size_t kErrCap = 64 * 1024;
// The most that one pass of exchange writes, so that reading gets its turn between pieces of a
// long input.
constexpr std::size_t kWriteChunk = 32 * 1024;
// Bounds a server that answers each set of replies with yet another set of prompts.
constexpr int kMaxPromptRounds = 8;
constexpr const char* kDefaultGlobalKnownHosts = "/etc/ssh/ssh_known_hosts";

// Ends the session and closes the socket handed to it, which libssh's own end
// of the session leaves open. libssh closes that descriptor itself on some
// failures (and the number may then be reused by another thread), so it is
// closed here only while the session still holds it.
struct SessionFree {
    // Stays -1 until runSSHCommand has handed the descriptor over; a session freed before that
    // closes nothing here, as the UniqueFd still owns it.
    int handedFd = -1;
    void operator()(ssh_session session) const
    {
        // Read first: the disconnect forgets the descriptor without closing it.
        const bool stillOurs = handedFd >= 0 && ssh_get_fd(session) == handedFd;
        ssh_disconnect(session);
        ssh_free(session);
        if (stillOurs) {
            ::close(handedFd);
        }
    }
};
using SessionPtr = std::unique_ptr<ssh_session_struct, SessionFree>;

// Closes the channel before freeing it. This needs a live session, which is why the channel is
// declared after the session in runSSHCommand.
struct ChannelFree {
    void operator()(ssh_channel channel) const
    {
        ssh_channel_close(channel);
        ssh_channel_free(channel);
    }
};
using ChannelPtr = std::unique_ptr<ssh_channel_struct, ChannelFree>;

struct KeyFree {
    void operator()(ssh_key key) const { ssh_key_free(key); }
};
// ssh_clean_pubkey_hash takes the address of the pointer in order to clear it; here it clears the
// parameter, a copy that is gone right after.
struct HashFree {
    void operator()(unsigned char* hash) const { ssh_clean_pubkey_hash(&hash); }
};
struct CharFree {
    void operator()(char* text) const { ssh_string_free_char(text); }
};

// Copies the message, since the text belongs to the session and a later libssh call may overwrite
// it. A missing or empty text becomes "unknown error", so an error line never ends in nothing.
std::string libsshError(ssh_session session)
{
    const char* text = ssh_get_error(session);
    return text != nullptr && *text != '\0' ? std::string(text) : std::string("unknown error");
}

// A variable that is set but empty counts as unset. A null fallback gives an empty string, which
// setOptions reads as "leave libssh's default alone".
std::string settingOr(const char* variable, const char* fallback)
{
    const char* value = std::getenv(variable);
    if (value != nullptr && *value != '\0') {
        return value;
    }
    return fallback != nullptr ? std::string(fallback) : std::string();
}

// The waits of one run: each ends at its deadline, on a stop, or when the
// socket is ready for libssh's next step.
class Waiter {
public:
    Waiter(const RemoteClock& clock, const TcpSocket& socket, ssh_session session)
        : clock_(clock), socket_(socket), session_(session)
    {
    }

    // Waits a short while for the socket; an error once `until` (set from
    // `limit`) has passed or a stop was asked for.
    std::optional<Error> pause(Clock::time_point until, std::chrono::milliseconds limit) const
    {
        // The stop is looked at before the deadline, so a run that is both stopped and late
        // reports the stop.
        if (clock_.stopRequested()) {
            return clock_.stopped();
        }
        if (Clock::now() >= until) {
            return clock_.timeout(limit);
        }
        // Waits for room to send only while libssh has unsent bytes; otherwise for something to
        // read. Waiting for the wrong one would either return at once over and over or sleep
        // through the server's answer.
        const bool writing = (ssh_get_poll_flags(session_) & SSH_WRITE_PENDING) != 0;
        (void)socket_.wait(writing, RemoteClock::slice(until));
        // No error means "try the step again", not "the socket is ready": the wait may have ended
        // with its slice. That is why the result of wait can be dropped.
        return std::nullopt;
    }

    // Repeats a libssh step while it answers `again`.
    template <class Step>
    Result<int> repeat(Step&& step, int again, Clock::time_point until, std::chrono::milliseconds limit) const
    {
        // The step runs before the first look at the deadline, so it gets one try even when the
        // time is already up. Any code other than `again`, failures included, goes back as a
        // value; the error side of the result holds just a timeout or a stop.
        for (;;) {
            const int rc = step();
            if (rc != again) {
                return rc;
            }
            if (std::optional<Error> stop = pause(until, limit)) {
                return *stop;
            }
        }
    }

private:
    // The clock and the socket are held by reference and the session by plain pointer, so all
    // three must outlive the Waiter.
    const RemoteClock& clock_;
    const TcpSocket& socket_;
    ssh_session session_;
};

Status setOptions(ssh_session session, const OstrikAccessProfile& profile)
{
    const int port = static_cast<int>(profile.Port);
    // Keeps libssh from reading the user's and the system's ssh configuration files, which could
    // change the host, user or keys given by the profile.
    const bool processConfig = false;
    // Left empty when the variable is unset; the option is then not set and libssh uses the user's
    // own known_hosts file.
    const std::string knownHosts = settingOr("ORVANTA_SSH_KNOWN_HOSTS", nullptr);
    const std::string globalKnownHosts = settingOr("ORVANTA_SSH_GLOBAL_KNOWN_HOSTS", kDefaultGlobalKnownHosts);
    // The host first: libssh reads "user@host" there, and the user set after it wins.
    if (ssh_options_set(session, SSH_OPTIONS_HOST, profile.Host.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PORT, &port) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_USER, profile.Username.c_str()) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_PROCESS_CONFIG, &processConfig) != SSH_OK ||
        ssh_options_set(session, SSH_OPTIONS_GLOBAL_KNOWNHOSTS, globalKnownHosts.c_str()) != SSH_OK ||
        (!knownHosts.empty() && ssh_options_set(session, SSH_OPTIONS_KNOWNHOSTS, knownHosts.c_str()) != SSH_OK)) {
        return Error{"ssh: " + libsshError(session)};
    }
    return ok();
}

// Succeeds for a key that known_hosts already lists for this host and for nothing else; no key is
// added here. The fingerprint is worked out before the lookup because both kinds of refusal show
// it.
Status verifyHostKey(ssh_session session, const OstrikAccessProfile& profile)
{
    ssh_key rawKey = nullptr;
    if (ssh_get_server_publickey(session, &rawKey) != SSH_OK) {
        return Error{"ssh: the server sent no host key: " + libsshError(session)};
    }
    const std::unique_ptr<ssh_key_struct, KeyFree> serverKey(rawKey);
    unsigned char* rawHash = nullptr;
    std::size_t hashLength = 0;
    if (ssh_get_publickey_hash(serverKey.get(), SSH_PUBLICKEY_HASH_SHA256, &rawHash, &hashLength) != 0) {
        return Error{"ssh: cannot hash the host key"};
    }
    const std::unique_ptr<unsigned char, HashFree> hash(rawHash);
    const std::unique_ptr<char, CharFree> fingerprint(
        ssh_get_fingerprint_hash(SSH_PUBLICKEY_HASH_SHA256, hash.get(), hashLength));
    const std::string shown = fingerprint ? std::string(fingerprint.get()) : std::string("SHA256:?");

    switch (ssh_session_is_known_server(session)) {
    case SSH_KNOWN_HOSTS_OK:
        return ok();
    // OTHER means the host is listed with a key of a different type. It is refused like a changed
    // key, since a server could otherwise avoid the comparison by offering another type.
    case SSH_KNOWN_HOSTS_CHANGED:
    case SSH_KNOWN_HOSTS_OTHER:
        return Error{"SSH host key изменился — возможна подмена сервера: " + shown};
    // NOT_FOUND says that there is no known_hosts file, UNKNOWN that the file has no entry for the
    // host. Both get the same advice, with the file that setOptions would use.
    case SSH_KNOWN_HOSTS_UNKNOWN:
    case SSH_KNOWN_HOSTS_NOT_FOUND:
        return Error{"SSH host key не найден в known_hosts: " + shown +
                     ". Сверь отпечаток с ключом сервера и добавь его, например: ssh-keyscan -p " +
                     std::to_string(profile.Port) + " " + profile.Host + " >> " +
                     settingOr("ORVANTA_SSH_KNOWN_HOSTS", "~/.ssh/known_hosts")};
    case SSH_KNOWN_HOSTS_ERROR:
        break;
    }
    return Error{"ssh: known_hosts: " + libsshError(session)};
}

// Turns libssh's bit mask into text for the error message: with the password and interactive bits
// set it gives "password, keyboard-interactive", and with none of the three known bits "none".
std::string methodNames(int methods)
{
    std::string names;
    const std::pair<int, const char*> known[] = {
        {SSH_AUTH_METHOD_PUBLICKEY, "publickey"},
        {SSH_AUTH_METHOD_PASSWORD, "password"},
        {SSH_AUTH_METHOD_INTERACTIVE, "keyboard-interactive"},
    };
    for (const auto& [bit, name] : known) {
        if ((methods & bit) != 0) {
            names += names.empty() ? "" : ", ";
            names += name;
        }
    }
    return names.empty() ? std::string("none") : names;
}

// Answers every prompt that does not echo with the password; echoed prompts
// (a user name, say) get an empty answer.
Result<int> keyboardInteractive(ssh_session session, const std::string& password, const Waiter& waiter,
                                Clock::time_point until, std::chrono::milliseconds limit)
{
    auto step = [&] { return ssh_userauth_kbdint(session, nullptr, nullptr); };
    // The first call starts the exchange. SSH_AUTH_INFO means that prompts are waiting; the
    // answers are stored by setanswer and sent by the next call of the same step.
    Result<int> rc = waiter.repeat(step, SSH_AUTH_AGAIN, until, limit);
    // A server still asking after eight rounds leaves SSH_AUTH_INFO as the result, which
    // authenticate treats as this method not having worked. A round without prompts still calls
    // the step, as the server waits for a reply to it too.
    for (int round = 0; rc && *rc == SSH_AUTH_INFO && round < kMaxPromptRounds; ++round) {
        const int prompts = ssh_userauth_kbdint_getnprompts(session);
        for (int i = 0; i < prompts; ++i) {
            char echo = 0;
            (void)ssh_userauth_kbdint_getprompt(session, static_cast<unsigned>(i), &echo);
            if (ssh_userauth_kbdint_setanswer(session, static_cast<unsigned>(i), echo != 0 ? "" : password.c_str()) <
                0) {
                return Error{"ssh: " + libsshError(session)};
            }
        }
        rc = waiter.repeat(step, SSH_AUTH_AGAIN, until, limit);
    }
    return rc;
}

// Tries the key first, then the password by one of two methods. A method that is denied or just
// partly enough lets the next one run; success, a libssh error, a timeout or a stop ends the login
// at once. All attempts share the one deadline `until`.
Status authenticate(ssh_session session, const SSHAuthMethods& auth, const Waiter& waiter, Clock::time_point until,
                    std::chrono::milliseconds limit)
{
    std::vector<std::string> tried;
    // Despite its name it also reports success: a value means that the login is decided either
    // way, an empty optional that the next method should be tried.
    auto failed = [&](Result<int> rc) -> std::optional<Status> {
        if (!rc) {
            return Status(rc.error());
        }
        if (*rc == SSH_AUTH_SUCCESS) {
            return ok();
        }
        if (*rc == SSH_AUTH_ERROR) {
            return Status(Error{"ssh: authentication failed: " + libsshError(session)});
        }
        return std::nullopt; // denied or partial: the next method may do
    };

    if (auth.key() != nullptr) {
        tried.emplace_back("publickey");
        auto step = [&] { return ssh_userauth_publickey(session, nullptr, auth.key()); };
        if (std::optional<Status> done = failed(waiter.repeat(step, SSH_AUTH_AGAIN, until, limit))) {
            return *done;
        }
    }
    if (!auth.password().empty()) {
        // The server names its methods in its reply to a login attempt, so ssh_userauth_list has
        // nothing to give before one. A key attempt has already served for that.
        if (auth.key() == nullptr) {
            // Asks for the server's methods (and lets in a server that needs none).
            auto step = [&] { return ssh_userauth_none(session, nullptr); };
            if (std::optional<Status> done = failed(waiter.repeat(step, SSH_AUTH_AGAIN, until, limit))) {
                return *done;
            }
        }
        const int offered = ssh_userauth_list(session, nullptr);
        // The plain password goes before the interactive form, which is used just where the server
        // doesn't offer the first. The password is thus sent by one method, not by both.
        if ((offered & SSH_AUTH_METHOD_PASSWORD) != 0) {
            tried.emplace_back("password");
            auto step = [&] { return ssh_userauth_password(session, nullptr, auth.password().c_str()); };
            if (std::optional<Status> done = failed(waiter.repeat(step, SSH_AUTH_AGAIN, until, limit))) {
                return *done;
            }
        }
        else if ((offered & SSH_AUTH_METHOD_INTERACTIVE) != 0) {
            tried.emplace_back("keyboard-interactive");
            if (std::optional<Status> done =
                    failed(keyboardInteractive(session, auth.password(), waiter, until, limit))) {
                return *done;
            }
        }
    }
    std::string triedNames;
    for (const auto& name : tried) {
        triedNames += triedNames.empty() ? "" : ", ";
        triedNames += name;
    }
    return Error{"ssh: authentication failed (tried: " + (triedNames.empty() ? std::string("none") : triedNames) +
                 "; the server offers: " + methodNames(ssh_userauth_list(session, nullptr)) + ")"};
}

// The signal a command ended by, which libssh 0.10 hands only to a callback.
// The callback runs inside libssh's calls on the operation's thread and
// neither allocates nor throws.
struct ExitSignal {
    // A fixed array, so that the callback needs no allocation: up to 31 characters and the closing
    // zero.
    std::array<char, 32> name{};
    bool seen = false;
};

void recordExitSignal(ssh_session, ssh_channel, const char* signal, int, const char*, const char*,
                      void* userdata) noexcept
{
    auto* into = static_cast<ExitSignal*>(userdata);
    if (into == nullptr || signal == nullptr) {
        return;
    }
    // A longer name is cut to 31 characters, which leaves room for the zero written after it.
    const std::size_t length = std::min(std::strlen(signal), into->name.size() - 1);
    std::memcpy(into->name.data(), signal, length);
    into->name[length] = '\0';
    into->seen = true;
}

constexpr std::string_view kStartLine = "__WR_START__\n";
constexpr std::string_view kOpenLine = "__WR_OPEN__\n";

// The start line begins standard output or follows a line feed (a login
// script may print before it); the open line must come right after it.
SSHOpenMark openMarkOf(std::string_view out)
{
    // For "hi\n__WR_START__\n__WR_OP" the search finds the line feed at 2. The 14 bytes of line
    // feed and start line are skipped, which gives 16, and the rest "__WR_OP" is a beginning of
    // the open line, so the mark is `started`.
    std::size_t start = out.starts_with(kStartLine) ? 0 : out.find("\n" + std::string(kStartLine));
    if (start == std::string_view::npos) {
        return SSHOpenMark::none;
    }
    start += out[start] == '\n' ? kStartLine.size() + 1 : kStartLine.size();
    const std::string_view after = out.substr(start, kOpenLine.size());
    // A line that is still incomplete counts as `started` as long as it matches so far, and
    // nothing at all after the start line matches too. The first byte that differs makes it
    // `other`.
    if (after.size() < kOpenLine.size()) {
        return kOpenLine.starts_with(after) ? SSHOpenMark::started : SSHOpenMark::other;
    }
    return after == kOpenLine ? SSHOpenMark::opened : SSHOpenMark::other;
}

// Appends what still fits below the cap and drops the rest. With 65000 bytes held and a cap of
// 65536, a piece of 1000 adds 536.
void keepUpTo(std::string& into, const char* bytes, std::size_t count, std::size_t cap)
{
    if (into.size() < cap) {
        into.append(bytes, std::min(count, cap - into.size()));
    }
}

// Feeds standard input, collects both outputs to the end of the command, then
// waits for its exit status.
Result<SSHCommandOutput> exchange(ssh_session session, ssh_channel channel, const SSHCommand& command,
                                  const Waiter& waiter, const RemoteClock& clock)
{
    // The idle limit counts from the last byte moved in either direction, not from the start of
    // the command.
    const std::chrono::milliseconds idle = clock.limits().idle;
    SSHCommandOutput output;
    // A command without input gets an empty one, so the first pass closes its standard input.
    const std::string_view input = command.input.value_or(std::string_view());
    std::size_t written = 0;
    bool inputClosed = false;
    Clock::time_point until = clock.until(idle);
    // The far end of time means "no open limit running": it is replaced once the start line has
    // been seen.
    Clock::time_point openUntil = Clock::time_point::max();
    std::array<char, 16384> buffer{};

    // Each pass writes one piece, reads once from each output and then waits only if nothing
    // moved. Writing all the input first could hang: a command that fills its output window stops
    // reading its input until someone reads from it.
    for (;;) {
        bool progress = false;
        if (!inputClosed) {
            if (written < input.size()) {
                // The channel window is what the server is ready to take. With 100000 bytes left
                // and a window of 20000 this gives 20000; with a window of 0 nothing is written
                // and the pass goes on to reading.
                const std::size_t room =
                    std::min({input.size() - written, kWriteChunk, std::size_t{ssh_channel_window_size(channel)}});
                if (room > 0) {
                    const int sent = ssh_channel_write(channel, input.data() + written, static_cast<uint32_t>(room));
                    if (sent == SSH_ERROR) {
                        // A failed write doesn't end the exchange: the command may have exited
                        // early, and its error text and exit status tell why.
                        output.inputFailure = Error{"ssh: " + libsshError(session)};
                        inputClosed = true;
                    }
                    else if (sent > 0) {
                        written += static_cast<std::size_t>(sent);
                        progress = true;
                    }
                }
            }
            if (!inputClosed && written == input.size()) {
                // The end of standard input is what lets a remote `cat` finish.
                if (ssh_channel_send_eof(channel) == SSH_ERROR && command.input) {
                    output.inputFailure = Error{"ssh: " + libsshError(session)};
                }
                inputClosed = true;
            }
        }
        for (const int stream : {0, 1}) {
            const int got = ssh_channel_read_nonblocking(channel, buffer.data(), buffer.size(), stream);
            if (got == SSH_ERROR) {
                // Kept inside the output rather than returned as an error, because the command has
                // been started and may have done its work.
                output.failure = Error{"ssh: " + libsshError(session)};
                return output;
            }
            // Zero and the negative codes other than SSH_ERROR mean that there is nothing to take
            // from this stream now; its end is looked at below.
            if (got <= 0) {
                continue;
            }
            progress = true;
            const auto count = static_cast<std::size_t>(got);
            if (stream == 1) {
                // An error stream that never ends must not hold the operation.
                if (output.err.size() + count > kErrCap) {
                    keepUpTo(output.err, buffer.data(), count, kErrCap);
                    output.errOverflow = true;
                    return output;
                }
                output.err.append(buffer.data(), count);
                continue;
            }
            // Unlike standard error, the piece that would pass the cap is dropped whole, so `out`
            // may end short of outCap. With outCap left at 0, the first byte ends the command.
            if (output.out.size() + count > command.outCap) {
                output.outOverflow = true;
                return output;
            }
            output.out.append(buffer.data(), count);
            // The mark is worked out again from the whole output, since a line may arrive in
            // pieces. Once it is `opened` or `other` it is final and the search stops.
            if (command.openLimit.count() > 0 &&
                (output.openMark == SSHOpenMark::none || output.openMark == SSHOpenMark::started)) {
                const SSHOpenMark was = output.openMark;
                output.openMark = openMarkOf(output.out);
                // The open limit starts when the start line is seen, so the time to connect and
                // log in isn't counted. If both lines come in one piece, the mark goes straight to
                // `opened` and no limit runs.
                if (was == SSHOpenMark::none && output.openMark == SSHOpenMark::started) {
                    openUntil = Clock::now() + command.openLimit;
                }
            }
        }
        // libssh reports the end only when its buffers for both streams are empty, so no output is
        // lost by leaving here.
        if (ssh_channel_is_eof(channel) != 0) {
            break;
        }
        const bool awaitingOpen = output.openMark == SSHOpenMark::started;
        // Looked at before the progress test; otherwise a steady flow on standard error would put
        // off the open limit.
        if (awaitingOpen && Clock::now() >= openUntil) {
            output.openLate = true;
            return output;
        }
        // More data may already be buffered, so the next pass starts without a wait.
        if (progress) {
            until = clock.until(idle);
            continue;
        }
        // While the open line is awaited, the nearer deadline ends the wait: with 30 seconds of
        // idle time and 5 of open time left, that is 5.
        if (std::optional<Error> stop = waiter.pause(awaitingOpen ? std::min(until, openUntil) : until, idle)) {
            // The error from pause doesn't say which deadline passed, so the open limit is checked
            // again here. A stop takes precedence and is returned as an error.
            if (awaitingOpen && Clock::now() >= openUntil && !clock.stopRequested()) {
                output.openLate = true;
                return output;
            }
            if (command.partialAtTotal && clock.totalExpired()) {
                output.cut = true;
                return output;
            }
            return *stop;
        }
    }

    // The exit status is a message of its own and may arrive after the end of the output; -1 means
    // that it isn't here yet.
    for (;;) {
        const int status = ssh_channel_get_exit_status(channel);
        if (status != -1) {
            output.exitStatus = status;
            break;
        }
        if (ssh_channel_is_closed(channel) != 0 || ssh_is_connected(session) == 0) {
            break; // ended without a status (by a signal, say)
        }
        if (std::optional<Error> stop = waiter.pause(until, idle)) {
            return *stop;
        }
    }
    return output;
}

} // namespace

Result<SSHCommandOutput> runSSHCommand(const OstrikAccessProfile& profile, const SSHAuthMethods& auth,
                                       const SSHCommand& command, const RemoteLimits& limits)
{
    RemoteClock clock(limits, "ssh");
    const std::string address = hostPort(profile.Host, profile.Port);
    // The range is checked before the casts to int here and in setOptions, so a value outside it
    // doesn't get cut down to some other port.
    if (profile.Port < 1 || profile.Port > 65535) {
        return Error{"ssh: dial tcp " + address + ": invalid port"};
    }

    const Clock::time_point connectUntil = clock.until(limits.connect);
    std::string connectError;
    std::optional<TcpSocket> socket =
        TcpSocket::connect(profile.Host, static_cast<int>(profile.Port), connectUntil, connectError, limits.stop);
    // An empty socket stands for a stop, a timeout or a network failure alike. They are told apart
    // in this order, and the socket's own message is used for the last.
    if (!socket) {
        if (clock.stopRequested()) {
            return clock.stopped();
        }
        if (Clock::now() >= connectUntil) {
            return clock.timeout(limits.connect);
        }
        return Error{"ssh: dial tcp " + address + ": " + connectError};
    }

    // libssh is handed a descriptor of its own, which the session's end closes.
    platform::UniqueFd handed = socket->duplicate();
    if (!handed) {
        return Error{"ssh: cannot hand the connection over"};
    }
    int fd = handed.get();
    // Declared after `handed`: on an early return the session is freed first, with handedFd still
    // -1, and the UniqueFd then closes the descriptor.
    SessionPtr session(ssh_new(), SessionFree{});
    if (!session) {
        return Error{"ssh: cannot create a session"};
    }
    // From here on libssh calls answer SSH_AGAIN instead of waiting, which Waiter depends on to
    // keep the deadlines and the stop.
    ssh_set_blocking(session.get(), 0);
    if (Status set = setOptions(session.get(), profile); !set) {
        return set.error();
    }
    if (ssh_options_set(session.get(), SSH_OPTIONS_FD, &fd) != SSH_OK) {
        return Error{"ssh: " + libsshError(session.get())};
    }
    // Ownership moves once libssh has accepted the descriptor. Released earlier, it would leak on
    // a failure above; kept, it would be closed twice.
    session.get_deleter().handedFd = handed.release();

    const Waiter waiter(clock, *socket, session.get());
    // One deadline covers both the key exchange and the login.
    const Clock::time_point handshakeUntil = clock.until(limits.handshake);
    int rc = ssh_connect(session.get());
    while (rc == SSH_AGAIN) {
        if (std::optional<Error> stop = waiter.pause(handshakeUntil, limits.handshake)) {
            return *stop;
        }
        rc = ssh_connect(session.get());
    }
    if (rc != SSH_OK) {
        return Error{"ssh: handshake failed: " + libsshError(session.get())};
    }
    // Must come before the login, so that a password doesn't go to a server whose key isn't known.
    if (Status known = verifyHostKey(session.get(), profile); !known) {
        return known.error();
    }
    if (Status in = authenticate(session.get(), auth, waiter, handshakeUntil, limits.handshake); !in) {
        return in.error();
    }

    // Both outlive the channel, whose end may still run the callback.
    ExitSignal exitSignal;
    ssh_channel_callbacks_struct callbacks{};
    callbacks.userdata = &exitSignal;
    callbacks.channel_exit_signal_function = &recordExitSignal;
    // Fills in the structure's size, by which libssh tells which callbacks it holds.
    ssh_callbacks_init(&callbacks);
    const ChannelPtr channel(ssh_channel_new(session.get()));
    if (!channel) {
        return Error{"ssh: session failed: " + libsshError(session.get())};
    }
    // Set before the command starts, so that even one that dies at once has its signal recorded.
    if (ssh_set_channel_callbacks(channel.get(), &callbacks) != SSH_OK) {
        return Error{"ssh: session failed: " + libsshError(session.get())};
    }
    // Opening the channel and starting the command each get a fresh idle limit.
    const Clock::time_point openUntil = clock.until(limits.idle);
    Result<int> opened =
        waiter.repeat([&] { return ssh_channel_open_session(channel.get()); }, SSH_AGAIN, openUntil, limits.idle);
    if (!opened) {
        return opened.error();
    }
    if (*opened != SSH_OK) {
        return Error{"ssh: session failed: " + libsshError(session.get())};
    }
    Result<int> started = waiter.repeat([&] { return ssh_channel_request_exec(channel.get(), command.line.c_str()); },
                                        SSH_AGAIN, clock.until(limits.idle), limits.idle);
    if (!started) {
        return started.error();
    }
    if (*started != SSH_OK) {
        return Error{"ssh: session failed: " + libsshError(session.get())};
    }
    Result<SSHCommandOutput> output = exchange(session.get(), channel.get(), command, waiter, clock);
    // The callback runs during the libssh calls in exchange, so the signal can be read once that
    // returns. A run that ended in an error has no output to put it in.
    if (output && exitSignal.seen) {
        output->exitSignal = std::string(exitSignal.name.data());
    }
    return output;
}

} // namespace orv::assistant::detail
