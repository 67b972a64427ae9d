// The FTP client against real and scripted peers on 127.0.0.1.

#include "assistant/ftp.h"

#include "tests/support/ftp_peers.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <stop_token>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::assistant {
namespace {

namespace fs = std::filesystem;
using test::FakeFtpPeer;
using Step = FakeFtpPeer::Step;
using namespace std::chrono_literals;

void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

OstrikAccessProfile profileFor(int port, std::string user, std::string password)
{
    OstrikAccessProfile profile;
    profile.Kind = "ftp";
    profile.Host = "127.0.0.1";
    profile.Port = port;
    profile.Username = std::move(user);
    profile.Secret = std::move(password);
    return profile;
}

// The product's own limits; the tests of the deadlines set theirs.
RemoteLimits defaultLimits()
{
    return RemoteLimits{};
}

// ---------------------------------------------------------------------------
// pyftpdlib

class OstrikFTPServer : public testing::Test {
protected:
    void SetUp() override
    {
        root_ = sandbox_ / "site";
        writeFile(root_ / "a.txt", "hello ftp\n");
        fs::create_directories(root_ / "my  docs");
        writeFile(root_ / "my  docs" / "inner.txt", "inner");
        fs::create_symlink("a.txt", root_ / "current");
        writeFile(root_ / "exact.bin", std::string(kFTPRetrieveCap, 'e'));
        writeFile(root_ / "over.bin", std::string(kFTPRetrieveCap + 1, 'o'));
        fs::create_directories(root_ / "secret");
        server_ = std::make_unique<test::PyFtpServer>(
            root_, sandbox_.path(), test::PyFtpServer::Options{{"secret"}, std::chrono::seconds(120)});
        ASSERT_TRUE(server_->ready()) << server_->log();
    }

    ostrikFTPConn login()
    {
        Result<ostrikFTPConn> conn =
            dialOstrikFTP(profileFor(server_->port(), server_->user(), server_->password()), defaultLimits());
        EXPECT_TRUE(conn) << conn.error().message;
        return conn ? std::move(*conn) : ostrikFTPConn();
    }

    test::SandboxDir sandbox_;
    fs::path root_;
    std::unique_ptr<test::PyFtpServer> server_;
};

TEST_F(OstrikFTPServer, AWrongPasswordGivesTheServersReplyOnly)
{
    const std::string wrong = "wrong-" + test::randomSecret(12);
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(server_->port(), server_->user(), wrong), defaultLimits());
    ASSERT_FALSE(conn);
    EXPECT_TRUE(conn.error().message.starts_with("530 ")) << conn.error().message;
    EXPECT_EQ(conn.error().message.find(wrong), std::string::npos);
    EXPECT_EQ(server_->log().find(wrong), std::string::npos);
}

TEST_F(OstrikFTPServer, ListsNamesWithBlanksAndLinks)
{
    ostrikFTPConn conn = login();
    Result<FTPFolderListing> listing = conn.listDetails();
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->unknownLines, 0u);
    std::map<std::string, OstrikFileEntry> byPath;
    for (const auto& line : listing->lines) {
        byPath[line.entry.Path] = line.entry;
    }
    EXPECT_EQ(byPath["a.txt"], (OstrikFileEntry{"a.txt", "file", 10}));
    EXPECT_EQ(byPath["my  docs"].Type, "dir"); // two blanks stay two
    EXPECT_EQ(byPath["current"], (OstrikFileEntry{"current", "link", 5}));
    EXPECT_EQ(byPath.size(), 6u);

    ASSERT_TRUE(conn.changeFolder("my  docs"));
    Result<std::vector<OstrikFileEntry>> inner = conn.list();
    ASSERT_TRUE(inner) << inner.error().message;
    EXPECT_EQ(*inner, (std::vector<OstrikFileEntry>{{"inner.txt", "file", 5}}));
    ASSERT_TRUE(conn.changeFolder(".."));

    ASSERT_TRUE(conn.changeFolder("secret"));
    Result<std::vector<OstrikFileEntry>> refused = conn.list();
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("550 ")) << refused.error().message;
    Status missing = conn.changeFolder("/nowhere");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("550 ")) << missing.error().message;
    ASSERT_TRUE(conn.changeFolder("/"));
    // The connection still serves after a refused listing.
    Result<std::int64_t> size = conn.size("a.txt");
    ASSERT_TRUE(size) << size.error().message;
    EXPECT_EQ(*size, 10);
}

