// Access profile operations and the apply against peers on loopback: pyftpdlib
// and the scripted FTP peer, a loopback site for the WordPress and smoke checks,
// a TLS server with a test CA for the https to http rule.

#include "assistant/access.h"
#include "assistant/apply.h"
#include "assistant/diff.h"
#include "assistant/ftp.h"
#include "assistant/ftp_files.h"
#include "assistant/paths.h"
#include "assistant/store_files.h"
#include "assistant/text.h"
#include "assistant/wordpress.h"
#include "core/base64.h"
#include "core/json.h"
#include "core/text.h"
#include "net/http_client.h"
#include "store/audit_store.h"

#include "tests/assistant/config_files.h"
#include "tests/assistant/remote_paths.h"
#include "tests/support/fake_maker_server.h"
#include "tests/support/ftp_peers.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/site_server.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <regex>
#include <thread>

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv::assistant {
namespace {

namespace fs = std::filesystem;
using test::FakeFtpPeer;
using test::rel;
using test::SiteReply;
using test::SiteServer;
using Step = FakeFtpPeer::Step;
using namespace std::chrono_literals;

// Runs the assistant's access operations, its smoke check and its apply against loopback peers and
// checks both the answer and what reached the other side. FTP is tested on two kinds of peer: a
// pyftpdlib server over a real folder, inspected on disk, and a scripted peer that replays a list
// of Steps and records the commands it got. The step builders follow the order of a write (path
// proof, staging folder, upload, backup rename, final rename) and shape() makes the recorded
// commands comparable, so a changed command order shows up in both. writeFile seeds the served
// folders, making parents as needed.
void writeFile(const fs::path& file, const std::string& bytes)
{
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
}

// An empty root, like ".", stands for the login folder, and the operation sends no CWD for it; a
// root such as "/www" is entered first. Scripts for the peer have to allow for that extra command.
OstrikAccessProfile ftpProfile(int port, std::string user, std::string password, std::string root = "")
{
    OstrikAccessProfile profile;
    profile.ID = "oa_ftp";
    profile.Kind = "ftp";
    profile.Host = "127.0.0.1";
    profile.Port = port;
    profile.Username = std::move(user);
    profile.Secret = std::move(password);
    profile.RootPath = std::move(root);
    return profile;
}

// Turns a tree into lines such as "dir sub" or "file sub/b.txt", so one comparison covers type,
// path and order. Sizes are left out.
std::vector<std::string> paths(const std::vector<OstrikFileEntry>& tree)
{
    std::vector<std::string> out;
    for (const auto& entry : tree) {
        out.push_back(entry.Type + " " + entry.Path);
    }
    return out;
}

// ---------------------------------------------------------------------------
// pyftpdlib

class OstrikAccessFTPServer : public testing::Test {
protected:
    // The login folder gets three elements, index.php, sub and secret, a number the login test
    // relies on. The server lets secret be listed by name but refuses to open it, which gives the
    // scans a folder they cannot enter.
    void SetUp() override
    {
        root_ = sandbox_ / "site";
        writeFile(root_ / "index.php", "<?php echo 1;\n");
        writeFile(root_ / "sub" / "b.txt", "b\n");
        writeFile(root_ / "sub" / "deeper" / "c.txt", "c\n");
        fs::create_directories(root_ / "secret");
        writeFile(root_ / "secret" / "hidden.txt", "hidden\n");
        server_ = std::make_unique<test::PyFtpServer>(
            root_, sandbox_.path(), test::PyFtpServer::Options{{"secret"}, std::chrono::seconds(120)});
        ASSERT_TRUE(server_->ready()) << server_->log();
    }

    OstrikAccessProfile profile(std::string root = "") const
    {
        return ftpProfile(server_->port(), server_->user(), server_->password(), std::move(root));
    }

    // Declared before the server, so it is destroyed after it: the served folder outlives the
    // server.
    test::SandboxDir sandbox_;
    fs::path root_;
    std::unique_ptr<test::PyFtpServer> server_;
};

TEST_F(OstrikAccessFTPServer, ScanLeavesOutARefusedFolderAndFailsOnARefusedStart)
{
    // A depth of 0 does not stop at the first level: the scan reaches sub/deeper. Folders come
    // first, then the rest by path. The refused folder keeps its own entry, while hidden.txt
    // inside it does not appear and the scan does not fail.
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikAccessProfile(0, 0, profile());
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(paths(*tree), (std::vector<std::string>{"dir secret", "dir sub", "dir sub/deeper", "file index.php",
                                                      "file sub/b.txt", "file sub/deeper/c.txt"}));

    // With a depth of 1 the folders are named but not entered, and the root "/" gives the same
    // elements as the login folder.
    Result<std::vector<OstrikFileEntry>> shallow = scanOstrikAccessProfile(1, 0, profile("/"));
    ASSERT_TRUE(shallow) << shallow.error().message;
    EXPECT_EQ(paths(*shallow), (std::vector<std::string>{"dir secret", "dir sub", "file index.php"}));

    // Paths are relative to the profile's root: what was sub/deeper is now deeper.
    Result<std::vector<OstrikFileEntry>> below = scanOstrikAccessProfile(0, 0, profile("/sub"));
    ASSERT_TRUE(below) << below.error().message;
    EXPECT_EQ(paths(*below), (std::vector<std::string>{"dir deeper", "file b.txt", "file deeper/c.txt"}));

    // A refusal of the starting folder leaves nothing to show, so here the server's reply becomes
    // the scan's error instead of being passed over.
    Result<std::vector<OstrikFileEntry>> refused = scanOstrikAccessProfile(0, 0, profile("/secret"));
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("550 ")) << refused.error().message;
}

TEST_F(OstrikAccessFTPServer, TestGivesTheCountOrTheServersRefusal)
{
    const auto [passed, message] = testOstrikAccessProfile(profile());
    EXPECT_TRUE(passed);
    // The count is of the login folder's own elements, index.php, sub and secret; nothing below
    // them is included.
    EXPECT_EQ(message, "FTP вход подтверждён, найдено элементов: 3");

    // The wrong password is random, so finding it in the refusal could not be chance: the message
    // must not repeat what was typed.
    const std::string wrong = "wrong-" + test::randomSecret(8);
    OstrikAccessProfile bad = profile();
    bad.Secret = wrong;
    const auto [failed, refusal] = testOstrikAccessProfile(bad);
    EXPECT_FALSE(failed);
    EXPECT_TRUE(refusal.starts_with("530 ")) << refusal;
    EXPECT_EQ(refusal.find(wrong), std::string::npos);

    // The faults pile up in one profile, and the message shows which check comes first. The
    // password stays blank while the host is cleared, and the host wins; then an unknown kind wins
    // over both. So the kind is checked before host and login, and those before the password.
    bad.Secret = "  ";
    EXPECT_EQ(testOstrikAccessProfile(bad).second, "укажи FTP пароль");
    bad.Host.clear();
    EXPECT_EQ(testOstrikAccessProfile(bad).second, "укажи FTP host и логин");
    bad.Kind = "gopher";
    EXPECT_EQ(testOstrikAccessProfile(bad),
              std::make_pair(false, std::string("Поддержаны FTP, SFTP/SSH и WordPress REST.")));
    // A WordPress profile has no files, so scan and read refuse by the kind, although host and
    // password are unusable as well.
    bad.Kind = "wordpress";
    EXPECT_EQ(scanOstrikAccessProfile(0, 0, bad).error().message, "для структуры файлов поддержаны FTP и SFTP/SSH");
    EXPECT_EQ(readOstrikAccessFile("index.php", bad).error().message, "чтение файлов поддержано для FTP и SFTP/SSH");
}

TEST_F(OstrikAccessFTPServer, ReadAndWriteWithABackupBeside)
{
    // The leading "./" is dropped, so the preview carries the path in the form the tree uses.
    Result<OstrikFilePreview> preview = readOstrikAccessFile("./index.php", profile());
    ASSERT_TRUE(preview) << preview.error().message;
    EXPECT_EQ(preview->Path, "index.php");
    EXPECT_EQ(preview->Content, "<?php echo 1;\n");
    EXPECT_EQ(preview->Size, 14);
    EXPECT_TRUE(isFullTextPreview(*preview));

    // Both a CRLF and a lone CR are written as LF, so "new\r\nline\r" lands as "new\nline\n". With
    // the root "/" the backup comes back as a relative path.
    Result<std::string> backup = writeOstrikAccessFile("sub/b.txt", "new\r\nline\r", profile("/"));
    ASSERT_TRUE(backup) << backup.error().message;
    EXPECT_TRUE(backup->starts_with("sub/.wrenlet_backup_")) << *backup;
    EXPECT_EQ(test::readFile(root_ / "sub" / "b.txt"), "new\nline\n");
    EXPECT_EQ(test::readFile(root_ / *backup), "b\n");

    // Under a root the backup comes back joined with it, as sent to the server.
    Result<std::string> rooted = writeOstrikAccessFile("b.txt", std::string(kWriteCap, 'x'), profile("/sub"));
    ASSERT_TRUE(rooted) << rooted.error().message;
    EXPECT_TRUE(rooted->starts_with("/sub/.wrenlet_backup_")) << *rooted;
    // The returned path starts with a slash, so it is appended as text: joined with the path
    // operator, an absolute right side would replace root_. The backup holds the text of the
    // previous write.
    EXPECT_EQ(test::readFile(root_.string() + *rooted), "new\nline\n");
    EXPECT_EQ(fs::file_size(root_ / "sub" / "b.txt"), kWriteCap);
    // A finished write must leave no temporary copy beside the file; the backups are expected to
    // stay.
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(root_ / "sub")) {
        if (entry.path().filename().string().starts_with(".wrenlet_tmp_")) {
            leftovers.push_back(entry.path().filename().string());
        }
    }
    EXPECT_TRUE(leftovers.empty());

    // The limit is inclusive: exactly kWriteCap bytes went through above, and a single byte more
    // is refused.
    EXPECT_EQ(writeOstrikAccessFile("b.txt", std::string(kWriteCap + 1, 'x'), profile("/sub")).error().message,
              "apply ограничен файлами до 96 KB");
    EXPECT_EQ(writeOstrikAccessFile("image.svg", "<svg/>", profile()).error().message,
              "apply сейчас разрешён только для текстовых файлов");
    OstrikAccessProfile other = profile();
    other.Kind = "wordpress";
    EXPECT_EQ(writeOstrikAccessFile("a.txt", "x", other).error().message, "запись поддержана для FTP и SFTP/SSH");
}

// ---------------------------------------------------------------------------
// The scripted peer

const std::string kWelcome = "220 welcome\r\n";
// The refusal for a private file whose staging folder could not be confirmed as private. It comes
// before the upload, so no text has left; a file that everyone may read is written beside itself
// instead.
const std::string kStageNotProven = "не удалось подтвердить закрытую папку для копии по FTP: закрытый файл по FTP "
                                    "не записывается; файл не изменён";
// The refusal when a staging folder that was proven once looks different in a later listing. By
// then the copy may be stored and the file renamed to its backup, so a rollback can come before
// this answer.
const std::string kStageChanged =
    "папка для копии по FTP изменилась во время записи: запись остановлена; файл не изменён";

// The peer answers commands in order, one Step for each. These three answer USER, PASS and TYPE I,
// so in commands() the indexes 0 to 2 are the login and index 3 is the first command of the
// operation.
std::vector<Step> withLogin(const std::vector<Step>& more)
{
    std::vector<Step> steps = {{"331 password please\r\n"}, {"230 logged in\r\n"}, {"200 binary\r\n"}};
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// The mode is fixed at rw-r--r--, so a file made with it counts as 0644 and readable by everyone.
// Owner and date are fixed too: a test that needs another mode, owner or date writes out its own
// line.
std::string line(char type, const std::string& name, int size = 1)
{
    return std::string(1, type) + "rw-r--r--   1 web  web  " + std::to_string(size) + " Jan  1 00:00 " + name + "\r\n";
}

// A listing line without a mode, as some servers give: the write cannot keep the
// file's mode and says so instead of asking for SITE CHMOD.
std::string modelessLine(const std::string& name)
{
    return "-????????? ? ? ? ? ? ? ? " + name + "\r\n";
}

// The answer to a CWD; a script needs it wherever the client enters a folder.
const Step kEntered = {"250 folder changed\r\n"};

// A listing of the current folder.
std::vector<Step> listingSteps(const std::string& listing)
{
    // Two commands, PASV and LIST. The 227 reply has {DATA} where the port of the data connection
    // belongs, and the 226 after the transfer ends the listing.
    return {{"227 ok (127,0,0,1,{DATA})\r\n"}, {"150 listing\r\n", Step::Data::send, listing, "226 done\r\n"}};
}

// The proof of a path of one element: the root entered unless it is the login
// folder, then the bare listing of the file's folder.
std::vector<Step> proofSteps(const std::string& listing, bool rooted = false)
{
    // For a root other than the login folder the reply to CWD goes in front, since the client
    // enters the root before it lists.
    std::vector<Step> steps = listingSteps(listing);
    if (rooted) {
        steps.insert(steps.begin(), kEntered);
    }
    return steps;
}

std::vector<Step> joined(std::vector<Step> steps, const std::vector<Step>& more)
{
    steps.insert(steps.end(), more.begin(), more.end());
    return steps;
}

// Matches by prefix: "LIST" counts "LIST .." too, and "CWD" counts each change of folder.
int countStarting(const std::vector<std::string>& commands, std::string_view prefix)
{
    return static_cast<int>(
        std::count_if(commands.begin(), commands.end(), [&](const std::string& c) { return c.starts_with(prefix); }));
}

TEST(OstrikAccessFTPPeer, AnEntryListedTwiceIsTakenOnce)
{
    // The root is ".", so the client sends no CWD and the script goes from the login straight to
    // the listing.
    FakeFtpPeer peer(kWelcome, withLogin({{"227 ok (127,0,0,1,{DATA})\r\n"},
                                          {"150 listing\r\n", Step::Data::send, line('-', "a.txt") + line('-', "a.txt"),
                                           "226 done\r\n"}}));
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(1, 10, ftpProfile(peer.port(), "u", "p", "."));
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(paths(*tree), std::vector<std::string>{"file a.txt"});
}

TEST(OstrikAccessFTPPeer, TheItemLimitStopsFurtherListings)
{
    // The limit is 2 items. The first listing offers a.txt, folder and z.txt, so it is used up
    // before z.txt, and the folder is not entered. The script still holds the replies for a second
    // listing: a client that went on would be answered, and the counts below would show it.
    FakeFtpPeer peer(kWelcome,
                     withLogin({kEntered,
                                {"227 ok (127,0,0,1,{DATA})\r\n"},
                                {"150 listing\r\n", Step::Data::send,
                                 line('-', "a.txt") + line('d', "folder") + line('-', "z.txt"), "226 done\r\n"},
                                kEntered,
                                {"227 ok (127,0,0,1,{DATA})\r\n"},
                                {"150 listing\r\n", Step::Data::send, line('-', "inner.txt"), "226 done\r\n"}}));
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(6, 2, ftpProfile(peer.port(), "u", "p", "/site"));
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(paths(*tree), (std::vector<std::string>{"dir folder", "file a.txt"}));
    // The client can return before the peer has recorded its last commands, so the test waits
    // before it reads the log. Without the pause, a count of commands that should not be there
    // could pass too early.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(countStarting(peer.commands(), "LIST"), 1);
    EXPECT_EQ(countStarting(peer.commands(), "CWD"), 1);
    // Index 3 follows USER, PASS and TYPE; index 4 is the PASV of the listing, and index 5 its
    // LIST, sent without an argument.
    EXPECT_EQ(peer.commands()[3], "CWD /site");
    EXPECT_EQ(peer.commands()[5], "LIST");
}

TEST(OstrikAccessFTPPeer, AFileAboveTheCapIsRefusedBeforeItsTransfer)
{
    const std::string refusal = "FTP preview ограничен файлами до 2048 KB";
    {
        // First way to learn the size: the stored tree. It says 3,000,000 bytes, more than 2048 ×
        // 1024 = 2,097,152, so the read is refused without a SIZE and without a data connection.
        FakeFtpPeer peer(kWelcome, withLogin({}));
        OstrikAccessProfile profile = ftpProfile(peer.port(), "u", "p");
        profile.Tree = {{"big.txt", "file", 3'000'000}};
        Result<RemoteFile> read = readOstrikFTPFile(rel("big.txt"), profile);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, refusal);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(countStarting(peer.commands(), "SIZE"), 0);
        EXPECT_EQ(peer.dataConnections(), 0);
    }
    {
        // Second way: nothing is known from a tree, so the path is proven and the server asked.
        // Its 213 reply names 3,000,000 bytes, and the read ends before RETR.
        FakeFtpPeer peer(kWelcome, withLogin(joined(proofSteps(line('-', "big.txt"), true), {{"213 3000000\r\n"}})));
        Result<RemoteFile> read = readOstrikFTPFile(rel("big.txt"), ftpProfile(peer.port(), "u", "p", "/www"));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, refusal);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(countStarting(peer.commands(), "CWD /www"), 1);
        EXPECT_EQ(countStarting(peer.commands(), "SIZE big.txt"), 1);
        EXPECT_EQ(countStarting(peer.commands(), "RETR"), 0);
        EXPECT_EQ(peer.dataConnections(), 1); // the proof's listing alone
    }
    {
        // Third way: the server knows no SIZE, so the transfer starts and the bytes are counted as
        // they arrive. The peer sends one more than the cap, which is enough for the refusal.
        FakeFtpPeer peer(kWelcome, withLogin(joined(proofSteps(line('-', "big.txt")),
                                                    {{"502 SIZE not implemented\r\n"},
                                                     {"227 ok (127,0,0,1,{DATA})\r\n"},
                                                     {"150 sending\r\n", Step::Data::send,
                                                      std::string(kFTPRetrieveCap + 1, 'x'), "226 done\r\n"}})));
        Result<RemoteFile> read = readOstrikFTPFile(rel("big.txt"), ftpProfile(peer.port(), "u", "p"));
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, refusal);
        EXPECT_EQ(peer.dataConnections(), 2); // the proof's listing and the transfer
    }
}

