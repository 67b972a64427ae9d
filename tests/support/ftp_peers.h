#pragma once

// FTP peers for the remote-access tests, each on a free port of 127.0.0.1 with a
// bounded lifetime: Debian's pyftpdlib for real behaviour, and a scripted peer
// for the malformed and hostile replies no real server sends.

#include "tests/support/subprocess.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace orv::test {

// A text of `length` random lower-case hex digits from the OS random source.
std::string randomSecret(std::size_t length = 24);

// pyftpdlib (through /usr/bin/python3) serving `root` to one user whose password
// is made for this run and handed over on standard input. Its output goes into
// `folder`; it ends by itself after `lifetime`, or when this object goes.
class PyFtpServer {
public:
    struct Options {
        std::vector<std::string> noList; // folders below the root whose listing is refused
        std::chrono::seconds lifetime{300};
        bool noChmod = false;               // SITE CHMOD refused
        bool noMkdir = false;               // MKD refused
        bool replaceOnStore = false;        // STOR over a file removes it first: the new one gets the default mode
        std::chrono::milliseconds delay{0}; // waited before each command
        std::filesystem::path hook;         // an FtpCommandHook's socket, asked before each command
    };
    PyFtpServer(const std::filesystem::path& root, const std::filesystem::path& folder, Options options);
    PyFtpServer(const std::filesystem::path& root, const std::filesystem::path& folder)
        : PyFtpServer(root, folder, Options{})
    {
    }
    ~PyFtpServer();
    PyFtpServer(const PyFtpServer&) = delete;
    PyFtpServer& operator=(const PyFtpServer&) = delete;

    // False when the server did not come up; `log()` says why.
    bool ready() const { return port_ > 0; }
    int port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& password() const { return password_; }
    std::string log() const;

private:
    std::filesystem::path folder_;
    std::string user_ = "orvanta";
    std::string password_;
    std::unique_ptr<Subprocess> process_;
    int port_ = 0;
};

// The test's side of PyFtpServer's command hook: a Unix socket on which the
// server reports each command after the login (USER and PASS never) before it
// runs it, and waits. `decide` runs on the hook's own thread while the server
// waits, so what it does to the served folders happens between two commands,
// whatever the machine's load; it gives true to let the command run, false to
// have the server drop the connection instead.
class FtpCommandHook {
public:
    using Decide = std::function<bool(const std::string& line)>;
    FtpCommandHook(std::filesystem::path socket, Decide decide);
    ~FtpCommandHook();
    FtpCommandHook(const FtpCommandHook&) = delete;
    FtpCommandHook& operator=(const FtpCommandHook&) = delete;

    const std::filesystem::path& socket() const { return socket_; }
    // Every command line reported so far.
    std::vector<std::string> lines() const;

private:
    void serve(std::stop_token stop);

    std::filesystem::path socket_;
    Decide decide_;
    int listener_ = -1;
    mutable std::mutex mutex_; // guards lines_
    std::vector<std::string> lines_;
    std::jthread thread_;
};

// A peer that plays a script: a greeting, then one step per command line it
// receives, recording every line. `{DATA}` in a reply becomes the two port
// numbers ("P1,P2") of its data listener, which takes passive connections on
// 127.0.0.1 only; `{STORED}` in a sent payload (unpaced) becomes the argument of
// the last STOR received, `{MADE}` that of the last MKD, so a listing can show a
// file or folder named at random. A transfer command answered by a step
// without data has the connection the client opened for it taken and closed.
// Once the script is played the peer answers nothing. One control connection
// at a time; the peer stops after `lifetime`.
class FakeFtpPeer {
public:
    struct Step {
        enum class Data { none, send, receive };
        Step(std::string replyText) : reply(std::move(replyText)) {} // implicit: a plain reply reads best bare
        Step(std::string replyText, Data transfer, std::string bytes, std::string afterText)
            : reply(std::move(replyText)), data(transfer), payload(std::move(bytes)), after(std::move(afterText))
        {
        }
        std::string reply; // sent after the command, CR LF included; "" sends nothing
        Data data = Data::none;
        std::string payload; // for `send`: the bytes of the data connection
        std::string after;   // sent once the transfer is over
        // For `send`: above 0, the payload goes out one byte every `pace`.
        std::chrono::milliseconds pace{0};
    };
    // A `greetingPace` above 0 sends the greeting one byte at a time at that pace.
    FakeFtpPeer(std::string greeting, std::vector<Step> steps, std::chrono::seconds lifetime = std::chrono::seconds(60),
                std::chrono::milliseconds greetingPace = std::chrono::milliseconds(0));
    ~FakeFtpPeer();
    FakeFtpPeer(const FakeFtpPeer&) = delete;
    FakeFtpPeer& operator=(const FakeFtpPeer&) = delete;

    int port() const { return port_; }
    int dataPort() const { return dataPort_; }
    std::vector<std::string> commands() const;
    // Bytes received on data connections.
    std::string received() const;
    int dataConnections() const { return dataConnections_.load(); }

private:
    void serve(std::stop_token stop);
    void play(int control, std::stop_token stop);
    bool runTransfer(const Step& step, int control, std::stop_token stop);

    std::string greeting_;
    std::vector<Step> steps_;
    std::chrono::steady_clock::time_point end_;
    std::chrono::milliseconds greetingPace_;
    int listener_ = -1;
    int dataListener_ = -1;
    int port_ = 0;
    int dataPort_ = 0;
    std::atomic<int> dataConnections_{0};
    mutable std::mutex mutex_; // guards commands_ and received_
    std::vector<std::string> commands_;
    std::string received_;
    std::string lastStored_; // the peer's own thread only
    std::string lastMade_;   // the peer's own thread only
    std::jthread thread_;
};

} // namespace orv::test