TEST_F(OstrikFTPServer, RetrieveStopsAtTwoMebibytes)
{
    ostrikFTPConn conn = login();
    Result<std::string> exact = conn.retrieve("exact.bin");
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->size(), kFTPRetrieveCap);

    Result<std::string> over = conn.retrieve("over.bin");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "FTP preview ограничен файлами до 2048 KB");

    ostrikFTPConn again = login();
    Result<std::string> missing = again.retrieve("missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().message.starts_with("550 ")) << missing.error().message;
}

TEST_F(OstrikFTPServer, StoresRenamesAndDeletes)
{
    ostrikFTPConn conn = login();
    const std::string text = "новый текст\r\nline 2\n";
    ASSERT_TRUE(conn.store("my  docs/new.txt", text));
    EXPECT_EQ(test::readFile(root_ / "my  docs" / "new.txt"), text);

    ASSERT_TRUE(conn.rename("my  docs/new.txt", "renamed.txt"));
    EXPECT_FALSE(fs::exists(root_ / "my  docs" / "new.txt"));
    EXPECT_EQ(test::readFile(root_ / "renamed.txt"), text);

    Status missingSource = conn.rename("nothing.txt", "other.txt");
    ASSERT_FALSE(missingSource);
    EXPECT_TRUE(missingSource.error().message.starts_with("550 ")) << missingSource.error().message;

    ASSERT_TRUE(conn.deleteFile("renamed.txt"));
    EXPECT_FALSE(fs::exists(root_ / "renamed.txt"));
    EXPECT_TRUE(conn.deleteFile("renamed.txt")); // 550 counts as done
    conn.close();
    conn.close();
}

// ---------------------------------------------------------------------------
// The scripted peer

const std::string kWelcome = "220 welcome\r\n";

std::vector<Step> loginSteps()
{
    return {{"331 password please\r\n"}, {"230 logged in\r\n"}, {"200 binary\r\n"}};
}

std::vector<Step> plus(std::vector<Step> steps, const std::vector<Step>& more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

TEST(OstrikFTPPeer, AGreetingOtherThan220FailsTheConnect)
{
    FakeFtpPeer peer("421 Service not available, closing\r\n", {});
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "421 Service not available, closing");
}

TEST(OstrikFTPPeer, UserMustBeAnsweredWith331)
{
    FakeFtpPeer peer(kWelcome, {{"230 no password needed\r\n"}});
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "230 no password needed");
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> commands = peer.commands();
    ASSERT_FALSE(commands.empty());
    EXPECT_EQ(commands.front(), "USER u");
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASS p"), 0);
}

TEST(OstrikFTPPeer, ARefusedTypeStillGivesAConnection)
{
    FakeFtpPeer peer(kWelcome, {{"331 password\r\n"},
                                {"230 ok\r\n"},
                                {"504 no binary here\r\n"},
                                {"213 1234\r\n"},
                                {"213 \r\n"},
                                {"213 12x\r\n"}});
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_TRUE(conn) << conn.error().message;
    Result<std::int64_t> size = conn->size("a.txt");
    ASSERT_TRUE(size) << size.error().message;
    EXPECT_EQ(*size, 1234);
    Result<std::int64_t> empty = conn->size("b.txt");
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message, "FTP SIZE parse failed");
    Result<std::int64_t> notNumber = conn->size("c.txt");
    ASSERT_FALSE(notNumber);
    EXPECT_EQ(notNumber.error().message, "ftp: invalid number \"12x\"");
    EXPECT_EQ(peer.commands(),
              (std::vector<std::string>{"USER u", "PASS p", "TYPE I", "SIZE a.txt", "SIZE b.txt", "SIZE c.txt"}));
}

TEST(OstrikFTPPeer, DataGoesToTheControlPeerWhateverThePassiveReplyNames)
{
    FakeFtpPeer peer(kWelcome,
                     plus(loginSteps(), {{"227 Entering Passive Mode (192,168,0,10,{DATA})\r\n"},
                                         {"150 here it comes\r\n", Step::Data::send, "file body", "226 done\r\n"},
                                         {"227 Entering Passive Mode (10,0,0,1,{DATA})\r\n"},
                                         {"125 already open\r\n", Step::Data::receive, "", "226 stored\r\n"}}));
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_TRUE(conn) << conn.error().message;
    Result<std::string> body = conn->retrieve("a.txt");
    ASSERT_TRUE(body) << body.error().message;
    EXPECT_EQ(*body, "file body");
    ASSERT_TRUE(conn->store("b.txt", "uploaded"));
    EXPECT_EQ(peer.received(), "uploaded");
    EXPECT_EQ(peer.dataConnections(), 2); // both reached the peer on 127.0.0.1
    if (peer.dataPort() == 50000) {
        EXPECT_EQ(parsePASV("(192,168,0,10,195,80)").value_or(0), peer.dataPort());
    }
}