TEST(OstrikAccessFTPPeer, ABinaryFileOrAFolderIsAnsweredWithoutConnecting)
{
    FakeFtpPeer peer(kWelcome, withLogin({}));
    OstrikAccessProfile profile = ftpProfile(peer.port(), "u", "p");
    profile.Tree = {{"img", "dir", 0}, {"img/logo.png", "file", 5120}};
    // The name decides that this is binary, and the tree supplies the size, so the preview can be
    // made without a connection.
    Result<OstrikFilePreview> logo = readOstrikAccessFile("img/logo.png", profile);
    ASSERT_TRUE(logo) << logo.error().message;
    EXPECT_TRUE(logo->Binary);
    EXPECT_EQ(logo->Summary, "Похоже на бинарный файл. Preview скрыт.");
    EXPECT_EQ(logo->Size, 5120);
    EXPECT_EQ(logo->ProfileID, "oa_ftp");
    // This path is not in the tree, which holds img/logo.png: the ending of the name is enough by
    // itself.
    EXPECT_FALSE(readOstrikAccessFile("logo.png", profile)->ReadAt.empty());
    // The tree says that img is a folder, and that also settles the answer before connecting.
    EXPECT_EQ(readOstrikAccessFile("img", profile).error().message, "укажи файл, а не папку");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(peer.commands().empty());
}

// Lets a script be written as blocks, each a list of steps. A single step needs braces of its own,
// as in {kEntered}.
std::vector<Step> concat(std::initializer_list<std::vector<Step>> parts)
{
    std::vector<Step> steps;
    for (const std::vector<Step>& part : parts) {
        steps.insert(steps.end(), part.begin(), part.end());
    }
    return steps;
}

// The staging folder's line as the write made it (0700, owned as line()'s
// files are), named as the last MKD.
std::string stageLine(const std::string& mode = "drwx------", const std::string& owner = "web")
{
    return mode + "   2 " + owner + "  web  4096 Jan  1 00:00 {MADE}\r\n";
}

// The listing of a.txt's folder with the staging folder beside it.
std::string withStage(const std::string& stage = stageLine())
{
    return line('-', "a.txt") + stage;
}

// A write of the 0644 a.txt up to its staging folder entered: the proof, the
// backup name asked by SIZE, the folder made, restricted, proven by a bare
// listing, entered and proven again by "LIST ..".
std::vector<Step> enteredSteps(bool rooted = false, std::string backupSize = "550 no\r\n")
{
    // backupSize is the reply to SIZE for the backup's name. A 550 means that no such file exists
    // and the write may go on; a 213 means the name is taken. The folder is shown twice because it
    // is proven twice: from outside before it is entered, and from inside with "LIST ..".
    return concat({proofSteps(line('-', "a.txt"), rooted),
                   {{std::move(backupSize)}, {"257 made\r\n"}, {"200 SITE CHMOD successful\r\n"}},
                   listingSteps(withStage()),
                   {kEntered},
                   listingSteps(withStage())});
}

// Then the copy stored, "LIST ..", and the staging folder's own listing with
// the copy already of a.txt's mode.
std::vector<Step> storedSteps(bool rooted = false)
{
    // {STORED} in the listing stands for the name the client gave its copy. line() shows it as
    // 0644, the mode of a.txt, so the client has no reason to send SITE CHMOD for the copy, and
    // the next command is the backup rename.
    return concat({enteredSteps(rooted),
                   {{"227 ok (127,0,0,1,{DATA})\r\n"}, {"150 go\r\n", Step::Data::receive, "", "226 stored\r\n"}},
                   listingSteps(withStage()),
                   listingSteps(line('-', "{STORED}"))});
}

// The backup rename and its "LIST ..", which no longer shows a.txt.
std::vector<Step> backedUpSteps()
{
    // A rename takes two commands: 350 answers RNFR and asks for the target, 250 answers RNTO.
    return concat({{{"350 ready\r\n"}, {"250 moved\r\n"}}, listingSteps(stageLine())});
}

std::string argumentOf(const std::vector<std::string>& commands, std::string_view verb, int nth = 0)
{
    for (const auto& c : commands) {
        if (c.starts_with(std::string(verb) + " ") && nth-- == 0) {
            return c.substr(verb.size() + 1);
        }
    }
    return "<none>";
}

// The commands after the login as a write's shape: the companions' random
// names become STAGE, COPY and BACKUP; TYPE, PASV and QUIT are left out.
std::vector<std::string> shape(const std::vector<std::string>& commands)
{
    // The companions are named .wrenlet_, the kind, the file's name, digits and 16 hex digits. The
    // middle part takes no slash, so a match stays within one path element and the "../" before a
    // name survives.
    static const std::regex companion(R"(\.wrenlet_(stage|tmp|backup)_[^/]*_[0-9]+_[0-9a-f]{16})");
    std::vector<std::string> out;
    for (const std::string& command : commands) {
        if (command.starts_with("USER ") || command.starts_with("PASS ") || command.starts_with("TYPE ") ||
            command == "PASV" || command == "QUIT") {
            continue;
        }
        std::string named;
        std::sregex_iterator it(command.begin(), command.end(), companion);
        // at marks the end of the last match. Text between matches is copied as it is, and what
        // follows the last one is added after the loop. "RNTO ../.wrenlet_backup_a.txt_…" becomes
        // "RNTO ../BACKUP", and a command without a companion passes through unchanged.
        std::size_t at = 0;
        for (; it != std::sregex_iterator(); ++it) {
            named.append(command, at, static_cast<std::size_t>(it->position()) - at);
            const std::string kind = (*it)[1];
            named += kind == "stage" ? "STAGE" : kind == "tmp" ? "COPY" : "BACKUP";
            at = static_cast<std::size_t>(it->position() + it->length());
        }
        named.append(command, at);
        out.push_back(std::move(named));
    }
    return out;
}

// The shape of a write of a.txt through its staging folder up to the stored
// copy listed, under the root /www.
const std::vector<std::string> kStoredShape = {
    "CWD /www", "LIST",      "SIZE BACKUP", "MKD STAGE", "SITE CHMOD 700 STAGE", "LIST", "CWD STAGE",
    "LIST ..",  "STOR COPY", "LIST ..",     "LIST"};

