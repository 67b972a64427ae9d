/*
 * Gives FTP client tests something to talk to: a child Python server, a helper socket that lets a
 * test decide on each line sent to it, and a scripted peer that plays canned replies. The last two
 * each run one background thread that serves one connection at a time and records what arrives;
 * the accessors copy those records under a mutex. Waits are cut into short polls so that a stop
 * request is noticed. Each destructor ends its process or joins its thread before the sockets go.
 */
#include "tests/support/ftp_peers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <random>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace orv::test {

namespace {

constexpr int kPreferredDataPort = 50000; // 195,80: the port of the examples

std::string supportFolder()
{
    return ORV_TEST_SUPPORT_DIR;
}

// A listening socket on 127.0.0.1 (the port given, or any when 0); -1 when busy.
int listenOn(int port, int& bound)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    // With port 0 the kernel picks the port, so the real number has to be read back.
    socklen_t length = sizeof(address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    bound = ntohs(address.sin_port);
    return fd;
}

// Waits up to `limit` for a connection on `listener`.
int acceptWithin(int listener, std::chrono::milliseconds limit, const std::stop_token& stop)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    // Polling in 50 ms slices lets a stop end the wait early. The result is -1 on a stop, on
    // time-out or when accept4 fails.
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
        pollfd entry{listener, POLLIN, 0};
        if (::poll(&entry, 1, 50) > 0) {
            return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        }
    }
    return -1;
}

void sendAll(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error; otherwise SIGPIPE could
        // kill the test process. A send may take only part of the bytes, hence the loop.
        const ssize_t put = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (put <= 0) {
            return;
        }
        bytes.remove_prefix(static_cast<std::size_t>(put));
    }
}

// One byte every `pace`, until the bytes are out, the client goes or a stop.
void trickle(int fd, std::string_view bytes, std::chrono::milliseconds pace, const std::stop_token& stop)
{
    for (const char byte : bytes) {
        if (stop.stop_requested() || ::send(fd, &byte, 1, MSG_NOSIGNAL) <= 0) {
            return;
        }
        // The pause also follows the last byte, so 10 bytes at 100 ms take about a second. A stop
        // is seen only between pauses.
        std::this_thread::sleep_for(pace);
    }
}

} // namespace

std::string randomSecret(std::size_t length)
{
    std::random_device device;
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (std::size_t i = 0; i < length; ++i) {
        text += kHex[device() % 16];
    }
    return text;
}

// ---------------------------------------------------------------------------
// pyftpdlib