TEST(OstrikFTPPeer, MalformedPassiveRepliesFailTheTransfer)
{
    FakeFtpPeer peer(kWelcome, plus(loginSteps(), {{"227 Entering Passive Mode 127,0,0,1,4,1\r\n"},
                                                   {"227 Entering Passive Mode (127,0,0,1,4)\r\n"}}));
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_TRUE(conn) << conn.error().message;
    Result<std::string> first = conn->retrieve("a.txt");
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().message, "FTP PASV parse failed: Entering Passive Mode 127,0,0,1,4,1");
    Result<std::vector<OstrikFileEntry>> second = conn->list();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message, "FTP PASV bad address: Entering Passive Mode (127,0,0,1,4)");
    EXPECT_EQ(peer.dataConnections(), 0);
}

TEST(OstrikFTPPeer, ListingLinesMayHold65535Bytes)
{
    const std::string longest(kFTPListLineMax, 'x');
    const std::string entry = "-rw-r--r--   1 web  web       7 Jan  1 00:00 last line";
    FakeFtpPeer peer(
        kWelcome,
        plus(loginSteps(), {{"227 ok (127,0,0,1,{DATA})\r\n"},
                            {"150 listing\r\n", Step::Data::send, longest + "\n" + entry + "\r\n", "226 done\r\n"},
                            {"227 ok (127,0,0,1,{DATA})\r\n"},
                            {"150 listing\r\n", Step::Data::send, longest + "x\n", "226 done\r\n"}}));
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_TRUE(conn) << conn.error().message;
    Result<FTPFolderListing> listed = conn->listDetails();
    ASSERT_TRUE(listed) << listed.error().message;
    ASSERT_EQ(listed->lines.size(), 1u);
    EXPECT_EQ(listed->lines[0].entry, (OstrikFileEntry{"last line", "file", 7}));
    EXPECT_EQ(listed->unknownLines, 1u); // the long line of no known form
    Result<std::vector<OstrikFileEntry>> tooLong = conn->list();
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().message, "ftp: listing line longer than 65535 bytes");
    EXPECT_EQ(peer.commands()[3], "PASV");
    EXPECT_EQ(peer.commands()[4], "LIST");
    EXPECT_EQ(peer.commands()[6], "LIST");
}

TEST(OstrikFTPPeer, MultiLineRepliesAreReadWhole)
{
    FakeFtpPeer peer("220-Welcome to the test host\r\n220-Second line\r\n220 Ready\r\n",
                     {{"331 password\r\n"}, {"530-Login incorrect.\r\n530 Try again\r\n"}});
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "530 Login incorrect.\nTry again");
}

TEST(OstrikFTPPeer, AnEchoedPasswordIsBlankedInTheError)
{
    const std::string secret = test::randomSecret(16);
    FakeFtpPeer peer(kWelcome, {{"331 password\r\n"}, {"530 password " + secret + " is wrong\r\n"}});
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", secret), defaultLimits());
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "530 password *** is wrong");
}

TEST(OstrikFTPPeer, ASilentPeerEndsAtTheInjectedDeadline)
{
    FakeFtpPeer peer(kWelcome, {});
    RemoteLimits limits = defaultLimits();
    limits.idle = 1s;
    const auto start = std::chrono::steady_clock::now();
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), limits);
    const auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "ftp: timeout after 1 s");
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 4s);
}

TEST(OstrikFTPPeer, TheTotalLimitAndAStopEndAnOperation)
{
    {
        FakeFtpPeer peer(kWelcome, {});
        RemoteLimits limits = defaultLimits();
        limits.idle = 30s;
        limits.total = 1s;
        Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), limits);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().message, "ftp: timeout after 1 s");
    }
    {
        FakeFtpPeer peer(kWelcome, {});
        std::stop_source stop;
        RemoteLimits limits = defaultLimits();
        limits.idle = 30s;
        limits.stop = stop.get_token();
        std::jthread stopper([&] {
            std::this_thread::sleep_for(300ms);
            stop.request_stop();
        });
        const auto start = std::chrono::steady_clock::now();
        Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), limits);
        ASSERT_FALSE(conn);
        EXPECT_EQ(conn.error().message, "ftp: stopped");
        EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    }
}