std::vector<std::string> plusShape(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The server refuses to let a.txt be renamed, after the copy was stored. The file still has its
// name, so there is nothing to roll back: the client lists the parent once more to see that it
// still stands in its own staging folder, deletes the copy and removes the folder. The server's
// own text is the error.
TEST(OstrikAccessFTPPeer, ARefusedFirstRenameDeletesTheUpload)
{
    FakeFtpPeer peer(kWelcome, withLogin(concat({storedSteps(true),
                                                 {{"550 target is locked\r\n"}},
                                                 listingSteps(withStage()),
                                                 {{"250 deleted\r\n"}, {"250 removed\r\n"}}})));
    Result<std::string> written = writeOstrikFTPFile(rel("a.txt"), "new", ftpProfile(peer.port(), "u", "p", "/www"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "550 target is locked");
    std::this_thread::sleep_for(100ms);
    const std::vector<std::string> commands = peer.commands();
    EXPECT_TRUE(argumentOf(commands, "STOR").starts_with(".wrenlet_tmp_a.txt_")) << argumentOf(commands, "STOR");
    EXPECT_TRUE(argumentOf(commands, "MKD").starts_with(".wrenlet_stage_a.txt_")) << argumentOf(commands, "MKD");
    EXPECT_EQ(shape(commands), plusShape(kStoredShape, {"RNFR ../a.txt", "LIST ..", "DELE COPY", "RMD ../STAGE"}));
    EXPECT_EQ(peer.received(), "new");
}

TEST(OstrikAccessFTPPeer, ARefusedSecondRenameRollsBackAndSaysWhenThatFails)
{
    // The backup rename worked and the copy could not take the name, so a.txt is absent for a
    // moment. Putting the backup back comes before the clean-up: should the connection end in
    // between, the file has its name again.
    const std::vector<std::string> rolledBack =
        plusShape(kStoredShape, {"RNFR ../a.txt", "RNTO ../BACKUP", "LIST ..", "RNFR COPY", "RNTO ../a.txt",
                                 "RNFR ../BACKUP", "RNTO ../a.txt", "LIST ..", "DELE COPY", "RMD ../STAGE"});
    {
        FakeFtpPeer peer(
            kWelcome,
            withLogin(concat({storedSteps(true),
                              backedUpSteps(),
                              {{"350 ready\r\n"}, {"553 not allowed\r\n"}, {"350 ready\r\n"}, {"250 restored\r\n"}},
                              listingSteps(stageLine()),
                              {{"250 deleted\r\n"}, {"250 removed\r\n"}}})));
        Result<std::string> written =
            writeOstrikFTPFile(rel("a.txt"), "new", ftpProfile(peer.port(), "u", "p", "/www"));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, "553 not allowed");
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(shape(peer.commands()), rolledBack);
    }
    {
        // Here the rollback's RNFR is refused too. The copy is still cleaned away, but the
        // original now exists just under its backup name, so the error has to say where it lies.
        FakeFtpPeer peer(kWelcome, withLogin(concat({storedSteps(true),
                                                     backedUpSteps(),
                                                     {{"350 ready\r\n"}, {"553 not allowed\r\n"}, {"550 gone\r\n"}},
                                                     listingSteps(stageLine()),
                                                     {{"250 deleted\r\n"}, {"250 removed\r\n"}}})));
        Result<std::string> written =
            writeOstrikFTPFile(rel("a.txt"), "new", ftpProfile(peer.port(), "u", "p", "/www"));
        ASSERT_FALSE(written);
        std::this_thread::sleep_for(100ms);
        // The rename was sent from inside the staging folder; dropping the three characters "../"
        // leaves the backup's bare name.
        const std::string backup = argumentOf(peer.commands(), "RNTO").substr(3);
        EXPECT_TRUE(backup.starts_with(".wrenlet_backup_a.txt_")) << backup;
        EXPECT_EQ(written.error().message,
                  "553 not allowed; откат не удался: исходный файл остаётся в backup /www/" + backup);
    }
}

// The names are asked for by SIZE before anything is stored, since a STOR to an existing name
// replaces that file. A 213 means that the name is taken and ends the write. A 530 says neither
// yes nor no, so it is handed on as the error and not read as a free name.
TEST(OstrikAccessFTPPeer, AnExistingCompanionNameStopsTheWriteBeforeTheUpload)
{
    const struct {
        const char* name;
        std::vector<Step> steps; // after the proof
        const char* error;
        std::vector<std::string> shape;
    } cases[] = {
        {"the backup's name",
         {{"213 120\r\n"}},
         "backup или временный файл уже существует рядом с файлом",
         {"LIST", "SIZE BACKUP"}},
        {"a refused SIZE", {{"530 not logged in\r\n"}}, "530 not logged in", {"LIST", "SIZE BACKUP"}},
        // Without a staging folder the copy would lie beside the file.
        {"the temporary name beside the file",
         {{"550 no\r\n"}, {"550 not allowed\r\n"}, {"213 0\r\n"}},
         "backup или временный файл уже существует рядом с файлом",
         {"LIST", "SIZE BACKUP", "MKD STAGE", "SIZE COPY"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpPeer peer(kWelcome, withLogin(concat({proofSteps(line('-', "a.txt")), c.steps})));
        Result<std::string> written = writeOstrikFTPFile(rel("a.txt"), "new", ftpProfile(peer.port(), "u", "p"));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, c.error);
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(shape(peer.commands()), c.shape);
        EXPECT_EQ(peer.dataConnections(), 1); // the proof's listing alone
    }
}

// Three endings of one upload after the same nine commands. A transfer that breaks and a STOR
// refused at once are cleaned up alike, with DELE sent in both: after a broken transfer a partial
// copy may exist. The error is the reply to the upload, not the replies to the clean-up.
TEST(OstrikAccessFTPPeer, AFailedUploadRemovesItsTemporaryFileAnd250CompletesIt)
{
    const std::vector<std::string> entered = {
        "CWD /www", "LIST",      "SIZE BACKUP", "MKD STAGE", "SITE CHMOD 700 STAGE",
        "LIST",     "CWD STAGE", "LIST ..",     "STOR COPY"};
    // The parent's listing comes before the deletions: the client makes sure where it stands
    // before it removes anything.
    const std::vector<Step> cleanedUp = concat({listingSteps(withStage()), {{"250 deleted\r\n"}, {"250 removed\r\n"}}});
    const struct {
        const char* name;
        Step upload;
        std::vector<Step> rest;
        const char* error; // "" for a write that succeeds
        std::vector<std::string> tail;
    } cases[] = {
        {"the transfer fails",
         {"150 go\r\n", Step::Data::receive, "", "451 local error\r\n"},
         cleanedUp,
         "451 local error",
         {"LIST ..", "DELE COPY", "RMD ../STAGE"}},
        {"the upload is refused",
         {"553 not allowed\r\n"},
         cleanedUp,
         "553 not allowed",
         {"LIST ..", "DELE COPY", "RMD ../STAGE"}},
        {"the transfer ends with 250",
         {"150 go\r\n", Step::Data::receive, "", "250 transfer complete\r\n"},
         concat({listingSteps(withStage()),
                 listingSteps(line('-', "{STORED}")),
                 backedUpSteps(),
                 {{"350 ready\r\n"}, {"250 moved\r\n"}, {"250 removed\r\n"}}}),
         "",
         {"LIST ..", "LIST", "RNFR ../a.txt", "RNTO ../BACKUP", "LIST ..", "RNFR COPY", "RNTO ../a.txt",
          "RMD ../STAGE"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpPeer peer(
            kWelcome, withLogin(concat({enteredSteps(true), {{"227 ok (127,0,0,1,{DATA})\r\n"}, c.upload}, c.rest})));
        Result<std::string> written =
            writeOstrikFTPFile(rel("a.txt"), "new", ftpProfile(peer.port(), "u", "p", "/www"));
        if (*c.error == '\0') {
            ASSERT_TRUE(written) << written.error().message;
            EXPECT_TRUE(written->starts_with("/www/.wrenlet_backup_a.txt_")) << *written;
        }
        else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message, c.error);
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(shape(peer.commands()), plusShape(entered, c.tail));
    }
}

TEST(OstrikAccessFTPPeer, ATransferCompleteReplyOf250EndsAReadAndAListing)
{
    // FTP lets a server close a transfer with 226 or with 250. A client that waited for 226 alone
    // would turn a complete listing or file into an error.
    FakeFtpPeer lister(kWelcome, withLogin({{"227 ok (127,0,0,1,{DATA})\r\n"},
                                            {"150 listing\r\n", Step::Data::send, line('-', "a.txt", 4),
                                             "250 listing complete\r\n"}}));
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(1, 10, ftpProfile(lister.port(), "u", "p"));
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(paths(*tree), std::vector<std::string>{"file a.txt"});

    // The last listing in this script is the second look at the folder after the transfer; the
    // bytes are given when it still shows the same file.
    FakeFtpPeer sender(kWelcome, withLogin(concat({proofSteps(line('-', "a.txt", 4)),
                                                   {{"213 4\r\n"},
                                                    {"227 ok (127,0,0,1,{DATA})\r\n"},
                                                    {"150 sending\r\n", Step::Data::send, "abc\n", "250 done\r\n"}},
                                                   listingSteps(line('-', "a.txt", 4))})));
    Result<RemoteFile> read = readOstrikFTPFile(rel("a.txt"), ftpProfile(sender.port(), "u", "p"));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->bytes, "abc\n");
}

TEST(OstrikAccessFTPPeer, HostileListingNamesNeverEnterTheTreeNorAreListed)
{
    // Names with a slash, a backslash or a control character are dropped, and so is "..": joined
    // to a path they would lead elsewhere. A link is different: it stays in the tree as "link ln",
    // without its target, so that a later read can refuse it.
    const std::string hostile = line('d', "../up") + line('-', "/etc/shadow") + line('d', "/abs") +
                                line('-', "bell\x07name") + line('-', "back\\slash") + line('d', "..") +
                                line('d', "sub") + line('-', "good.php") + line('l', "ln -> ../../etc");
    FakeFtpPeer peer(kWelcome, withLogin({kEntered,
                                          {"227 ok (127,0,0,1,{DATA})\r\n"},
                                          {"150 listing\r\n", Step::Data::send, hostile, "226 done\r\n"},
                                          kEntered,
                                          {"227 ok (127,0,0,1,{DATA})\r\n"},
                                          {"150 listing\r\n", Step::Data::send,
                                           line('-', "inner.txt") + line('d', "../../x"), "226 done\r\n"},
                                          kEntered}));
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(6, 100, ftpProfile(peer.port(), "u", "p", "/site"));
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(paths(*tree), (std::vector<std::string>{"dir sub", "file good.php", "link ln", "file sub/inner.txt"}));
    std::this_thread::sleep_for(100ms);
    std::vector<std::string> moves;
    for (const std::string& command : peer.commands()) {
        if (command.starts_with("LIST") || command.starts_with("CWD")) {
            moves.push_back(command);
        }
    }
    // The scan moves in single steps, down by a plain folder name and back with "CWD ..". The only
    // folder it enters below the root is sub; "../up", "/abs" and the link cause no command at
    // all.
    EXPECT_EQ(moves, (std::vector<std::string>{"CWD /site", "LIST", "CWD sub", "LIST", "CWD .."}));
}

// A peer that sends a byte at a time resets the idle limit with every byte; the
// total limit ends the operation all the same.
TEST(OstrikAccessFTPPeer, APeerThatTricklesEndsAtTheTotalLimit)
{
    // A pace of 20 ms for each byte stretches 3000 bytes to 3000 × 20 ms = 60 s, while no gap
    // comes near the idle limit of 30 s. So it has to be the total limit of 1 s that ends the
    // operation.
    const auto paced = [](std::string payload) {
        Step step("150 sending\r\n", Step::Data::send, std::move(payload), "226 done\r\n");
        step.pace = 20ms;
        return step;
    };
    const std::string longListing(3000, ' ');
    const struct {
        const char* name;
        std::string greeting;
        std::vector<Step> steps;
        const char* operation; // "test", "read" or "scan"
    } cases[] = {
        {"a growing greeting", "220 " + std::string(3000, 'x') + "\r\n", {}, "test"},
        {"a trickled listing", kWelcome, withLogin({{"227 ok (127,0,0,1,{DATA})\r\n"}, paced(longListing)}), "test"},
        {"a trickled file", kWelcome,
         withLogin(joined(proofSteps(line('-', "a.txt", 3000)),
                          {{"213 3000\r\n"}, {"227 ok (127,0,0,1,{DATA})\r\n"}, paced(std::string(3000, 'f'))})),
         "read"},
        {"a trickled folder in a scan", kWelcome,
         withLogin({{"227 ok (127,0,0,1,{DATA})\r\n"},
                    {"150 listing\r\n", Step::Data::send, line('d', "sub") + line('-', "a.txt"), "226 done\r\n"},
                    kEntered,
                    {"227 ok (127,0,0,1,{DATA})\r\n"},
                    paced(line('-', "inner.txt") + longListing)}),
         "scan"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The greeting is paced by an argument of the peer, not by a Step, since it is sent before
        // any command.
        const bool greetingPaced = c.greeting != kWelcome;
        FakeFtpPeer peer(c.greeting, c.steps, 60s, greetingPaced ? 20ms : 0ms);
        AccessSettings settings;
        settings.remote.idle = 30s;
        settings.remote.total = 1s;
        settings.remote.scanTotal = 1s;
        const OstrikAccessProfile profile = ftpProfile(peer.port(), "u", "p");
        const auto begin = std::chrono::steady_clock::now();
        if (std::string_view(c.operation) == "test") {
            EXPECT_EQ(testOstrikAccessProfile(profile, settings),
                      std::make_pair(false, std::string("ftp: timeout after 1 s")));
        }
        else if (std::string_view(c.operation) == "read") {
            Result<OstrikFilePreview> read = readOstrikAccessFile("a.txt", profile, settings.remote);
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, "ftp: timeout after 1 s");
        }
        else {
            // A scan that runs out of time is not an error: it returns what it has and sets cut.
            // The first listing was complete, so sub and a.txt are there; the listing of sub was
            // still running, and inner.txt is not shown.
            bool cut = false;
            Result<std::vector<OstrikFileEntry>> tree = scanOstrikAccessProfile(6, 100, profile, settings, &cut);
            ASSERT_TRUE(tree) << tree.error().message;
            EXPECT_TRUE(cut);
            EXPECT_EQ(paths(*tree), (std::vector<std::string>{"dir sub", "file a.txt"}));
        }
        // Far below the 60 s the peer would need, with room for a slow machine above the 1 s
        // limit.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, 5s);
    }
}

// ---------------------------------------------------------------------------
// Links over FTP, against pyftpdlib serving the folder above the site

TEST(OstrikAccessFTPLinks, APathThroughALinkIsNeitherReadNorWritten)
{
    test::SandboxDir sandbox;
    const fs::path home = sandbox / "home";
    writeFile(home / "outside.txt", "outside\n");
    writeFile(home / "outdir" / "x.php", "<?php outside();\n");
    writeFile(home / "site" / "index.php", "<?php echo 1;\n");
    // The links lead out of the profile's root /site but stay inside the served home, so the
    // server itself could follow them. The refusal therefore has to come from the client.
    fs::create_symlink("../outside.txt", home / "site" / "ftp_link.php");
    fs::create_symlink("../outdir", home / "site" / "lnkdir");
    test::PyFtpServer server(home, sandbox.path(), {{}, std::chrono::seconds(120)});
    ASSERT_TRUE(server.ready()) << server.log();

    OstrikAccessProfile profile = ftpProfile(server.port(), server.user(), server.password(), "/site");
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(1, 40, profile);
    ASSERT_TRUE(tree) << tree.error().message;
    ASSERT_EQ(paths(*tree), (std::vector<std::string>{"link ftp_link.php", "file index.php", "link lnkdir"}));
    // With the scanned tree stored in the profile, the links are known before the operation
    // starts.
    profile.Tree = *tree;

    const std::string refused = "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, "
                                "поэтому файл не читается и не записывается: ";
    Result<OstrikFilePreview> direct = readOstrikAccessFile("ftp_link.php", profile);
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, refused + "ftp_link.php");
    Result<OstrikFilePreview> through = readOstrikAccessFile("lnkdir/x.php", profile);
    ASSERT_FALSE(through);
    // The error names the element that is the link, lnkdir, not the whole path to x.php.
    EXPECT_EQ(through.error().message, refused + "lnkdir");
    for (const char* path : {"ftp_link.php", "lnkdir/x.php"}) {
        Result<std::string> written = writeOstrikAccessFile(path, "<?php taken();\n", profile);
        ASSERT_FALSE(written) << path;
        EXPECT_TRUE(written.error().message.starts_with(refused)) << written.error().message;
    }
    EXPECT_EQ(test::readFile(home / "outside.txt"), "outside\n");
    EXPECT_EQ(test::readFile(home / "outdir" / "x.php"), "<?php outside();\n");
    // One entry, x.php itself: no backup, copy or staging folder was made behind the link.
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "outdir"), fs::directory_iterator()), 1);
    // A file with no link on its way reads as before.
    Result<OstrikFilePreview> plain = readOstrikAccessFile("index.php", profile);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->Content, "<?php echo 1;\n");
}

// A link the tree does not show is found by the operation's own listing: one
// below the scan's depth, one in a profile never scanned, one made after the
// scan, and the file itself a link. Neither the read nor the write gets through,
// and nothing is written outside the root.
TEST(OstrikAccessFTPLinks, LinksTheTreeDoesNotShowAreFoundByTheOperationsOwnListing)
{
    test::SandboxDir sandbox;
    const fs::path home = sandbox / "home";
    const fs::path site = home / "site";
    writeFile(home / "private" / "notes.php", "<?php private();\n");
    writeFile(site / "index.php", "<?php echo 1;\n");
    fs::create_directories(site / "deep" / "a" / "b" / "c" / "d" / "e");
    // Seven steps up from deep/a/b/c/d/e lead through d, c, b, a, deep and site to home, and from
    // there into private, so the link does reach a real folder.
    fs::create_symlink("../../../../../../../private", site / "deep" / "a" / "b" / "c" / "d" / "e" / "lnk");
    fs::create_symlink("../private", site / "shared");
    fs::create_symlink("../private/notes.php", site / "direct.php");
    writeFile(site / "later" / "notes.php", "<?php later();\n");
    test::PyFtpServer server(home, sandbox.path(), {{}, std::chrono::seconds(120)});
    ASSERT_TRUE(server.ready()) << server.log();

    // bare has no tree at all, while scanned gets one that is out of date in one place and too
    // shallow in another. Neither can warn of the links, so the listing made during the operation
    // has to find them.
    const OstrikAccessProfile bare = ftpProfile(server.port(), server.user(), server.password(), "/site");
    OstrikAccessProfile scanned = bare;
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(kScanDefaultDepth, kScanDefaultItems, bare);
    ASSERT_TRUE(tree) << tree.error().message;
    scanned.Tree = *tree;
    ASSERT_FALSE(findOstrikTreeEntry(scanned.Tree, "deep/a/b/c/d/e/lnk")); // below the scan's depth
    // Records that the tree calls later a folder; the swap below makes this entry wrong.
    ASSERT_EQ(findOstrikTreeEntry(scanned.Tree, "later")->Type, "dir");
    // The folder becomes a link once the scan is over.
    fs::rename(site / "later", sandbox / "later.old");
    fs::create_symlink("../private", site / "later");

    const std::string refused = "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, "
                                "поэтому файл не читается и не записывается: ";
    const struct {
        const char* name;
        const OstrikAccessProfile& profile;
        const char* path;
        const char* link;
    } cases[] = {
        {"below the scan depth", scanned, "deep/a/b/c/d/e/lnk/notes.php", "deep/a/b/c/d/e/lnk"},
        {"a profile never scanned", bare, "shared/notes.php", "shared"},
        {"made after the scan", scanned, "later/notes.php", "later"},
        {"the file itself, never scanned", bare, "direct.php", "direct.php"},
    };
    // Read and write must give the same text, which names the first link on the path: for
    // later/notes.php that is later, although the tree still calls it a folder.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Result<OstrikFilePreview> read = readOstrikAccessFile(c.path, c.profile);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, refused + c.link);
        Result<std::string> written = writeOstrikAccessFile(c.path, "<?php taken();\n", c.profile);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, refused + c.link);
    }
    EXPECT_EQ(test::readFile(home / "private" / "notes.php"), "<?php private();\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(home / "private"), fs::directory_iterator()), 1);
    // The five are index.php, deep, shared, direct.php and later. A companion file left by a
    // refused write would make it six.
    EXPECT_EQ(std::distance(fs::directory_iterator(site), fs::directory_iterator()), 5);

    // A path the listing does not show, or that runs through a file, is no path.
    const std::pair<const char*, const char*> unproven[] = {
        {"missing.php", "по FTP не удалось подтвердить путь к файлу: в списке его папки нет элемента: missing.php"},
        {"nothere/x.php", "по FTP не удалось подтвердить путь к файлу: в списке его папки нет элемента: nothere"},
        {"index.php/x.php", "по FTP не удалось подтвердить путь к файлу: элемент пути не папка: index.php"},
        {"deep/a", "укажи файл, а не папку"},
    };
    // The path is checked element by element, and the error names the one that failed: for
    // nothere/x.php it is nothere, for index.php/x.php the file that stands where a folder is
    // needed. For deep/a the elements exist, but the last one is a folder.
    for (const auto& [path, text] : unproven) {
        EXPECT_EQ(readOstrikAccessFile(path, bare).error().message, text) << path;
        EXPECT_EQ(writeOstrikFTPFile(rel(path), "x", bare).error().message, text) << path;
    }
    Result<OstrikFilePreview> plain = readOstrikAccessFile("index.php", bare);
    ASSERT_TRUE(plain) << plain.error().message;
    EXPECT_EQ(plain->Content, "<?php echo 1;\n");
}

// The mode the process gives a new file, as STOR makes it.
unsigned newFileMode()
{
    // The mask can be read only by setting it, so it is set to 0 and put back at once. A mask of
    // 022 gives 0666 without 022, that is 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0666u & ~static_cast<unsigned>(mask);
}

unsigned modeOf(const fs::path& file)
{
    // Keeps the permission bits with setuid, setgid and sticky, so a stray special bit fails a
    // comparison too. A link is followed: the mode is that of its target.
    return static_cast<unsigned>(fs::status(file).permissions()) & 07777u;
}

// Backups, copies and staging folders share this prefix, so an empty result says that a write left
// nothing behind. After a successful write the tests remove the backup first.
std::vector<std::string> companions(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (entry.path().filename().string().starts_with(".wrenlet_")) {
            names.push_back(entry.path().filename().string());
        }
    }
    return names;
}

// The mode MKD gives a new folder.
unsigned newFolderMode()
{
    // Folders start from 0777 where files start from 0666: a mask of 022 gives 0755, and 077 gives
    // 0700, in which case a new staging folder is private without a SITE CHMOD.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return 0777u & ~static_cast<unsigned>(mask);
}

// The verb of a command line as a server dispatches it: "SITE CHMOD" for SITE.
std::string verbOf(const std::string& command)
{
    // "SITE chmod 600 x" gives "SITE CHMOD": SITE commands are told apart by their second word,
    // which is put in capitals. substr(5) steps over "SITE ", and a command without a blank is its
    // own verb.
    std::string verb = command.substr(0, command.find(' '));
    if (verb == "SITE") {
        const std::string rest = command.substr(5);
        verb += " " + toUpperText(rest.substr(0, rest.find(' ')));
    }
    return verb;
}

// The commands after the login that a hook saw, as a write's shape.
std::vector<std::string> hookShape(const test::FtpCommandHook& hook, std::size_t from = 0)
{
    // from skips the commands of earlier writes; callers take hook.lines().size() before the write
    // they look at. A value beyond the end is cut to it and gives an empty shape.
    const std::vector<std::string> lines = hook.lines();
    return shape(std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(std::min(from, lines.size())),
                                          lines.end()));
}

// A copy of the write's text as the site's folder holds it at one moment: its
// size and mode, and the mode of the folder it lies in.
struct CopySeen {
    std::int64_t size = 0;
    unsigned mode = 0;
    unsigned folderMode = 0;
    bool staged = false; // inside a staging folder, not beside the file
};