PyFtpServer::PyFtpServer(const std::filesystem::path& root, const std::filesystem::path& folder, Options options)
    : folder_(folder), password_(randomSecret())
{
    // The password is not among these arguments, which other local processes can read; it is
    // handed to Subprocess separately, as a line of its own.
    std::vector<std::string> argv = {
        "/usr/bin/python3", supportFolder() + "/ftp_server.py",      "--root", root.string(), "--user", user_,
        "--lifetime",       std::to_string(options.lifetime.count())};
    for (const auto& noList : options.noList) {
        argv.push_back("--no-list");
        argv.push_back(noList);
    }
    if (options.replaceOnStore) {
        argv.emplace_back("--replace-on-store");
    }
    if (options.noChmod) {
        argv.emplace_back("--no-chmod");
    }
    if (options.noMkdir) {
        argv.emplace_back("--no-mkdir");
    }
    if (options.delay.count() > 0) {
        argv.emplace_back("--delay");
        argv.push_back(std::to_string(options.delay.count()));
    }
    if (!options.hook.empty()) {
        argv.emplace_back("--hook");
        argv.push_back(options.hook.string());
    }
    // PYTHONDONTWRITEBYTECODE keeps Python from leaving bytecode caches beside the script's
    // modules.
    const std::vector<std::string> env = {"PATH=/usr/bin:/bin", "LANG=C.UTF-8", "PYTHONDONTWRITEBYTECODE=1"};
    process_ = std::make_unique<Subprocess>(argv, env, folder_ / "ftpd.out", folder_ / "ftpd.err", password_ + "\n");
    const auto end = std::chrono::steady_clock::now() + kProcessWait;
    // If the process ends or the wait runs out, the constructor still returns normally and port_
    // keeps its initial value.
    while (std::chrono::steady_clock::now() < end && process_->running()) {
        const std::string out = readFile(folder_ / "ftpd.out");
        // The port counts only once its line is complete: a half-written "50" of "50123" would
        // otherwise be taken as port 50.
        if (!out.empty() && out.back() == '\n') {
            port_ = std::stoi(out);
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

PyFtpServer::~PyFtpServer()
{
    if (process_) {
        process_->stop();
    }
}

std::string PyFtpServer::log() const
{
    return readFile(folder_ / "ftpd.err");
}

// ---------------------------------------------------------------------------
// The command hook

FtpCommandHook::FtpCommandHook(std::filesystem::path socket, Decide decide)
    : socket_(std::move(socket)), decide_(std::move(decide))
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = socket_.string();
    // The path needs room for its terminating zero, so a length equal to the array is refused too.
    // The zero itself comes from the value-initialised address.
    if (path.size() >= sizeof(address.sun_path)) {
        ADD_FAILURE() << "the hook's socket path is too long: " << path;
        return;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
        ::listen(listener_, 8) != 0) {
        ADD_FAILURE() << "the FTP command hook cannot listen on " << path;
        return;
    }
    // Started last, when listener_ is ready. After an early return above there is no thread, which
    // is why the destructor checks joinable().
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

FtpCommandHook::~FtpCommandHook()
{
    // The thread must be gone before the listener is closed, since it polls that descriptor until
    // it ends.
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    if (listener_ >= 0) {
        ::close(listener_);
    }
    // The error_code overload keeps a missing socket file from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove(socket_, ignored);
}

std::vector<std::string> FtpCommandHook::lines() const
{
    std::lock_guard lock(mutex_);
    return lines_;
}

// Each connection carries one question: the first line is recorded, decide_ judges it on this
// thread, and "go" or "drop" is sent back. A peer that closes before a newline gets no answer and
// leaves no record.
void FtpCommandHook::serve(std::stop_token stop)
{
    while (!stop.stop_requested()) {
        const int peer = acceptWithin(listener_, std::chrono::milliseconds(200), stop);
        if (peer < 0) {
            continue;
        }
        std::string line;
        char buffer[4096];
        while (!stop.stop_requested() && line.find('\n') == std::string::npos) {
            pollfd entry{peer, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(peer, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            line.append(buffer, static_cast<std::size_t>(got));
        }
        if (const std::size_t feed = line.find('\n'); feed != std::string::npos) {
            // Cuts off the newline and whatever came after it.
            line.resize(feed);
            {
                std::lock_guard lock(mutex_);
                // The lock is released before decide_ runs, so the callback may call lines()
                // without a deadlock, and will find this line there.
                lines_.push_back(line);
            }
            sendAll(peer, decide_(line) ? "go\n" : "drop\n");
        }
        ::close(peer);
    }
}

// ---------------------------------------------------------------------------
// The scripted peer

FakeFtpPeer::FakeFtpPeer(std::string greeting, std::vector<Step> steps, std::chrono::seconds lifetime,
                         std::chrono::milliseconds greetingPace)
    : greeting_(std::move(greeting)), steps_(std::move(steps)), end_(std::chrono::steady_clock::now() + lifetime),
      greetingPace_(greetingPace)
{
    listener_ = listenOn(0, port_);
    dataListener_ = listenOn(kPreferredDataPort, dataPort_);
    if (dataListener_ < 0) {
        // The usual port may be taken, for example by another test running at the same time; any
        // free one will do, as the replies are filled in below.
        dataListener_ = listenOn(0, dataPort_);
    }
    if (listener_ < 0 || dataListener_ < 0) {
        ADD_FAILURE() << "the fake FTP peer cannot listen on 127.0.0.1";
        return;
    }
    // FTP writes a port as two bytes, high first: 50000 / 256 is 195 and 50000 % 256 is 80, giving
    // "195,80". The steps are rewritten before the thread starts, so they need no lock.
    const std::string numbers = std::to_string(dataPort_ / 256) + "," + std::to_string(dataPort_ % 256);
    for (Step& step : steps_) {
        for (std::string* text : {&step.reply, &step.after}) {
            for (std::size_t at = text->find("{DATA}"); at != std::string::npos; at = text->find("{DATA}")) {
                text->replace(at, 6, numbers);
            }
        }
    }
    thread_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

FakeFtpPeer::~FakeFtpPeer()
{
    thread_.request_stop();
    if (thread_.joinable()) {
        thread_.join();
    }
    for (const int fd : {listener_, dataListener_}) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

std::vector<std::string> FakeFtpPeer::commands() const
{
    std::lock_guard lock(mutex_);
    return commands_;
}

// Uploads are appended one after another with nothing between them; during a transfer this is the
// part that has arrived so far.
std::string FakeFtpPeer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

// The lifetime runs from construction and covers all connections together. Each new control
// connection plays the script from its first step, while the records and the last stored and made
// names carry over.
void FakeFtpPeer::serve(std::stop_token stop)
{
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < end_) {
        const int control = acceptWithin(listener_, std::chrono::milliseconds(200), stop);
        if (control >= 0) {
            play(control, stop);
            ::close(control);
        }
    }
}

// Each command line uses up one step, whatever the command says, so the script must list its steps
// in the order the client sends its commands.
void FakeFtpPeer::play(int control, std::stop_token stop)
{
    if (greetingPace_.count() > 0) {
        trickle(control, greeting_, greetingPace_, stop);
    }
    else {
        sendAll(control, greeting_);
    }
    std::size_t next = 0;
    std::string pending;
    char buffer[4096];
    while (!stop.stop_requested() && std::chrono::steady_clock::now() < end_) {
        pollfd entry{control, POLLIN, 0};
        if (::poll(&entry, 1, 50) <= 0) {
            continue;
        }
        const ssize_t got = ::recv(control, buffer, sizeof(buffer), 0);
        if (got <= 0) {
            return; // the client went away
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        // One read may hold several commands or only part of one; the unfinished rest stays in
        // pending for the next read.
        for (std::size_t feed = pending.find('\n'); feed != std::string::npos; feed = pending.find('\n')) {
            std::string line = pending.substr(0, feed);
            pending.erase(0, feed + 1);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            {
                std::lock_guard lock(mutex_);
                commands_.push_back(line);
            }
            if (line.starts_with("STOR ")) {
                // Kept for the {STORED} placeholder: "STOR a.txt" leaves "a.txt".
                lastStored_ = line.substr(5);
            }
            if (line.starts_with("MKD ")) {
                lastMade_ = line.substr(4);
            }
            if (next >= steps_.size()) {
                // The command has still been recorded, and the connection stays open until the
                // client leaves, the lifetime ends or a stop comes.
                continue; // the script is over: silence
            }
            const Step& step = steps_[next++];
            if (step.data == Step::Data::none) {
                // A transfer refused: the client connected before it sent the
                // command, so that connection is waiting; left there, the next
                // transfer would take it.
                if (line.starts_with("RETR") || line.starts_with("STOR") || line.starts_with("LIST")) {
                    // If no such connection is waiting, the refusal is still sent, a second later.
                    if (const int unused = acceptWithin(dataListener_, std::chrono::seconds(1), stop); unused >= 0) {
                        ::close(unused);
                    }
                }
                sendAll(control, step.reply);
            }
            else if (!runTransfer(step, control, stop)) {
                // No data connection came, so the control connection is closed without a reply.
                return;
            }
        }
    }
}

// Plays one transfer in protocol order: take the data connection, send the opening reply, move the
// bytes, close the data connection, send the closing reply.
bool FakeFtpPeer::runTransfer(const Step& step, int control, std::stop_token stop)
{
    const int data = acceptWithin(dataListener_, std::chrono::seconds(5), stop);
    if (data < 0) {
        return false;
    }
    // Connections that play() drops for a refused transfer are not counted.
    ++dataConnections_;
    sendAll(control, step.reply);
    if (step.data == Step::Data::send && step.pace.count() > 0) {
        // A paced payload goes out as written; the placeholders are filled only in the branch
        // below.
        trickle(data, step.payload, step.pace, stop);
    }
    else if (step.data == Step::Data::send) {
        std::string payload = step.payload;
        // Lets a scripted listing show a name the client chose at run time: after "STOR a.tmp",
        // "{STORED}" becomes "a.tmp".
        for (std::size_t at = payload.find("{STORED}"); at != std::string::npos; at = payload.find("{STORED}")) {
            payload.replace(at, 8, lastStored_);
        }
        for (std::size_t at = payload.find("{MADE}"); at != std::string::npos; at = payload.find("{MADE}")) {
            payload.replace(at, 6, lastMade_);
        }
        sendAll(data, payload);
    }
    else {
        char buffer[4096];
        for (;;) {
            pollfd entry{data, POLLIN, 0};
            // The client marks the end of an upload by closing the data connection. Five seconds
            // of silence or a stop ends the reading as well, and the closing reply is sent all the
            // same.
            if (stop.stop_requested() || ::poll(&entry, 1, 5000) <= 0) {
                break;
            }
            const ssize_t got = ::recv(data, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<std::size_t>(got));
        }
    }
    ::close(data);
    // Sent after the close, because the client learns that a download is complete from the end of
    // the data connection.
    sendAll(control, step.after);
    return true;
}

} // namespace orv::test