// A listener whose one-place accept queue is held by a first connection
// drops the next SYN; the client sends it again after about a second, once the
// queue is free. So the login's connect takes that second, and the total limit
// must count it: with 1.5 s in all, a reply to USER 0.8 s after the connect
// comes too late. Were the clock started after the connect, the login would
// pass.
TEST(OstrikFTPPeer, TheTotalLimitCountsTheConnect)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const int port = ntohs(address.sin_port);
    const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    const auto start = std::chrono::steady_clock::now();
    std::atomic<long long> connectedAfterMs{-1};
    std::atomic<bool> passSeen{false};
    std::jthread peer([&](std::stop_token stop) {
        std::this_thread::sleep_for(300ms);
        ::close(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)); // the queue is free again
        pollfd waiting{listener, POLLIN, 0};
        if (::poll(&waiting, 1, 5000) <= 0) {
            return;
        }
        const int control = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        connectedAfterMs =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
        const auto say = [&](std::string_view text) { (void)::send(control, text.data(), text.size(), MSG_NOSIGNAL); };
        say("220 hi\r\n");
        std::string seen;
        char buffer[512];
        const auto end = std::chrono::steady_clock::now() + 5s;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < end) {
            pollfd entry{control, POLLIN, 0};
            if (::poll(&entry, 1, 50) <= 0) {
                continue;
            }
            const ssize_t got = ::recv(control, buffer, sizeof(buffer), 0);
            if (got <= 0) {
                break;
            }
            seen.append(buffer, static_cast<std::size_t>(got));
            if (seen.find("USER u\r\n") != std::string::npos && seen.find("331") == std::string::npos) {
                std::this_thread::sleep_for(800ms);
                say("331 password\r\n");
                seen += "331";
            }
            if (seen.find("PASS p\r\n") != std::string::npos) {
                passSeen = true;
                say("230 ok\r\n");
                seen.clear();
            }
            if (seen.find("TYPE I\r\n") != std::string::npos) {
                say("200 binary\r\n");
                seen.clear();
            }
        }
        ::close(control);
    });

    RemoteLimits limits = defaultLimits();
    limits.idle = 30s;
    limits.total = 1500ms;
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(port, "u", "p"), limits);
    const auto took = std::chrono::steady_clock::now() - start;
    peer.request_stop();
    peer.join();
    ::close(filler);
    ::close(listener);
    ASSERT_GE(connectedAfterMs.load(), 700) << "the connect was not held back";
    ASSERT_FALSE(conn);
    EXPECT_EQ(conn.error().message, "ftp: timeout after 2 s");
    EXPECT_FALSE(passSeen.load());
    EXPECT_LT(took, 2500ms);
}

TEST(OstrikFTPPeer, LineBreaksInArgumentsAreRefusedBeforeAnythingIsSent)
{
    FakeFtpPeer peer(kWelcome, loginSteps());
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_TRUE(conn) << conn.error().message;
    const std::string hostile = "a.txt\r\nDELE index.php";
    const std::string refused = "ftp: недопустимый символ в аргументе";
    EXPECT_EQ(conn->retrieve(hostile).error().message, refused);
    EXPECT_EQ(conn->store(hostile, "x").error().message, refused);
    EXPECT_EQ(conn->changeFolder(hostile).error().message, refused);
    EXPECT_EQ(conn->size(hostile).error().message, refused);
    EXPECT_EQ(conn->rename("a.txt", hostile).error().message, refused);
    EXPECT_EQ(conn->deleteFile(std::string("a\0b", 3)).error().message, refused);
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(peer.commands(), (std::vector<std::string>{"USER u", "PASS p", "TYPE I"}));

    // A user name or password with a line break never reaches a server.
    FakeFtpPeer untouched(kWelcome, loginSteps());
    Result<ostrikFTPConn> bad = dialOstrikFTP(profileFor(untouched.port(), "u\r\nSITE x", "p"), defaultLimits());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, refused);
    bad = dialOstrikFTP(profileFor(untouched.port(), "u", "p\nQUIT"), defaultLimits());
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message, refused);
    EXPECT_TRUE(untouched.commands().empty());
}

TEST(OstrikFTPPeer, CloseSendsQuitWithoutWaiting)
{
    FakeFtpPeer peer(kWelcome, loginSteps());
    Result<ostrikFTPConn> conn = dialOstrikFTP(profileFor(peer.port(), "u", "p"), defaultLimits());
    ASSERT_TRUE(conn) << conn.error().message;
    const auto start = std::chrono::steady_clock::now();
    conn->close();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 500ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(peer.commands().back(), "QUIT");
    ostrikFTPConn never;
    never.close();
}

} // namespace
} // namespace orv::assistant