// Looks at the site's own level for copies beside the file and one level into each staging folder.
// symlink_status keeps links from counting as files or folders, and the error_code overloads turn
// an entry that vanishes during the look into a skipped one instead of an exception.
std::vector<CopySeen> copiesIn(const fs::path& site)
{
    std::vector<CopySeen> seen;
    std::error_code ec;
    const auto add = [&](const fs::path& file, const fs::path& folder, bool staged) {
        const auto size = fs::file_size(file, ec);
        if (!ec) {
            seen.push_back({static_cast<std::int64_t>(size), modeOf(file), modeOf(folder), staged});
        }
    };
    for (const auto& entry : fs::directory_iterator(site, ec)) {
        const std::string name = entry.path().filename().string();
        const fs::file_status status = fs::symlink_status(entry.path(), ec);
        if (name.starts_with(".wrenlet_tmp_") && fs::is_regular_file(status)) {
            add(entry.path(), site, false);
        }
        else if (name.starts_with(".wrenlet_stage_") && fs::is_directory(status)) {
            for (const auto& inner : fs::directory_iterator(entry.path(), ec)) {
                if (fs::is_regular_file(fs::symlink_status(inner.path(), ec))) {
                    add(inner.path(), entry.path(), true);
                }
            }
        }
    }
    return seen;
}

// Looks at the site's folder before every command a pyftpdlib server runs,
// while it waits: what a write leaves between two commands is all there is.
class CopyInspector {
public:
    explicit CopyInspector(fs::path site) : site_(std::move(site)) {}

    // Called by the hook before a command runs. The folder is read first and the lock held just
    // for the append, since the test's thread reads the list through seen(). Returning true lets
    // the command go on.
    bool look(const std::string&)
    {
        std::vector<CopySeen> now = copiesIn(site_);
        std::lock_guard lock(mutex_);
        seen_.insert(seen_.end(), now.begin(), now.end());
        return true;
    }
    // Returns a copy made under the lock, so the caller can walk through it while commands still
    // come in.
    std::vector<CopySeen> seen() const
    {
        std::lock_guard lock(mutex_);
        return seen_;
    }

private:
    fs::path site_;
    mutable std::mutex mutex_; // guards seen_
    std::vector<CopySeen> seen_;
};

// Every copy that held text lay in a 0700 staging folder, and one did.
void expectTextOnlyInAPrivateFolder(const std::vector<CopySeen>& seen)
{
    // An empty copy gives nothing away, so only copies of more than 0 bytes are judged. The flag
    // keeps the check from passing for the wrong reason: had the inspector seen no copy with text,
    // the loop would have found nothing to object to.
    bool textSeen = false;
    for (const CopySeen& copy : seen) {
        if (copy.size > 0) {
            textSeen = true;
            EXPECT_TRUE(copy.staged) << "the text lay beside the file";
            EXPECT_EQ(copy.folderMode, 0700u) << printfText("the text lay in a folder of mode %04o", copy.folderMode);
        }
    }
    EXPECT_TRUE(textSeen) << "no copy holding the text was seen";
}

TEST_F(OstrikAccessFTPServer, AWriteKeepsTheFilesMode)
{
    // The three modes differ from the 0644 a server commonly gives new files, so the write cannot
    // pass by luck and has to carry the mode over. 0750 brings in an execute bit, which no new
    // file gets by itself.
    for (const unsigned mode : {0600u, 0640u, 0750u}) {
        const std::string name = printfText("m%o.php", mode);
        SCOPED_TRACE(name);
        writeFile(root_ / "sub" / name, "<?php old();\n");
        fs::permissions(root_ / "sub" / name, static_cast<fs::perms>(mode));
        WriteNotes notes;
        Result<std::string> backup = writeOstrikAccessFile("sub/" + name, "<?php new();\n", profile(), {}, {}, &notes);
        ASSERT_TRUE(backup) << backup.error().message;
        EXPECT_EQ(test::readFile(root_ / "sub" / name), "<?php new();\n");
        EXPECT_EQ(modeOf(root_ / "sub" / name), mode);
        EXPECT_EQ(test::readFile(root_ / *backup), "<?php old();\n");
        // The notes say what the listing showed: the mode was known and the file has one name.
        EXPECT_FALSE(notes.modeUnknown);
        EXPECT_EQ(notes.hardLinks, 1);
        // The backup is meant to stay, so it is removed before the check that no copy or staging
        // folder is left.
        fs::remove(root_ / *backup);
        EXPECT_TRUE(companions(root_ / "sub").empty());
    }
}

TEST(OstrikAccessFTPModes, ARefusedChmodLeavesTheFileAsItWas)
{
    test::SandboxDir sandbox;
    const fs::path root = sandbox / "site";
    writeFile(root / "wp-config.php", "<?php $password = 1;\n");
    // A mode the server does not give new files by itself.
    const unsigned secret = newFileMode() == 0600u ? 0640u : 0600u;
    fs::permissions(root / "wp-config.php", static_cast<fs::perms>(secret));
    test::FtpCommandHook hook(sandbox / "hook.sock", [](const std::string&) { return true; });
    test::PyFtpServer::Options options{{}, std::chrono::seconds(120)};
    // The server answers SITE CHMOD with a refusal, so neither the staging folder nor the copy can
    // be given a mode.
    options.noChmod = true;
    options.hook = hook.socket();
    test::PyFtpServer server(root, sandbox.path(), options);
    ASSERT_TRUE(server.ready()) << server.log();
    const OstrikAccessProfile profile = ftpProfile(server.port(), server.user(), server.password());

    Result<std::string> written = writeOstrikAccessFile("wp-config.php", "<?php $password = 2;\n", profile);
    ASSERT_FALSE(written);
    // The staging folder keeps the mode MKD gave it, which proves it only
    // where that is 0700 already; the copy then cannot get the file's mode.
    EXPECT_EQ(written.error().message,
              newFolderMode() != 0700u
                  ? kStageNotProven
                  : printfText("не удалось сохранить права файла: у файла %04o, у новой копии %04o (SITE CHMOD: 550 "
                               "Not enough privileges.); файл не изменён",
                               secret, newFileMode()));
    EXPECT_EQ(test::readFile(root / "wp-config.php"), "<?php $password = 1;\n");
    EXPECT_EQ(modeOf(root / "wp-config.php"), secret);
    EXPECT_TRUE(companions(root).empty());

    // A file whose mode the server gives new files anyway loses nothing, and its
    // copy gets no SITE CHMOD.
    writeFile(root / "page.php", "<?php old();\n");
    fs::permissions(root / "page.php", static_cast<fs::perms>(newFileMode()));
    // Marks how many commands the first, refused write took, so that only those of the second are
    // looked at.
    const std::size_t before = hook.lines().size();
    Result<std::string> same = writeOstrikAccessFile("page.php", "<?php new();\n", profile);
    ASSERT_TRUE(same) << same.error().message;
    EXPECT_EQ(test::readFile(root / "page.php"), "<?php new();\n");
    EXPECT_EQ(modeOf(root / "page.php"), newFileMode());
    // Only the copy is checked: the client may still have tried SITE CHMOD 700 on a staging folder
    // during this write.
    for (const std::string& command : hookShape(hook, before)) {
        EXPECT_FALSE(command.starts_with("SITE CHMOD") && command.ends_with("COPY")) << command;
    }
}

// A server that says yes to SITE CHMOD but whose listing does not show the copy
// with the mode: the copy is removed and the file stays.
TEST(OstrikAccessFTPPeer, AModeTheListingDoesNotConfirmRefusesTheWrite)
{
    // The staging folder's own listing is empty each time, so the copy's mode is unknown after the
    // STOR and again after the SITE CHMOD that the server accepted. The 200 reply counts for
    // nothing without a listing that bears it out. The rest of the script is the clean-up, with
    // the parent looked at once more before it.
    FakeFtpPeer peer(kWelcome, withLogin(concat({enteredSteps(true),
                                                 {{"227 ok (127,0,0,1,{DATA})\r\n"},
                                                  {"150 go\r\n", Step::Data::receive, "", "226 stored\r\n"}},
                                                 listingSteps(withStage()),
                                                 listingSteps(""),
                                                 {{"200 SITE CHMOD successful\r\n"}},
                                                 listingSteps(withStage()),
                                                 listingSteps(""),
                                                 listingSteps(withStage()),
                                                 {{"250 deleted\r\n"}, {"250 removed\r\n"}}})));
    Result<std::string> written = writeOstrikFTPFile(rel("a.txt"), "new", ftpProfile(peer.port(), "u", "p", "/www"));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "не удалось сохранить права файла: у файла 0644, у новой копии неизвестны "
                                       "(после SITE CHMOD); файл не изменён");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(shape(peer.commands()), plusShape(kStoredShape, {"SITE CHMOD 644 COPY", "LIST ..", "LIST", "LIST ..",
                                                               "DELE COPY", "RMD ../STAGE"}));
}

// A listing without modes (the scripted peer, as ls lists a file it cannot
// stat): the read says so in its preview, the diff in its risks that the apply
// will be refused, and the write is refused before anything is stored.
TEST(OstrikAccessFTPPeer, AListingWithoutModesIsNamedAsARiskAndRefusesTheWrite)
{
    // A read needs no mode, so the listing without one still proves the file; the same line
    // follows the transfer and matches the first.
    FakeFtpPeer reader(kWelcome,
                       withLogin(concat({proofSteps(modelessLine("page.php")),
                                         {{"213 12\r\n"},
                                          {"227 ok (127,0,0,1,{DATA})\r\n"},
                                          {"150 sending\r\n", Step::Data::send, "<?php one();", "226 done\r\n"}},
                                         listingSteps(modelessLine("page.php"))})));
    Result<OstrikFilePreview> read = readOstrikAccessFile("page.php", ftpProfile(reader.port(), "u", "p"));
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_TRUE(read->ModeUnknown);
    EXPECT_EQ(read->HardLinks, 0);
    // The flag goes into the JSON, while a link count of 0, meaning that none was shown, is left
    // out.
    EXPECT_EQ(json::Value::parse(json::toCompact(*read)).at("mode_unknown"), true);
    EXPECT_FALSE(json::Value::parse(json::toCompact(*read)).contains("hard_links"));

    // The diff is built from the preview alone, with no connection, so the warning depends on the
    // read having kept ModeUnknown.
    OstrikAccessState state;
    state.SelectedFile = *read;
    OstrikServiceResponse answer;
    answer.ProposedDiff = OstrikSuggestedDiff{};
    answer.ProposedDiff->Content = "<?php two();";
    answer.ProposedDiff->Risks = {"кэш страницы"};
    Result<std::optional<OstrikProposedDiff>> diff = buildStoredOstrikProposedDiff("", answer, state);
    ASSERT_TRUE(diff && *diff);
    const std::string modeRisk = "apply не выполнится: FTP-сервер не показал права файла в списке папки, а без них "
                                 "файл по FTP не записывается";
    // The risk found by the program is put before those that came with the answer.
    EXPECT_EQ((*diff)->Risks, (std::vector<std::string>{modeRisk, "кэш страницы"}));

    // The script ends after the path proof. The command list below shows that the write stops
    // there: no SIZE for the backup's name, no folder and no upload, just QUIT.
    FakeFtpPeer writer(kWelcome, withLogin(proofSteps(modelessLine("a.txt"))));
    WriteNotes notes;
    Result<std::string> written =
        writeOstrikFTPFile(rel("a.txt"), "new", ftpProfile(writer.port(), "u", "p"), {}, &notes);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "FTP-сервер не показал права файла в списке папки: без них запись по FTP не "
                                       "выполняется; файл не изменён");
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(writer.commands(), (std::vector<std::string>{"USER u", "PASS p", "TYPE I", "PASV", "LIST", "QUIT"}));
}

// An FTP transfer that ended with its completion reply holds the whole file:
// a size from an older scan does not make it look cut.
TEST_F(OstrikAccessFTPServer, AWholeReadIsNeverCutByAStaleTreeSize)
{
    OstrikAccessProfile p = profile();
    // Both sizes are wrong on purpose: index.php has 14 bytes, not 4000, and b.txt is emptied
    // below. A preview that trusted the tree would call both cut.
    p.Tree = {{"index.php", "file", 4000}, {"sub/b.txt", "file", 900}};
    writeFile(root_ / "sub" / "b.txt", "");
    // The empty file is the edge case: 0 bytes received with a completion reply is a whole file,
    // with size 0 and empty content.
    for (const auto& [path, content] : {std::pair<std::string, std::string>{"index.php", "<?php echo 1;\n"},
                                        std::pair<std::string, std::string>{"sub/b.txt", ""}}) {
        Result<OstrikFilePreview> preview = readOstrikAccessFile(path, p);
        ASSERT_TRUE(preview) << preview.error().message;
        EXPECT_FALSE(preview->Truncated) << path;
        EXPECT_EQ(preview->Size, static_cast<std::int64_t>(content.size())) << path;
        EXPECT_EQ(preview->Content, content) << path;
    }
}

// ---------------------------------------------------------------------------
// Folder names that read as options, listing shapes, private files

// Folders named as LIST options, each holding a link where the login folder has
// a file of that name: "LIST -a" would list the login folder, whose plain
// index.html would prove the path. The proof enters each folder instead.
TEST(OstrikAccessFTPLinks, FoldersNamedAsOptionsAreEnteredNotListedByArgument)
{
    test::SandboxDir sandbox;
    const fs::path site = sandbox / "site";
    writeFile(site / "index.html", "<p>site</p>\n");
    writeFile(site / "private" / "notes.html", "<p>private</p>\n");
    // Common options of LIST, which many servers pass on or read as ls does; as folder names they
    // are allowed and must work as names.
    const char* folders[] = {"-a", "-l", "-la", "-R"};
    for (const char* folder : folders) {
        fs::create_directories(site / folder);
        fs::create_symlink("../private/notes.html", site / folder / "index.html");
    }
    test::PyFtpServer server(site, sandbox.path(), {{}, std::chrono::seconds(120)});
    ASSERT_TRUE(server.ready()) << server.log();
    const OstrikAccessProfile profile = ftpProfile(server.port(), server.user(), server.password(), ".");

    Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(2, 100, profile);
    ASSERT_TRUE(tree) << tree.error().message;
    // The scan reports the link inside each folder. Had it listed the login folder instead,
    // index.html would have come back as a plain file.
    for (const char* folder : folders) {
        EXPECT_EQ(findOstrikTreeEntry(*tree, std::string(folder) + "/index.html")->Type, "link") << folder;
    }
    const std::string refused = "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, "
                                "поэтому файл не читается и не записывается: ";
    for (const char* folder : folders) {
        SCOPED_TRACE(folder);
        const std::string path = std::string(folder) + "/index.html";
        Result<OstrikFilePreview> read = readOstrikAccessFile(path, profile);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, refused + path);
        Result<std::string> written = writeOstrikAccessFile(path, "<p>taken</p>\n", profile);
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, refused + path);
    }
    // The server writes its log on its own time, so a transfer could appear there shortly after
    // the client has its answer.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.log().find("RETR "), std::string::npos) << server.log();
    EXPECT_EQ(server.log().find("STOR "), std::string::npos) << server.log();
    EXPECT_EQ(test::readFile(site / "private" / "notes.html"), "<p>private</p>\n");
    // The log shows transfers: a plain read is seen there.
    Result<OstrikFilePreview> plain = readOstrikAccessFile("index.html", profile);
    ASSERT_TRUE(plain) << plain.error().message;
    std::this_thread::sleep_for(200ms);
    EXPECT_NE(server.log().find("RETR "), std::string::npos) << server.log();
}

// A name with two blanks is shown as it is; a tree stored while names were
// folded names a file the folder does not list, and nothing is read by it.
TEST(OstrikAccessFTPLinks, AFoldedNameFromAnOlderTreeIsNotListed)
{
    test::SandboxDir sandbox;
    const fs::path site = sandbox / "site";
    writeFile(site / "my  page.php", "<?php two();\n");
    test::PyFtpServer server(site, sandbox.path(), {{}, std::chrono::seconds(120)});
    ASSERT_TRUE(server.ready()) << server.log();
    OstrikAccessProfile profile = ftpProfile(server.port(), server.user(), server.password());
    Result<std::vector<OstrikFileEntry>> tree = scanOstrikFTP(1, 10, profile);
    ASSERT_TRUE(tree) << tree.error().message;
    EXPECT_EQ(paths(*tree), std::vector<std::string>{"file my  page.php"});

    // The old form of the name, with a single blank. The tree says that the file exists, and the
    // folder's listing decides against it.
    profile.Tree = {{"my page.php", "file", 13}};
    Result<OstrikFilePreview> folded = readOstrikAccessFile("my page.php", profile);
    ASSERT_FALSE(folded);
    EXPECT_EQ(folded.error().message,
              "по FTP не удалось подтвердить путь к файлу: в списке его папки нет элемента: my page.php");
    // The exact name works although the tree does not hold it: what counts is the fresh listing.
    Result<OstrikFilePreview> asListed = readOstrikAccessFile("my  page.php", profile);
    ASSERT_TRUE(asListed) << asListed.error().message;
    EXPECT_EQ(asListed->Content, "<?php two();\n");
}

// A link line as ls prints it, with the target after the arrow. The name read from it has to end
// before " -> ".
std::string linkLine(const std::string& name)
{
    return "lrwxrwxrwx   1 web  web  11 Jan  1 00:00 " + name + " -> /etc/passwd\r\n";
}

// Listings a server could send to pass a link off as a plain file of the wanted
// name: each is refused, and neither RETR nor STOR is sent.
TEST(OstrikAccessFTPPeer, ListingShapesWithDecoysRefuseTheProof)
{
    const std::string notListed = "по FTP не удалось подтвердить путь к файлу: в списке его папки нет элемента: ";
    const std::string unknown =
        "по FTP не удалось подтвердить путь к файлу: в списке папки есть строка неизвестного вида: ";
    const std::string link = "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, "
                             "поэтому файл не читается и не записывается: ";
    // Three answers are possible: the name is a link, no entry has exactly this name, or a line
    // has an unknown form. In the first two cases the plain file is really called "x a.txt" or
    // "junk a.txt", yet a.txt is the ninth word of its line: a reader that split every listing
    // into nine columns would find a plain a.txt and miss the link.
    const struct {
        const char* name;
        std::string listing;
        const char* path;
        std::string error;
    } cases[] = {
        {"no group column",
         "lrwxrwxrwx 1 web 11 Jan  1 00:00 a.txt -> /etc/passwd\r\n-rw-r--r-- 1 web 5 Jan  1 00:00 x a.txt\r\n",
         "a.txt", link + "a.txt"},
        {"an ISO date",
         "lrwxrwxrwx 1 web web 11 2024-01-01 00:00 a.txt -> /etc/passwd\r\n"
         "-rw-r--r-- 1 web web 5 2024-01-01 00:00 junk a.txt\r\n",
         "a.txt", link + "a.txt"},
        {"a decoy whose name starts with a blank", linkLine("a.txt") + line('-', " a.txt"), "a.txt",
         notListed + "a.txt"},
        {"the decoy first", line('-', " a.txt") + linkLine("a.txt"), "a.txt", notListed + "a.txt"},
        {"doubled blanks in the name", line('-', "my  a.txt"), "my a.txt", notListed + "my a.txt"},
        {"a trailing blank", line('-', "a.txt "), "a.txt", notListed + "a.txt"},
        {"a line of another form", "01-01-24  00:00AM  5 a.txt\r\n" + line('-', "a.txt"), "a.txt", unknown + "a.txt"},
        {"a month in another language", "-rw-r--r-- 1 web web 5 янв  1 00:00 a.txt\r\n", "a.txt", unknown + "a.txt"},
        {"a line that starts with a blank", " " + line('-', "a.txt") + line('-', "a.txt"), "a.txt", unknown + "a.txt"},
        {"lines of the name that disagree", line('-', "a.txt") + line('d', "a.txt"), "a.txt", notListed + "a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read and write rest on the same proof, so each listing is given to both, with a new peer
        // each time because a script is played once.
        for (const bool write : {false, true}) {
            FakeFtpPeer peer(kWelcome, withLogin(proofSteps(c.listing)));
            const OstrikAccessProfile profile = ftpProfile(peer.port(), "u", "p");
            const std::string error = write ? writeOstrikFTPFile(rel(c.path), "new", profile).error().message
                                            : readOstrikFTPFile(rel(c.path), profile).error().message;
            EXPECT_EQ(error, c.error);
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(countStarting(peer.commands(), "RETR"), 0);
            EXPECT_EQ(countStarting(peer.commands(), "STOR"), 0);
            // Not even a SIZE is sent: the operation ends with the listing.
            EXPECT_EQ(countStarting(peer.commands(), "SIZE"), 0);
        }
    }
}

// Each known form of a line proves the file and the read goes on by its name.
TEST(OstrikAccessFTPPeer, EachKnownListingFormProvesTheFile)
{
    // The forms vary in what stands before the name: a time or a year, with or without a group,
    // ISO dates with seconds or a zone, a "+" or "@" after the mode, and question marks for an
    // entry that could not be examined. The name has a blank in it, so a reader that took just the
    // last word would get "b.txt".
    const char* forms[] = {
        "-rw-r--r--   1 web  web     4 Jan  1 00:00 a b.txt",
        "-rw-r--r--   1 web  web     4 Jan  1  2024 a b.txt",
        "-rw-r--r--   1 web          4 Jan  1 00:00 a b.txt",
        "-rw-r--r--   1 web  web     4 2024-01-01 00:00 a b.txt",
        "-rw-r--r--   1 web  web     4 2024-01-01 00:00:00.000000000 +0000 a b.txt",
        "-rw-r--r--   1 web          4 2024-01-01 00:00:00 a b.txt",
        "-rw-r--r--+  1 web  web     4 Jan  1 00:00 a b.txt",
        "-rw-r--r--@  1 web  web     4 Jan  1 00:00 a b.txt",
        "-????????? ? ? ? ? ? a b.txt",
    };
    for (const char* form : forms) {
        SCOPED_TRACE(form);
        // The extra lines belong to ordinary listings and must not disturb the proof: a total, the
        // parent folder, and a link that has another name than the wanted file.
        const std::string listing =
            "total 4\r\n" + std::string(form) + "\r\n" + line('d', "..") + linkLine("other.txt");
        FakeFtpPeer peer(kWelcome, withLogin(concat({proofSteps(listing),
                                                     {{"213 4\r\n"},
                                                      {"227 ok (127,0,0,1,{DATA})\r\n"},
                                                      {"150 sending\r\n", Step::Data::send, "abc\n", "226 done\r\n"}},
                                                     listingSteps(listing)})));
        Result<RemoteFile> read = readOstrikFTPFile(rel("a b.txt"), ftpProfile(peer.port(), "u", "p"));
        ASSERT_TRUE(read) << read.error().message;
        EXPECT_EQ(read->bytes, "abc\n");
        std::this_thread::sleep_for(50ms);
        EXPECT_EQ(argumentOf(peer.commands(), "RETR"), "a b.txt");
    }
}

// Every argument is checked before connecting: a path, a root or a login with
// a line break, or a name FTP cannot carry reliably, spends no connection and
// names the fault.
TEST(OstrikAccessFTPPeer, ArgumentsFTPCannotCarryAreRefusedBeforeConnecting)
{
    FakeFtpPeer peer(kWelcome, withLogin({}));
    const std::string refused = "ftp: недопустимый символ в аргументе";
    const OstrikAccessProfile profile = ftpProfile(peer.port(), "u", "p");
    // FTP ends a command at a line break: sent as it stands, this path would finish one command
    // and deliver "DELE index.html" as the next.
    EXPECT_EQ(readOstrikAccessFile("robots.txt\r\nDELE index.html", profile).error().message, refused);
    // The length is given because a string built from the literal alone would end at the NUL and
    // hold just "a".
    EXPECT_EQ(readOstrikAccessFile(std::string("a\0b.txt", 7), profile).error().message, refused);
    EXPECT_EQ(writeOstrikAccessFile("a\nb.txt", "x", profile).error().message, refused);
    EXPECT_EQ(writeOstrikAccessFile("sub\r/robots.txt", "x", profile).error().message, refused);
    // The root is put into commands as the path is, so scan, read and write check it too, even
    // when the path itself is in order.
    OstrikAccessProfile rooted = ftpProfile(peer.port(), "u", "p", "/www\r\nDELE x");
    EXPECT_EQ(scanOstrikFTP(1, 10, rooted).error().message, refused);
    EXPECT_EQ(readOstrikAccessFile("a.txt", rooted).error().message, refused);
    EXPECT_EQ(writeOstrikAccessFile("a.txt", "x", rooted).error().message, refused);

    // A name a server could trim, or read as a home folder, names no file reliably.
    const std::string unreliable = "по FTP нельзя надёжно назвать элемент пути, который начинается или кончается "
                                   "пробелом или начинается с ~: ";
    // Each pair holds a path and the element the error must name. The rule applies to every
    // element and not just to the ends of the path: "sub /a.txt" fails for the blank after sub,
    // and "sub/~a.txt" for the tilde that starts the file's name.
    const std::pair<const char*, const char*> names[] = {{"sub /a.txt", "sub "},
                                                         {" sub/a.txt", " sub"},
                                                         {"sub/ a.txt", " a.txt"},
                                                         {"~/a.txt", "~"},
                                                         {"sub/~a.txt", "~a.txt"}};
    for (const auto& [path, element] : names) {
        EXPECT_EQ(readOstrikFTPFile(rel(path), profile).error().message, unreliable + element) << path;
        EXPECT_EQ(writeOstrikFTPFile(rel(path), "x", profile).error().message, unreliable + element) << path;
    }
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(peer.commands().empty());
}

// A file others may not read: its new text lies only in a copy inside the
// 0700 staging folder until it takes the file's name, and the file keeps its
// mode.
TEST(OstrikAccessFTPModes, APrivateFilesTextIsNeverInACopyMoreOpenThanTheFile)
{
    // Both modes keep other users out: 0600 also shuts out the group, 0640 does not. The staging
    // folder has to be 0700 for either.
    for (const unsigned mode : {0600u, 0640u}) {
        SCOPED_TRACE(printfText("%04o", mode));
        test::SandboxDir sandbox;
        const fs::path site = sandbox / "site";
        writeFile(site / "wp-config.php", "<?php $password = 1;\n");
        fs::permissions(site / "wp-config.php", static_cast<fs::perms>(mode));
        // Declared before the hook, whose callback uses it, so it is destroyed after the hook is
        // gone.
        CopyInspector inspector(site);
        test::FtpCommandHook hook(sandbox / "hook.sock", [&](const std::string& line) { return inspector.look(line); });
        test::PyFtpServer::Options options{{}, std::chrono::seconds(120)};
        options.hook = hook.socket();
        test::PyFtpServer server(site, sandbox.path(), options);
        ASSERT_TRUE(server.ready()) << server.log();
        const OstrikAccessProfile profile = ftpProfile(server.port(), server.user(), server.password());
        Result<std::string> written = writeOstrikAccessFile("wp-config.php", "<?php $password = 2;\n", profile);
        ASSERT_TRUE(written) << written.error().message;
        fs::remove(site / *written);
        EXPECT_EQ(test::readFile(site / "wp-config.php"), "<?php $password = 2;\n");
        EXPECT_EQ(modeOf(site / "wp-config.php"), mode);
        EXPECT_TRUE(companions(site).empty());
        // The inspector looked before each command, so it saw the copy at each pause between two
        // steps and not just at the end.
        expectTextOnlyInAPrivateFolder(inspector.seen());
    }
}

// A server that stores into a new file gives the copy its default mode: inside
// the 0700 folder that opens nothing, and the copy gets the file's mode before
// it takes its name. A server that cannot restrict the staging folder gets no
// text at all.
TEST(OstrikAccessFTPModes, AServerThatDoesNotKeepTheCopysModeWritesOnlyInsideThePrivateFolder)
{
    // If new files are private anyway, the server's default mode cannot be wider than 0600, and
    // the case below would show nothing.
    if (newFileMode() == 0600u) {
        GTEST_SKIP() << "new files are made 0600 here: no default mode is wider than the file's";
    }
    const std::string original = "<?php $password = 1;\n";
    {
        test::SandboxDir sandbox;
        const fs::path site = sandbox / "site";
        writeFile(site / "wp-config.php", original);
        fs::permissions(site / "wp-config.php", static_cast<fs::perms>(0600));
        CopyInspector inspector(site);
        test::FtpCommandHook hook(sandbox / "hook.sock", [&](const std::string& line) { return inspector.look(line); });
        test::PyFtpServer::Options options{{}, std::chrono::seconds(120)};
        // The server gives the stored copy its default mode, so the client finds a mode other than
        // 0600 in the listing and has to send SITE CHMOD for the copy.
        options.replaceOnStore = true;
        options.hook = hook.socket();
        test::PyFtpServer server(site, sandbox.path(), options);
        ASSERT_TRUE(server.ready()) << server.log();
        Result<std::string> written = writeOstrikAccessFile(
            "wp-config.php", "<?php $password = 2;\n", ftpProfile(server.port(), server.user(), server.password()));
        ASSERT_TRUE(written) << written.error().message;
        EXPECT_EQ(test::readFile(site / "wp-config.php"), "<?php $password = 2;\n");
        EXPECT_EQ(modeOf(site / "wp-config.php"), 0600u);
        EXPECT_EQ(test::readFile(site / *written), original);
        expectTextOnlyInAPrivateFolder(inspector.seen());
        const std::vector<std::string> commands = hookShape(hook);
        // Shows that the final 0600 was set by the client: without this command the copy would
        // have taken the file's name with the default mode.
        EXPECT_NE(std::find(commands.begin(), commands.end(), "SITE CHMOD 600 COPY"), commands.end());
    }
    {
        test::SandboxDir sandbox;
        const fs::path site = sandbox / "site";
        writeFile(site / "wp-config.php", original);
        fs::permissions(site / "wp-config.php", static_cast<fs::perms>(0600));
        test::FtpCommandHook hook(sandbox / "hook.sock", [](const std::string&) { return true; });
        test::PyFtpServer::Options options{{}, std::chrono::seconds(120)};
        options.noChmod = true;
        options.hook = hook.socket();
        test::PyFtpServer server(site, sandbox.path(), options);
        ASSERT_TRUE(server.ready()) << server.log();
        Result<std::string> written = writeOstrikAccessFile(
            "wp-config.php", "<?php $password = 2;\n", ftpProfile(server.port(), server.user(), server.password()));
        ASSERT_FALSE(written);
        EXPECT_EQ(written.error().message, kStageNotProven);
        EXPECT_EQ(test::readFile(site / "wp-config.php"), original);
        EXPECT_TRUE(companions(site).empty());
        // There is no STOR. The folder was made, its SITE CHMOD refused, and the listing still
        // shows its old mode, so it is removed by its plain name, since the client had not entered
        // it.
        EXPECT_EQ(hookShape(hook), (std::vector<std::string>{"LIST", "SIZE BACKUP", "MKD STAGE", "SITE CHMOD 700 STAGE",
                                                             "LIST", "RMD STAGE"}));
    }
}

// A server that refuses MKD: a private file is refused before its text is sent;
// a page everyone may read is written beside itself, its copy made with its
// mode already and so given no SITE CHMOD.
TEST(OstrikAccessFTPModes, AServerThatRefusesMKDGetsNoPrivateText)
{
    test::SandboxDir sandbox;
    const fs::path site = sandbox / "site";
    writeFile(site / "wp-config.php", "<?php $password = 1;\n");
    fs::permissions(site / "wp-config.php", static_cast<fs::perms>(0600));
    writeFile(site / "page.php", "<?php old();\n");
    // Given the server's default mode, the page needs no SITE CHMOD when its copy is made beside
    // it.
    fs::permissions(site / "page.php", static_cast<fs::perms>(newFileMode()));
    test::FtpCommandHook hook(sandbox / "hook.sock", [](const std::string&) { return true; });
    test::PyFtpServer::Options options{{}, std::chrono::seconds(120)};
    options.noMkdir = true;
    options.hook = hook.socket();
    test::PyFtpServer server(site, sandbox.path(), options);
    ASSERT_TRUE(server.ready()) << server.log();
    const OstrikAccessProfile profile = ftpProfile(server.port(), server.user(), server.password());

    Result<std::string> refused = writeOstrikAccessFile("wp-config.php", "<?php $password = 2;\n", profile);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kStageNotProven);
    // MKD is the last command: with no folder to hide the copy in, a 0600 file ends here, with
    // nothing to clean up.
    EXPECT_EQ(hookShape(hook), (std::vector<std::string>{"LIST", "SIZE BACKUP", "MKD STAGE"}));
    EXPECT_EQ(test::readFile(site / "wp-config.php"), "<?php $password = 1;\n");
    EXPECT_TRUE(companions(site).empty());

    // 044 stands for reading by group and others. A mask of 022 gives 0644, which has both bits;
    // 027 gives 0640, which lacks the last and makes the page count as private.
    if ((newFileMode() & 044u) != 044u) {
        return; // here every new file is private
    }
    const std::size_t before = hook.lines().size();
    Result<std::string> written = writeOstrikAccessFile("page.php", "<?php new();\n", profile);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(test::readFile(site / "page.php"), "<?php new();\n");
    EXPECT_EQ(modeOf(site / "page.php"), newFileMode());
    // The direct way differs from the staged one in three points: the copy's name is asked for by
    // SIZE since it lies in the file's folder, one bare LIST shows its mode, and the names have no
    // "../" because no folder was entered.
    EXPECT_EQ(hookShape(hook, before),
              (std::vector<std::string>{"LIST", "SIZE BACKUP", "MKD STAGE", "SIZE COPY", "STOR COPY", "LIST",
                                        "RNFR page.php", "RNTO BACKUP", "RNFR COPY", "RNTO page.php"}));
}

// The staging folder as the listings show it: proven only as a folder of mode
// 0700 owned as the file is, in the bare listing after it was made, and
// watched through "LIST .." from inside it after every step. A private file
// whose folder is not proven gets no text at all; a page everyone may read is
// then written beside itself, with SITE CHMOD only where its copy's mode
// differs.
TEST(OstrikAccessFTPPeer, TheStagingFolderIsProvenAndWatchedByItsListings)
{
    const std::string privateLine = "-rw-------   1 web  web  3 Jan  1 00:00 a.txt\r\n";
    // A write of a private file whose folder was made and restricted but is then listed as given
    // here. The only reply after that listing is one for RMD, so a client that entered the folder
    // or stored anything would run off the script.
    const auto made = [&](const std::string& listed) {
        return concat({proofSteps(privateLine),
                       {{"550 no\r\n"}, {"257 made\r\n"}, {"200 SITE CHMOD successful\r\n"}},
                       listingSteps(listed),
                       {{"250 removed\r\n"}}});
    };
    const std::vector<std::string> refusedShape = {"LIST", "SIZE BACKUP", "MKD STAGE", "SITE CHMOD 700 STAGE",
                                                   "LIST", "RMD STAGE"};
    const std::string linkAtStage = "lrwxrwxrwx   1 web  web  10 Jan  1 00:00 {MADE} -> /elsewhere\r\n";
    const std::vector<std::string> beside = {"LIST", "SIZE BACKUP", "MKD STAGE",   "SIZE COPY", "STOR COPY",
                                             "LIST", "RNFR a.txt",  "RNTO BACKUP", "RNFR COPY", "RNTO a.txt"};
    // A write of the public page after a refused MKD. copyListed is how the folder shows the
    // stored copy, and chmod holds the replies for correcting its mode, if the case needs any.
    const auto besideSteps = [&](const std::string& copyListed, const std::vector<Step>& chmod) {
        return concat({proofSteps(line('-', "a.txt")),
                       {{"550 no\r\n"}, {"550 not allowed\r\n"}, {"550 no\r\n"}},
                       {{"227 ok (127,0,0,1,{DATA})\r\n"}, {"150 go\r\n", Step::Data::receive, "", "226 stored\r\n"}},
                       listingSteps(line('-', "a.txt") + copyListed),
                       chmod,
                       {{"350 ready\r\n"}, {"250 moved\r\n"}, {"350 ready\r\n"}, {"250 moved\r\n"}}});
    };
    const std::vector<std::string> enteredShape = {"LIST", "SIZE BACKUP", "MKD STAGE", "SITE CHMOD 700 STAGE",
                                                   "LIST", "CWD STAGE"};
    // The cases follow the staging folder through a write: not made, made but not as required, and
    // proven but changed later. The later the change, the more has to be undone. Once the backup
    // rename is done, the client first gives the file its name back, then deletes the copy and
    // removes the folder. A 550 to that last RMD does not replace the error.
    const struct {
        const char* name;
        std::vector<Step> steps; // after the login
        std::string error;       // "" for a write that succeeds
        std::vector<std::string> shape;
    } cases[] = {
        {"MKD refused, a private file",
         concat({proofSteps(privateLine), {{"550 no\r\n"}, {"550 not allowed\r\n"}}}),
         kStageNotProven,
         {"LIST", "SIZE BACKUP", "MKD STAGE"}},
        {"a folder of mode 0755", made(privateLine + stageLine("drwxr-xr-x")), kStageNotProven, refusedShape},
        {"a folder of another owner", made(privateLine + stageLine("drwx------", "other")), kStageNotProven,
         refusedShape},
        {"a folder the listing hides", made(privateLine), kStageNotProven, refusedShape},
        {"a link at its name", made(privateLine + linkAtStage), kStageNotProven, refusedShape},
        {"MKD refused, a page everyone may read", besideSteps(line('-', "{STORED}"), {}), "", beside},
        {"MKD refused, a copy made with another mode",
         besideSteps(
             "-rw-------   1 web  web  3 Jan  1 00:00 {STORED}\r\n",
             concat({{{"200 SITE CHMOD successful\r\n"}}, listingSteps(line('-', "a.txt") + line('-', "{STORED}"))})),
         "",
         {"LIST", "SIZE BACKUP", "MKD STAGE", "SIZE COPY", "STOR COPY", "LIST", "SITE CHMOD 644 COPY", "LIST",
          "RNFR a.txt", "RNTO BACKUP", "RNFR COPY", "RNTO a.txt"}},
        {"a link at its name once entered",
         concat({proofSteps(line('-', "a.txt")),
                 {{"550 no\r\n"}, {"257 made\r\n"}, {"200 SITE CHMOD successful\r\n"}},
                 listingSteps(withStage()),
                 {kEntered},
                 listingSteps(withStage(linkAtStage)),
                 {{"550 not a folder\r\n"}}}),
         kStageChanged, plusShape(enteredShape, {"LIST ..", "RMD ../STAGE"})},
        {"a folder of mode 0755 after the copy's STOR",
         concat({enteredSteps(),
                 {{"227 ok (127,0,0,1,{DATA})\r\n"}, {"150 go\r\n", Step::Data::receive, "", "226 stored\r\n"}},
                 listingSteps(withStage(stageLine("drwxr-xr-x"))),
                 {{"250 deleted\r\n"}, {"250 removed\r\n"}}}),
         kStageChanged, plusShape(enteredShape, {"LIST ..", "STOR COPY", "LIST ..", "DELE COPY", "RMD ../STAGE"})},
        {"gone after the backup",
         concat({storedSteps(),
                 {{"350 ready\r\n"}, {"250 moved\r\n"}},
                 listingSteps(line('-', "other.txt")),
                 {{"350 ready\r\n"}, {"250 restored\r\n"}, {"250 deleted\r\n"}, {"550 no such folder\r\n"}}}),
         kStageChanged,
         plusShape(enteredShape, {"LIST ..", "STOR COPY", "LIST ..", "LIST", "RNFR ../a.txt", "RNTO ../BACKUP",
                                  "LIST ..", "RNFR ../BACKUP", "RNTO ../a.txt", "DELE COPY", "RMD ../STAGE"})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpPeer peer(kWelcome, withLogin(c.steps));
        Result<std::string> written = writeOstrikFTPFile(rel("a.txt"), "new", ftpProfile(peer.port(), "u", "p"));
        if (c.error.empty()) {
            ASSERT_TRUE(written) << written.error().message;
        }
        else {
            ASSERT_FALSE(written);
            EXPECT_EQ(written.error().message, c.error);
        }
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(shape(peer.commands()), c.shape);
        // The commands alone would not show how much was sent, so the peer's received bytes are
        // checked as well.
        if (c.error == kStageNotProven) {
            EXPECT_TRUE(peer.received().empty()) << "a private file's text went out";
        }
    }
}

// After its transfer the file's folder is listed again: the bytes are given
// only when the name is still the plain file of the size and date first listed.
TEST(OstrikAccessFTPPeer, AFileListedOtherwiseAfterItsTransferIsNotGiven)
{
    const std::string changed = "файл изменился во время чтения по FTP; прочитай его ещё раз";
    // after is what the folder shows once the transfer is over. Type, size and date are compared
    // with the first listing: 4 bytes against 5, or 00:00 against 00:01, is enough to withhold the
    // bytes. A link gets the link's own error, the other differences the general one.
    const struct {
        const char* name;
        std::string after;
        std::string error; // "" for a read that gives the bytes
    } cases[] = {
        {"the same line", line('-', "a.txt", 4), ""},
        {"a link now", linkLine("a.txt"),
         "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, поэтому файл не читается и не "
         "записывается: a.txt"},
        {"another size", line('-', "a.txt", 5), changed},
        {"another date", "-rw-r--r--   1 web  web  4 Jan  1 00:01 a.txt\r\n", changed},
        {"gone", line('-', "b.txt", 4), changed},
        {"a folder now", line('d', "a.txt", 4), changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeFtpPeer peer(kWelcome, withLogin(concat({proofSteps(line('-', "a.txt", 4)),
                                                     {{"213 4\r\n"},
                                                      {"227 ok (127,0,0,1,{DATA})\r\n"},
                                                      {"150 sending\r\n", Step::Data::send, "abc\n", "226 done\r\n"}},
                                                     listingSteps(c.after)})));
        Result<RemoteFile> read = readOstrikFTPFile(rel("a.txt"), ftpProfile(peer.port(), "u", "p"));
        if (c.error.empty()) {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(read->bytes, "abc\n");
        }
        else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().message, c.error);
        }
        std::this_thread::sleep_for(50ms);
        // The commands are the same in each case: the second listing comes after RETR, so the file
        // has been transferred by then and is held back by the client.
        EXPECT_EQ(shape(peer.commands()), (std::vector<std::string>{"LIST", "SIZE a.txt", "RETR a.txt", "LIST"}));
    }
}

// ---------------------------------------------------------------------------
// Another account at work in the site's folders, against pyftpdlib

// A folder's regular files by name with their mode and text, and any other
// entry by its kind.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    // Two snapshots taken before and after a write can be compared as a whole: a changed text, a
    // changed mode, a new entry or one that is gone makes them differ. A link shows as "<other>"
    // and is not followed.
    std::map<std::string, std::string> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const fs::file_status status = fs::symlink_status(entry.path(), ec);
        const std::string name = entry.path().filename().string();
        if (fs::is_regular_file(status)) {
            out[name] = printfText("%04o ", modeOf(entry.path())) + test::readFile(entry.path());
        }
        else {
            out[name] = fs::is_directory(status) ? "<folder>" : "<other>";
        }
    }
    return out;
}

// Does one thing before the nth command of a verb that a pyftpdlib server is
// about to run, while the server waits for its hook: stands for another
// account at work on the served folders, or drops the connection. Runs on the
// hook's thread.
class BeforeCommand {
public:
    // Starts a new plan for the next write. The counter and the flag are reset, so nth counts from
    // here, starting at 1. The lock is needed because decide reads the same fields on the hook's
    // thread.
    void plan(std::string verb, int nth, std::function<void()> act, bool drop = false)
    {
        std::lock_guard lock(mutex_);
        verb_ = std::move(verb);
        nth_ = nth;
        act_ = std::move(act);
        drop_ = drop;
        seen_ = 0;
        reached_ = false;
    }
    // Counts only the planned verb and acts once. With "RNFR" and 2, the first RNFR passes, and
    // act_ runs before the second. act_ is called with the mutex held, so it must not call back
    // into this object. The result tells the server whether to go on: false drops the connection.
    bool decide(const std::string& line)
    {
        std::lock_guard lock(mutex_);
        if (reached_ || verbOf(line) != verb_ || ++seen_ != nth_) {
            return true;
        }
        reached_ = true;
        if (act_) {
            act_();
        }
        return !drop_;
    }
    // Tells a test whether the planned command came at all; without it, a write that skipped the
    // step would look like one that withstood the swap.
    bool reached() const
    {
        std::lock_guard lock(mutex_);
        return reached_;
    }

private:
    mutable std::mutex mutex_; // guards everything below
    std::string verb_;
    int nth_ = 0;
    std::function<void()> act_;
    bool drop_ = false;
    int seen_ = 0;
    bool reached_ = false;
};

// What is put in the staging folder's place: link leads out of the root, ownFolder is a real
// folder with mode 0755.
enum class Swap { link, ownFolder };

// The other account renames the staging folder within the site's folder and
// puts at its name a link to the folder outside the root, or a folder of its
// own with mode 0755. It never enters the staging folder.
void swapStage(const fs::path& site, Swap swap)
{
    for (const auto& entry : fs::directory_iterator(site)) {
        const std::string name = entry.path().filename().string();
        // Finds the staging folder by its prefix. One that was moved earlier keeps the prefix and
        // is told apart by its ending, and a link already put in place is not a folder by
        // symlink_status, so neither is swapped again.
        if (!name.starts_with(".wrenlet_stage_") || name.ends_with("-moved") ||
            !fs::is_directory(fs::symlink_status(entry.path()))) {
            continue;
        }
        fs::rename(entry.path(), entry.path().string() + "-moved");
        if (swap == Swap::link) {
            fs::create_directory_symlink("../outside", entry.path());
        }
        else {
            fs::create_directory(entry.path());
            fs::permissions(entry.path(), static_cast<fs::perms>(0755));
        }
        return;
    }
}

// What a write may leave in the site's folder besides the file: the backup of
// a write that was done, and folders; a folder that holds anything is 0700.
void expectNothingOpenLeft(const fs::path& site, bool written)
{
    // Judges by kind: a backup is fine if the write was done, a leftover copy beside the file is
    // not, and an empty folder gives nothing away whatever its mode. Only a folder that still
    // holds something has to be 0700.
    for (const auto& entry : fs::directory_iterator(site)) {
        const std::string name = entry.path().filename().string();
        const fs::file_status status = fs::symlink_status(entry.path());
        if (!name.starts_with(".wrenlet_")) {
            continue;
        }
        if (fs::is_regular_file(status)) {
            EXPECT_TRUE(written && name.starts_with(".wrenlet_backup_")) << name;
        }
        else if (fs::is_directory(status) && !fs::is_empty(entry.path())) {
            EXPECT_EQ(modeOf(entry.path()), 0700u) << name;
        }
    }
}

class OstrikAccessFTPSwaps : public testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(home_);
        test::PyFtpServer::Options options{{}, std::chrono::seconds(600)};
        // As a network would; the hook, not the delay, decides what meets what.
        options.delay = 10ms;
        // The server asks this hook before each command and waits for the answer, so what a plan
        // does is finished before the command runs.
        options.hook = hook_.socket();
        server_ = std::make_unique<test::PyFtpServer>(home_, sandbox_.path(), options);
        ASSERT_TRUE(server_->ready()) << server_->log();
    }

    // A site and a folder outside it, side by side under the served home: a
    // case of its own for each write.
    fs::path newCase()
    {
        // A numbered folder for each write, so that what one write leaves behind cannot show up in
        // the checks of the next, while one server serves them all.
        const fs::path folder = home_ / ("c" + std::to_string(++cases_));
        writeFile(folder / "outside" / "keep.txt", "outside text\n");
        writeFile(folder / "outside" / "secret.txt", "outside secret 7f3a\n");
        fs::permissions(folder / "outside" / "secret.txt", static_cast<fs::perms>(0600));
        fs::create_directories(folder / "site");
        return folder;
    }

    // The root is, for example, "/c1/site". The folder outside lies beside it under the same
    // served home, so the server could reach it through a link.
    OstrikAccessProfile profile(const fs::path& folder) const
    {
        return ftpProfile(server_->port(), server_->user(), server_->password(),
                          "/" + folder.filename().string() + "/site");
    }

    // The order matters: members are built from top to bottom and destroyed in reverse. The hook's
    // callback uses before_, so that comes earlier, and the server, which waits on the hook, is
    // destroyed before it.
    test::SandboxDir sandbox_;
    fs::path home_ = sandbox_ / "home";
    BeforeCommand before_;
    test::FtpCommandHook hook_{sandbox_ / "hook.sock",
                               [this](const std::string& line) { return before_.decide(line); }};
    std::unique_ptr<test::PyFtpServer> server_;
    int cases_ = 0;
};

// Before each SITE CHMOD, STOR and RNFR of a write, the staging folder is
// swapped: once it was proven, the next listing of its parent sees it and the
// write stops, the file as it was; the folder outside keeps its files. A swap
// before the folder's own SITE CHMOD leaves it unproven: a private file is
// refused, a public one written beside itself. The tests run as one user, so
// a 0755 folder put there before that SITE CHMOD becomes the write's own.
TEST_F(OstrikAccessFTPSwaps, AStagingFolderSwappedAfterItsProofStopsTheWrite)
{
    const std::string original = "<?php $password = 1;\n";
    const std::string approved = "<?php $password = 2;\n";
    // The commands from the swapped one on; nothing: not compared.
    using Tail = std::vector<std::string>;
    // The ending for a private file whose folder fails its proof: the folder is removed and
    // nothing is uploaded. In the same situation a public file goes on as the next list shows,
    // beside itself.
    const Tail unproven = {"SITE CHMOD 700 STAGE", "LIST", "RMD STAGE"};
    const Tail beside = {"SITE CHMOD 700 STAGE", "LIST",        "RMD STAGE", "SIZE COPY",         "STOR COPY", "LIST",
                         "RNFR wp-config.php",   "RNTO BACKUP", "RNFR COPY", "RNTO wp-config.php"};
    // Swapped before STOR: the upload still goes out, and the "LIST .." after it shows the change.
    const Tail stored = {"STOR COPY", "LIST ..", "DELE COPY", "RMD ../STAGE"};
    const Tail chmodded = {"SITE CHMOD 600 COPY", "LIST ..", "DELE COPY", "RMD ../STAGE"};
    // Swapped before the backup rename: RNFR and RNTO both succeed, the next listing shows the
    // change, and the file is given its name back before the clean-up.
    const Tail backedUp = {"RNFR ../wp-config.php", "RNTO ../BACKUP", "LIST ..",     "RNFR ../BACKUP",
                           "RNTO ../wp-config.php", "DELE COPY",      "RMD ../STAGE"};
    // Swapped before the copy takes the file's name: RNFR COPY has no RNTO after it, so it was
    // refused. The rollback follows at once, and the listing after it turns the outcome into the
    // error for a changed folder.
    const Tail placed = {"RNFR COPY", "RNFR ../BACKUP", "RNTO ../wp-config.php",
                         "LIST ..",   "DELE COPY",      "RMD ../STAGE"};
    // Each row names the command before which the swap happens, counted by nth, then the error and
    // the commands expected for a private and for a public file. The second SITE CHMOD is the one
    // for the copy. It is not sent when the copy already has the file's mode, which is why its
    // rows have no list for the public file.
    const struct {
        const char* verb;
        int nth;
        Swap swap;
        std::string privateOutcome; // "" for a write that is done
        std::string publicOutcome;
        Tail privateTail;
        Tail publicTail;
    } points[] = {
        {"SITE CHMOD", 1, Swap::link, kStageNotProven, "", unproven, beside},
        {"SITE CHMOD", 1, Swap::ownFolder, "", "", {}, {}},
        {"STOR", 1, Swap::link, kStageChanged, kStageChanged, stored, stored},
        {"STOR", 1, Swap::ownFolder, kStageChanged, kStageChanged, stored, stored},
        {"SITE CHMOD", 2, Swap::link, kStageChanged, kStageChanged, chmodded, {}},
        {"SITE CHMOD", 2, Swap::ownFolder, kStageChanged, kStageChanged, chmodded, {}},
        {"RNFR", 1, Swap::link, kStageChanged, kStageChanged, backedUp, backedUp},
        {"RNFR", 1, Swap::ownFolder, kStageChanged, kStageChanged, backedUp, backedUp},
        {"RNFR", 2, Swap::link, kStageChanged, kStageChanged, placed, placed},
        {"RNFR", 2, Swap::ownFolder, kStageChanged, kStageChanged, placed, placed},
    };
    for (const unsigned mode : {0600u, 0644u}) {
        for (const auto& point : points) {
            SCOPED_TRACE(printfText("%04o, before %s #%d, %s", mode, point.verb, point.nth,
                                    point.swap == Swap::link ? "a link" : "a folder"));
            const fs::path folder = newCase();
            const fs::path site = folder / "site";
            writeFile(site / "wp-config.php", original);
            fs::permissions(site / "wp-config.php", static_cast<fs::perms>(mode));
            const auto outside = snapshot(folder / "outside");
            // The hook has recorded the commands of the earlier writes too; those of this write
            // start here.
            const std::size_t first = hook_.lines().size();
            before_.plan(point.verb, point.nth, [&site, swap = point.swap] { swapStage(site, swap); });

            Result<std::string> written = writeOstrikAccessFile("wp-config.php", approved, profile(folder));
            // A step the write never came to (no SITE CHMOD of a copy the
            // server made with the file's mode) met no swap.
            const bool privateFile = (mode & 044u) != 044u;
            // A plan that was not reached means that no swap took place, so the write must have
            // succeeded whatever the row says.
            const std::string expected = !before_.reached() ? ""
                                         : privateFile      ? point.privateOutcome
                                                            : point.publicOutcome;
            if (expected.empty()) {
                ASSERT_TRUE(written) << written.error().message;
                EXPECT_EQ(test::readFile(site / "wp-config.php"), approved);
                // The backup comes back with the whole server path, such as "/c1/site/…", so it is
                // appended to the home folder as text.
                EXPECT_EQ(test::readFile(home_.string() + *written), original);
            }
            else {
                ASSERT_FALSE(written);
                EXPECT_EQ(written.error().message, expected);
                EXPECT_EQ(test::readFile(site / "wp-config.php"), original);
            }
            EXPECT_EQ(modeOf(site / "wp-config.php"), mode);
            EXPECT_EQ(snapshot(folder / "outside"), outside);
            expectNothingOpenLeft(site, expected.empty());

            const Tail& tail = privateFile ? point.privateTail : point.publicTail;
            if (before_.reached() && !tail.empty()) {
                const std::vector<std::string> commands = hookShape(hook_, first);
                // Finds the command the swap preceded, counting from 1 as the plan does. n lives
                // in the lambda, which has to be mutable to count; it rises only for commands that
                // start with the verb.
                const auto at =
                    std::find_if(commands.begin(), commands.end(), [&, n = 0](const std::string& c) mutable {
                        return c.starts_with(point.verb) && ++n == point.nth;
                    });
                EXPECT_EQ(Tail(at, commands.end()), tail);
            }
        }
    }
}

// A connection dropped at any step before the backup leaves the file as it
// was and at most the staging folder with the copy in it, 0700; dropped
// before that folder's SITE CHMOD, the folder is left empty.
TEST_F(OstrikAccessFTPSwaps, ADroppedConnectionLeavesAtMostThePrivateFolderAndTheCopy)
{
    // The second CWD enters the staging folder, the first having entered the root. The fourth LIST
    // is the one after STOR: one for the path proof, one after SITE CHMOD, one after entering,
    // then this. So the last two points find a stored copy, and the first three come before it.
    const std::pair<const char*, int> points[] = {{"SITE CHMOD", 1}, {"CWD", 2}, {"STOR", 1}, {"LIST", 4}, {"RNFR", 1}};
    for (const unsigned mode : {0600u, 0644u}) {
        for (const auto& [verb, nth] : points) {
            SCOPED_TRACE(printfText("%04o, before %s #%d", mode, verb, nth));
            const fs::path folder = newCase();
            const fs::path site = folder / "site";
            writeFile(site / "wp-config.php", "<?php $password = 1;\n");
            fs::permissions(site / "wp-config.php", static_cast<fs::perms>(mode));
            // There is nothing to do but to cut the connection, hence the empty function and the
            // true at the end.
            before_.plan(verb, nth, {}, true);
            Result<std::string> written =
                writeOstrikAccessFile("wp-config.php", "<?php $password = 2;\n", profile(folder));
            ASSERT_FALSE(written);
            EXPECT_TRUE(before_.reached());
            EXPECT_EQ(test::readFile(site / "wp-config.php"), "<?php $password = 1;\n");
            EXPECT_EQ(modeOf(site / "wp-config.php"), mode);
            int folders = 0;
            for (const auto& entry : fs::directory_iterator(site)) {
                const std::string name = entry.path().filename().string();
                if (name == "wp-config.php") {
                    continue;
                }
                ++folders;
                ASSERT_TRUE(name.starts_with(".wrenlet_stage_") && fs::is_directory(fs::symlink_status(entry.path())))
                    << name;
                for (const auto& inner : fs::directory_iterator(entry.path())) {
                    // Checked only if the folder holds something: cut off before its SITE CHMOD,
                    // the folder still has the mode MKD gave it, but it is empty then.
                    EXPECT_EQ(modeOf(entry.path()), 0700u);
                    EXPECT_TRUE(inner.path().filename().string().starts_with(".wrenlet_tmp_"));
                    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(inner.path())));
                }
            }
            EXPECT_LE(folders, 1);
        }
    }
}

// The file is swapped after the proof, before RETR, and left so: the bytes
// read are not given, and nothing from outside the root is in the answer.
TEST_F(OstrikAccessFTPSwaps, AFileSwappedAfterItsProofIsNotRead)
{
    const std::string page = "<?php page();\n";
    const std::string changed = "файл изменился во время чтения по FTP; прочитай его ещё раз";
    // Sets a file's date back by whole days, so that two files differ in the date a listing shows
    // and not just by seconds.
    const auto aged = [](const fs::path& file, int days) {
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(24 * days));
    };
    const struct {
        const char* name;
        std::function<void(const fs::path& site)> swap;
        std::string error;
    } cases[] = {
        {"a link to a file outside the root",
         [](const fs::path& site) {
             fs::rename(site / "page.php", site / "page.old");
             fs::create_symlink("../outside/secret.txt", site / "page.php");
         },
         "на пути к файлу есть ссылка (link): по FTP нельзя проверить, куда она ведёт, поэтому файл не читается и не "
         "записывается: page.php"},
        {"another file of another size",
         [](const fs::path& site) {
             fs::rename(site / "page.php", site / "page.old");
             writeFile(site / "page.php", "outside secret 7f3a, longer\n");
         },
         changed},
        {"another file of the same size, made at another time",
         [&](const fs::path& site) {
             fs::rename(site / "page.php", site / "page.old");
             // This text and the page are both 14 bytes long, so the size gives nothing away. The
             // dates do: the page is 400 days old, its replacement 800.
             writeFile(site / "page.php", "outside 7f3a\n\n");
             aged(site / "page.php", 800);
         },
         changed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = newCase();
        const fs::path site = folder / "site";
        writeFile(site / "page.php", page);
        aged(site / "page.php", 400);
        // The swap happens when the path is already proven and before the bytes are sent, so the
        // proof alone cannot notice it; the listing after the transfer has to.
        before_.plan("RETR", 1, [&site, &c] { c.swap(site); });
        Result<OstrikFilePreview> read = readOstrikAccessFile("page.php", profile(folder));
        ASSERT_TRUE(before_.reached());
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().message, c.error);
        // The marker stands in the texts swapped in from outside the page, so this shows that the
        // error does not quote what was transferred.
        EXPECT_EQ(read.error().message.find("7f3a"), std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// WordPress

OstrikAccessProfile wordPressProfile(const std::string& site, const std::string& password)
{
    OstrikAccessProfile profile;
    profile.Kind = "wordpress";
    profile.SiteURL = site;
    profile.Username = "editor";
    profile.Secret = password;
    return normalizeOstrikAccessProfile(profile);
}

TEST(OstrikWordPress, AnswersAndTheirTexts)
{
    SiteServer site;
    const std::string password = test::randomSecret(16);
    // Builds an error body of exactly 500 bytes: the two taken off are for the closing quote and
    // brace. It is longer than the 220 characters a message shows, so the cut can be seen.
    std::string body500 = R"({"code":"rest_not_logged_in","message":")";
    body500 += std::string(500 - body500.size() - 2, 'm') + "\"}";
    ASSERT_EQ(body500.size(), 500u);
    // The blanks and the line break around the body are trimmed before the cut; otherwise the
    // quoted 220 characters would start with two blanks.
    site.route("/a/wp-json/wp/v2/users/me", SiteReply{.status = 401, .body = "  " + body500 + "\n"});
    site.route("/b/wp-json/wp/v2/users/me", SiteReply{.body = R"({"id":1,"name":"","slug":"admin"})"});
    site.route("/c/wp-json/wp/v2/users/me", SiteReply{.body = "not json"});
    site.route("/d/wp-json/wp/v2/users/me", SiteReply{.body = R"({"id":"one","name":"Мария"})"});

    const auto denied = testOstrikWordPressAccess(wordPressProfile(site.url("/a/"), password));
    EXPECT_FALSE(denied.first);
    EXPECT_EQ(denied.second, "WordPress REST HTTP 401: " + body500.substr(0, 220) + "...");
    // The name shown is the account's name, and the slug when that is empty. With a body that is
    // not JSON, as in the next check, a 200 still counts as a login, and the profile's own user
    // name is shown.
    EXPECT_EQ(testOstrikWordPressAccess(wordPressProfile(site.url("/b"), password)),
              std::make_pair(true, std::string("WordPress вход подтверждён: admin")));
    EXPECT_EQ(testOstrikWordPressAccess(wordPressProfile(site.url("/c"), password)).second,
              "WordPress вход подтверждён: editor");
    // An id of an unexpected type does not spoil the answer: the name is still read.
    EXPECT_EQ(testOstrikAccessProfile(wordPressProfile(site.url("/d"), password)).second,
              "WordPress вход подтверждён: Мария");

    const std::vector<test::SeenRequest> seen = site.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].target, "/a/wp-json/wp/v2/users/me");
    EXPECT_EQ(seen[0].header("Authorization"), "Basic " + base64Encode("editor:" + password));
    EXPECT_EQ(seen[0].header("Accept"), "application/json");
    EXPECT_FALSE(seen[0].hasHeader("User-Agent"));

    // Goes through the three required fields by pointer to member and blanks one at a time in a
    // fresh profile. A single blank counts as empty.
    for (auto missing : {&OstrikAccessProfile::SiteURL, &OstrikAccessProfile::Username, &OstrikAccessProfile::Secret}) {
        OstrikAccessProfile profile = wordPressProfile(site.url("/b"), password);
        profile.*missing = " ";
        EXPECT_EQ(testOstrikWordPressAccess(profile),
                  std::make_pair(false, std::string("Укажи URL сайта, логин и Application Password WordPress.")));
    }
    // Still the four requests from above: an incomplete profile is refused without asking the
    // site.
    EXPECT_EQ(site.requests().size(), 4u);
}

TEST(OstrikWordPress, CredentialsFollowOnlyTheSameHostAndTenRedirects)
{
    SiteServer site;
    // Another loopback address serves as the foreign host, so the redirect really changes the host
    // and not just the port.
    SiteServer other("127.0.0.2");
    const std::string password = test::randomSecret(16);
    other.route("/wp-json/wp/v2/users/me", SiteReply{.body = R"({"name":"far"})"});
    site.route("/away/wp-json/wp/v2/users/me",
               SiteReply{.status = 302, .headers = {{"Location", other.url("/wp-json/wp/v2/users/me")}}});
    site.route("/near/wp-json/wp/v2/users/me", SiteReply{.status = 307, .headers = {{"Location", "/landing"}}});
    site.route("/landing", SiteReply{.body = R"({"name":"near"})"});
    // A chain in which r0 leads to r1 and so on up to r11. Entered at r2 by way of /ten it takes 1
    // + 9 = 10 redirects, which is still allowed; entered at r0 by way of /loop it would take 1 +
    // 11 = 12 and is stopped.
    for (int i = 0; i < 11; ++i) {
        site.route("/r" + std::to_string(i),
                   SiteReply{.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
    }
    site.route("/r11", SiteReply{.body = R"({"name":"end"})"});
    site.route("/loop/wp-json/wp/v2/users/me", SiteReply{.status = 302, .headers = {{"Location", "/r0"}}});
    site.route("/ten/wp-json/wp/v2/users/me", SiteReply{.status = 302, .headers = {{"Location", "/r2"}}});

    EXPECT_EQ(testOstrikWordPressAccess(wordPressProfile(site.url("/away"), password)).second,
              "WordPress вход подтверждён: far");
    ASSERT_EQ(other.requests().size(), 1u);
    // The redirect is followed and its answer used, but the request to the other host carries no
    // login.
    EXPECT_FALSE(other.requests()[0].hasHeader("Authorization"));

    EXPECT_EQ(testOstrikWordPressAccess(wordPressProfile(site.url("/near"), password)).second,
              "WordPress вход подтверждён: near");
    // Location was a bare path on the same host, so the login goes along to /landing.
    EXPECT_EQ(site.requests().back().header("Authorization"), "Basic " + base64Encode("editor:" + password));

    EXPECT_EQ(testOstrikWordPressAccess(wordPressProfile(site.url("/ten"), password)).second,
              "WordPress вход подтверждён: end");
    EXPECT_EQ(testOstrikWordPressAccess(wordPressProfile(site.url("/loop"), password)),
              std::make_pair(false, std::string("stopped after 10 redirects")));
}

TEST(OstrikWordPress, HttpsToHttpDropsTheCredentials)
{
    test::SandboxDir sandbox;
    const test::TestCertificates certs = test::makeTestCertificates(sandbox.path());
    SiteServer plain;
    plain.route("/wp-json/wp/v2/users/me", SiteReply{.body = R"({"name":"plain"})"});
    test::FakeMakerServer secure(certs);
    const std::string target = plain.url("/wp-json/wp/v2/users/me");
    // The secure side does nothing but send the client on to the plain http server, whose record
    // then shows what was still sent along.
    secure.get("/wp-json/wp/v2/users/me", [&](const httplib::Request&, httplib::Response& response) {
        response.status = 302;
        response.set_header("Location", target);
    });
    secure.start();
    // Has to be set before the request: without the test CA the client would not accept the
    // server's certificate, and the redirect would not be reached.
    test::ScopedEnv ca("ORVANTA_CA_FILE", certs.caFile.string());

    const auto outcome = testOstrikWordPressAccess(wordPressProfile(secure.origin(), test::randomSecret(16)));
    EXPECT_EQ(outcome.second, "WordPress вход подтверждён: plain");
    ASSERT_EQ(plain.requests().size(), 1u);
    EXPECT_FALSE(plain.requests()[0].hasHeader("Authorization"));
}

// ---------------------------------------------------------------------------
// Smoke

TEST(OstrikSmoke, OutcomesAndTheirTexts)
{
    SiteServer site;
    site.route("/missing", SiteReply{.status = 404, .body = "no"});
    site.route("/moved", SiteReply{.status = 301, .headers = {{"Location", "/home"}}});
    site.route("/home", SiteReply{.body = "home"});
    // From r0 to r11 it takes eleven redirects, one more than the check follows.
    for (int i = 0; i < 11; ++i) {
        site.route("/r" + std::to_string(i),
                   SiteReply{.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
    }
    site.route("/r11", SiteReply{.body = "end"});

    const SmokeResult none = runOstrikSmoke("  ");
    EXPECT_EQ(none.status, 0);
    EXPECT_FALSE(none.ok);
    EXPECT_EQ(none.message, "Smoke URL не задан.");

    // The expected text is taken from checkRequestTarget itself, so this pins that its message is
    // passed on unchanged, whatever its wording.
    const SmokeResult noScheme = runOstrikSmoke("site.example/page");
    EXPECT_EQ(noScheme.status, 0);
    EXPECT_FALSE(noScheme.ok);
    EXPECT_EQ(noScheme.message, checkRequestTarget("site.example/page").error().message);

    const SmokeResult missing = runOstrikSmoke(site.url("/missing"));
    EXPECT_EQ(missing.status, 404);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.message, "Smoke warning: HTTP 404 · " + site.url("/missing"));

    // Blanks around the URL are trimmed, and both the status and the address in the message are
    // those at the end of the redirect, not the 301 of the first answer.
    const SmokeResult moved = runOstrikSmoke(" " + site.url("/moved") + " ");
    EXPECT_EQ(moved.status, 200);
    EXPECT_TRUE(moved.ok);
    EXPECT_EQ(moved.message, "Smoke OK: HTTP 200 · " + site.url("/home"));

    const SmokeResult looping = runOstrikSmoke(site.url("/r0"));
    // A status of 0 marks a check that ended without a final answer; a 404, in contrast, keeps its
    // code.
    EXPECT_EQ(looping.status, 0);
    EXPECT_EQ(looping.message, "stopped after 10 redirects");

    // A user name and password in the URL are never sent.
    const std::string withUser =
        "http://user:" + test::randomSecret(8) + "@127.0.0.1:" + std::to_string(site.port()) + "/home";
    const SmokeResult stripped = runOstrikSmoke(withUser);
    EXPECT_TRUE(stripped.ok) << stripped.message;
    // The message shows the address without the login, so the password does not reach the user's
    // screen either.
    EXPECT_EQ(stripped.message, "Smoke OK: HTTP 200 · " + site.url("/home"));

    for (const test::SeenRequest& seen : site.requests()) {
        EXPECT_EQ(seen.method, "GET");
        EXPECT_EQ(seen.header("User-Agent"), "Orvanta-Ostrik-Smoke/1.0");
        EXPECT_FALSE(seen.hasHeader("Authorization"));
    }
}

TEST(OstrikSmoke, TheURLComesFromTheTaskThenTheProfileThenTheAudit)
{
    AppState audit;
    OstrikAccessProfile profile;
    // The first task has a blank URL and no base, the second both a URL and a base, the third a
    // base alone. So ft_2 shows that the URL goes first and is trimmed, ft_3 that the base steps
    // in, and ft_1 that a task with neither hands over to the profile.
    std::vector<OstrikTask> tasks(3);
    tasks[0].ID = "ft_1";
    tasks[0].URL = " ";
    tasks[1].ID = "ft_2";
    tasks[1].URL = " https://task.example/page ";
    tasks[1].BaseURL = "https://base.example";
    tasks[2].ID = "ft_3";
    tasks[2].BaseURL = "https://base.example";
    EXPECT_EQ(resolveOstrikSmokeURL(tasks, "ft_2", profile, audit), "https://task.example/page");
    EXPECT_EQ(resolveOstrikSmokeURL(tasks, "ft_3", profile, audit), "https://base.example");
    // Profile and audit are still empty here, so no source is left and the result is an empty
    // string.
    EXPECT_EQ(resolveOstrikSmokeURL(tasks, "ft_1", profile, audit), "");
    profile.SiteURL = "https://profile.example";
    EXPECT_EQ(resolveOstrikSmokeURL(tasks, "ft_1", profile, audit), "https://profile.example");
    // Task IDs are compared with their case: "FT_2" finds no task, so the profile's URL is used
    // and not the one of ft_2.
    EXPECT_EQ(resolveOstrikSmokeURL(tasks, "FT_2", profile, audit), "https://profile.example");
}

// ---------------------------------------------------------------------------
// Apply, against pyftpdlib and a loopback site

class OstrikApplyFTP : public OstrikAccessFTPServer {
protected:
    void SetUp() override
    {
        // The base fixture starts the FTP server and fills root_, both of which prepare needs.
        OstrikAccessFTPServer::SetUp();
        site_.route("/", SiteReply{.body = "ok"});
        site_.route("/missing", SiteReply{.status = 404});
        site_.route("/moved", SiteReply{.status = 302, .headers = {{"Location", "/"}}});
        for (int i = 0; i < 11; ++i) {
            site_.route("/r" + std::to_string(i),
                        SiteReply{.status = 302, .headers = {{"Location", "/r" + std::to_string(i + 1)}}});
        }
    }

    // The store holds the profile, the file read and an approved diff to `proposed`.
    void prepare(const std::string& smokeURL, const std::string& proposed)
    {
        // Puts the original text back, since prepare runs once for each case and the apply before
        // it changed the file. The preview is then read through the server, so the diff rests on
        // the same content an apply will find there.
        writeFile(root_ / "index.php", kSource);
        OstrikAccessState state;
        OstrikAccessProfile p = profile();
        p.SiteURL = smokeURL;
        state.Profiles = {p};
        Result<OstrikFilePreview> read = readOstrikAccessFile("index.php", p);
        ASSERT_TRUE(read) << read.error().message;
        state.SelectedFile = *read;
        OstrikServiceResponse answer;
        answer.ProposedDiff = OstrikSuggestedDiff{};
        answer.ProposedDiff->Content = proposed;
        Result<std::optional<OstrikProposedDiff>> diff = buildStoredOstrikProposedDiff("", answer, state);
        ASSERT_TRUE(diff && *diff) << (diff ? "no diff" : diff.error().message);
        // The diff is stored as the program builds it; only its status is set by hand, in place of
        // the user's approval.
        state.ProposedDiff = **diff;
        state.ProposedDiff->Status = "approved";
        // This hold is a temporary and ends with the statement; the tests take their own after
        // prepare returns.
        ASSERT_TRUE(files_.hold().saveOstrikAccessState(state));
    }

    const std::string kSource = "<?php echo 1;\n";
    SiteServer site_;
    AppState audit_;
    // Members are initialised in the order of their declaration, after those of the base class:
    // sandbox_ exists already, and both variables are set before files_ is built from them.
    test::ScopedEnv config_{"XDG_CONFIG_HOME", sandbox_.path().string()};
    test::ScopedEnv store_{"ORVANTA_SECRET_STORE", std::string("file")};
    StoreFiles files_ = test::configStoreFiles();
};

TEST_F(OstrikApplyFTP, TheSmokeCheckNeverFailsTheApply)
{
    // The cases differ in the smoke check alone. For each, the apply must succeed, the file must
    // be changed and the backup must hold the old text; a bad address, a 404 or too many redirects
    // shows just in the result's three smoke fields.
    const struct {
        std::string url;
        std::int64_t status;
        bool ok;
        std::string message;
    } cases[] = {
        {"", 0, false, "Smoke URL не задан."},
        {"site.example/page", 0, false, checkRequestTarget("site.example/page").error().message},
        {site_.url("/missing"), 404, false, "Smoke warning: HTTP 404 · " + site_.url("/missing")},
        {site_.url("/moved"), 200, true, "Smoke OK: HTTP 200 · " + site_.url("/")},
        {site_.url("/r0"), 0, false, "stopped after 10 redirects"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        prepare(c.url, "<?php echo 2;\n");
        StoreFiles::Held held = files_.hold();
        // A profile's site URL gets https put in front; a task's URL is taken as it stands.
        if (c.url == "site.example/page") {
            // The task has no ID and the apply is called with an empty one, so this task is the
            // one whose URL is taken.
            std::vector<OstrikTask> tasks(1);
            tasks[0].URL = c.url;
            ASSERT_TRUE(held.saveOstrikState(OstrikState{tasks, {}}));
        }
        else {
            ASSERT_TRUE(held.saveOstrikState(OstrikState{}));
        }
        Result<OstrikApplyResult> applied = applyOstrikProposedDiff(held, "", audit_);
        ASSERT_TRUE(applied) << applied.error().message;
        EXPECT_EQ(applied->SmokeStatusCode, c.status);
        EXPECT_EQ(applied->SmokeOK, c.ok);
        EXPECT_EQ(applied->SmokeMessage, c.message);
        EXPECT_EQ(test::readFile(root_ / "index.php"), "<?php echo 2;\n");
        EXPECT_EQ(test::readFile(root_ / applied->BackupPath), kSource);
        // The backup is removed, so the next case starts from a folder without companions.
        fs::remove(root_ / applied->BackupPath);

        // Reads the state back from the store, so the checks cover what was saved and not just the
        // returned result: the diff is marked applied, and the last apply equals that result.
        Result<OstrikAccessState> state = held.loadOstrikAccessState();
        ASSERT_TRUE(state);
        EXPECT_EQ(state->ProposedDiff->Status, "applied");
        EXPECT_EQ(state->ProposedDiff->AppliedAt, applied->AppliedAt);
        EXPECT_EQ(state->LastApply, *applied);
        // The stored preview has to follow the file: with the old text in it, the next diff would
        // start from content that no longer exists.
        EXPECT_EQ(state->SelectedFile->Content, "<?php echo 2;\n");
        EXPECT_EQ(state->SelectedFile->Summary, "Локальный preview обновлён после apply.");
    }
}

// A file with another name (a hard link): the read counts its names, the diff
// names the risk, the apply says it in its result; the other name keeps the old
// text, and the mode is kept.
TEST_F(OstrikApplyFTP, AHardLinkedFileIsNamedInTheRisksAndTheResult)
{
    // The file is written before the link is made, and prepare writes it again by truncating it in
    // place. Both names therefore still share one file when it is read, and the count is 2.
    writeFile(root_ / "index.php", kSource);
    fs::create_hard_link(root_ / "index.php", root_ / "index-copy.php");
    prepare(site_.url("/"), "<?php echo 4;\n");
    StoreFiles::Held held = files_.hold();
    ASSERT_TRUE(held.saveOstrikState(OstrikState{}));
    const std::string linkRisk = "у файла есть другие имена (жёстких ссылок: 2): apply заменит файл только под этим "
                                 "именем, под остальными останется старый текст";
    Result<OstrikAccessState> before = held.loadOstrikAccessState();
    ASSERT_TRUE(before);
    EXPECT_EQ(before->SelectedFile->HardLinks, 2);
    EXPECT_FALSE(before->SelectedFile->ModeUnknown);
    EXPECT_EQ(before->ProposedDiff->Risks, std::vector<std::string>{linkRisk});

    Result<OstrikApplyResult> applied = applyOstrikProposedDiff(held, "", audit_);
    ASSERT_TRUE(applied) << applied.error().message;
    EXPECT_EQ(applied->Notes, std::vector<std::string>{linkRisk});
    EXPECT_EQ(test::readFile(root_ / "index.php"), "<?php echo 4;\n");
    // The apply puts a new file at the name index.php, so the second name still leads to the old
    // one.
    EXPECT_EQ(test::readFile(root_ / "index-copy.php"), kSource);
}

TEST_F(OstrikApplyFTP, AFailedFinalSaveSaysTheFileWasWritten)
{
    prepare(site_.url("/"), "<?php echo 3;\n");
    ApplySettings settings;
    // Stands in for the last save of the state and fails it, at a point where the file on the
    // server is already replaced.
    settings.saveAccess = [](OstrikAccessState&) -> Status { return Error{"disk full"}; };
    StoreFiles::Held held = files_.hold();
    Result<OstrikApplyResult> applied = applyOstrikProposedDiff(held, "", audit_, settings);
    ASSERT_FALSE(applied);
    EXPECT_EQ(test::readFile(root_ / "index.php"), "<?php echo 3;\n");
    const std::string prefix = "файл записан, backup: ";
    const std::string suffix = ", но сохранить состояние не удалось: disk full";
    ASSERT_TRUE(applied.error().message.starts_with(prefix)) << applied.error().message;
    ASSERT_TRUE(applied.error().message.ends_with(suffix)) << applied.error().message;
    // What lies between the fixed beginning and end is the backup's path. The user needs it here,
    // since the stored state does not hold it.
    const std::string backup =
        applied.error().message.substr(prefix.size(), applied.error().message.size() - prefix.size() - suffix.size());
    EXPECT_EQ(test::readFile(root_ / backup), kSource);
    // The store still says approved, because the save that would have marked the diff as applied
    // is the one that failed. The error text is thus the sign that the file was written.
    EXPECT_EQ(held.loadOstrikAccessState()->ProposedDiff->Status, "approved");
}

} // namespace
} // namespace orv::assistant
