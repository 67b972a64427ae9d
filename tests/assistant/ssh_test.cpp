#include "assistant/ssh.h"

#include "assistant/detail/ssh_commands.h"
#include "assistant/file_preview.h"
#include "assistant/paths.h"

#include "tests/assistant/remote_paths.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace orv::assistant {
namespace {

using test::rel;

TEST(OstrikSSH, ShellQuoteKeepsEveryValueOneArgument)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", "'.'"},
        {"a", "'a'"},
        {"/var/www/bob's site", "'/var/www/bob'\"'\"'s site'"},
        {"100%", "'100%'"},
        {"''", "''\"'\"''\"'\"''"},
    };
    for (const auto& [value, quoted] : cases) {
        EXPECT_EQ(shellQuote(value), quoted) << value;
    }
    // The shell itself reads each back as the one value it was.
    test::SandboxDir sandbox;
    const std::string values[] = {"/var/www/bob's site", "$(touch pwned)", "a b\tc", "-n", "'\"`\\", "%s %d"};
    for (const auto& value : values) {
        const test::ProgramRun run =
            test::runProgram({"/bin/sh", "-c", "printf '%s|' " + shellQuote(value) + "; printf '%s' \"$#\""},
                             {"PATH=/usr/bin:/bin"}, sandbox.path(), test::kProcessWait);
        EXPECT_EQ(run.out, value + "|0") << value;
    }
    EXPECT_FALSE(std::filesystem::exists(sandbox / "pwned"));
}

// The scripts and the C++ side read one table of exit statuses: what sh sees
// after common.sh is exactly the C++ side's table, and no script exits with a
// number of its own beyond 0 and 1.
TEST(OstrikSSH, TheScriptsAndTheCppShareOneTableOfExitStatuses)
{
    const auto statuses = detail::sshExitStatuses();
    ASSERT_FALSE(statuses.empty());
    std::string names;
    std::string expected = std::to_string(statuses.size()) + "\n";
    for (const detail::SSHExitStatus& entry : statuses) {
        names += " " + std::string(entry.name);
        expected += std::to_string(entry.status) + "\n";
    }
    test::SandboxDir sandbox;
    const test::ProgramRun run = test::runProgram({"/bin/sh", "-c",
                                                   ". \"$1\"; set | grep -c '^wr_exit_'; for n in" + names +
                                                       "; do eval \"printf '%s\\n' \\\"\\${wr_exit_$n-}\\\"\"; done",
                                                   "sh", ORV_REMOTE_SCRIPTS "/common.sh"},
                                                  {"PATH=/usr/bin:/bin"}, sandbox.path(), test::kProcessWait);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, expected);

    const std::regex exitNumber(R"(\bexit +([0-9]+))");
    for (const std::string& command :
         {detail::sshScanCommand("/site", 1, 2), detail::sshReadCommand("/site", "a", std::chrono::seconds(5)),
          detail::sshWriteCommand("/site", "a", "b", "t", 1, std::chrono::seconds(5))}) {
        for (auto it = std::sregex_iterator(command.begin(), command.end(), exitNumber); it != std::sregex_iterator();
             ++it) {
            const std::string number = (*it)[1].str();
            EXPECT_TRUE(number == "0" || number == "1") << "a literal exit " << number << " in a script";
        }
    }
}

TEST(OstrikSSH, FindListingsBecomeSortedEntries)
{
    using namespace std::string_literals;
    const std::string listing = "d\t4096\t.\0"s
                                "d\t4096\t./wp-content\0"
                                "f\t120\t./index.php\0"
                                "l\t11\t./current\0"
                                "s\t0\t./socket\0"
                                "p\t0\t./pipe\0"
                                "f\tbig\t./odd size\0"
                                "only\ttwo\0"
                                "\0"
                                "d\t4096\t./Uploads\0"
                                "f\t3\t./B.txt\0"
                                "f\t9\t./cut before its end";
    const std::vector<OstrikFileEntry> expected = {
        {"Uploads", "dir", 4096},   {"wp-content", "dir", 4096}, {"B.txt", "file", 3}, {"current", "link", 11},
        {"index.php", "file", 120}, {"odd size", "file", 0},     {"pipe", "file", 0},  {"socket", "file", 0},
    };
    EXPECT_EQ(parseSSHFindTree(listing), expected);
    EXPECT_TRUE(parseSSHFindTree("").empty());
}

// Names are kept byte for byte; one that could not be read back as it stands,
// or that would name something outside the root, never enters the tree.
TEST(OstrikSSH, FindNamesAreKeptWholeOrDropped)
{
    using namespace std::string_literals;
    const struct {
        std::string path;
        bool kept;
    } cases[] = {
        {"./page.html ", true},  {"./ lead", true},        {"./dir/inner name.txt", true},
        {"./line\nfeed", false}, {"./tab\there", false},   {"./carriage\r", false},
        {"./bell\a", false},     {"./del\x7f", false},     {"./../up", false},
        {"../up", false},        {"./a/../b", false},      {"/etc/shadow", false},
        {".//double", false},    {"./back\\slash", false}, {"./trailing/", false},
        {"./.hidden", true},     {"./..dots", true},       {"./ünïcode.php", true},
    };
    for (const auto& c : cases) {
        const std::string listing = "d\t4096\t.\0"s + "f\t1\t" + c.path + "\0"s;
        const std::vector<OstrikFileEntry> tree = parseSSHFindTree(listing);
        if (!c.kept) {
            EXPECT_TRUE(tree.empty()) << c.path;
            continue;
        }
        ASSERT_EQ(tree.size(), 1u) << c.path;
        EXPECT_EQ(tree[0].Path, c.path.substr(2)) << c.path;
    }
}

// The size line, exactly its bytes and the end line; what a login prints
// after the end line is not the file's.
TEST(OstrikSSH, ReadOutputMustBeTheSizeLineExactlyItsBytesAndTheEndLine)
{
    const std::string cap(kSSHReadCap, 'c');
    const std::string end = "__WR_END__\n";
    struct Case {
        std::string out;
        bool valid;
        std::int64_t size;
        std::string bytes;
    };
    const Case cases[] = {
        {"__WR_META__\t5\nhello" + end, true, 5, "hello"},
        {"__WR_META__\t5\nhello" + end + "logout\n", true, 5, "hello"},
        {"__WR_META__\t5\nhello" + end + end, true, 5, "hello"},
        {"__WR_META__\t11\n" + end + end, true, 11, end}, // a file that holds the end line
        {"__WR_META__\t0\n" + end, true, 0, ""},
        {"__WR_META__\t0\n" + end + "logout\n", true, 0, ""},
        {"__WR_META__\t0\nanything" + end, true, 0, "anything"}, // no size: up to the last end line
        {"__WR_META__\t0\nholds " + end + "in it" + end + "bye\n", true, 0, "holds " + end + "in it"},
        {"__WR_META__\t0\n" + cap + end, true, 0, cap},
        {"__WR_META__\t0\n" + cap + "x" + end, false, 0, ""},
        {"__WR_META__\t0\nanything", false, 0, ""},
        {"__WR_META__\t150000\n" + cap + end, true, 150000, cap},
        {"__WR_META__\t150000\n" + cap.substr(1) + end, false, 0, ""},
        {"__WR_META__\t5\nhell" + end, false, 0, ""},
        {"__WR_META__\t5\nhello!" + end, false, 0, ""},
        {"__WR_META__\t5\nhello", false, 0, ""},
        {"__WR_META__\t5\nhello\n" + end, false, 0, ""},
        {"__WR_META__\t5\nhello__WR_END__", false, 0, ""},
        {"__WR_META__\t5\nhellologout\n", false, 0, ""},
        {"Welcome!\n__WR_META__\t5\nhello" + end, false, 0, ""},
        {"__WR_META__\t 5\nhello" + end, false, 0, ""},
        {"__WR_META__\t-5\nhello" + end, false, 0, ""},
        {"__WR_META__\t\nhello" + end, false, 0, ""},
        {"__WR_META__\t5", false, 0, ""},
        {"__WR_META__ 5\nhello" + end, false, 0, ""},
        {"", false, 0, ""},
        {"__WR_META__\t5\t\nhello" + end, false, 0, ""},
        {"__WR_META__\t5\tx\nhello" + end, false, 0, ""},
        {"__WR_META__\t5\t2\t1\nhello" + end, false, 0, ""},
        {"__WR_META__\t\t2\nhello" + end, false, 0, ""},
    };
    for (const auto& c : cases) {
        const std::optional<RemoteFile> file = detail::parseSSHReadOutput(c.out);
        EXPECT_EQ(file.has_value(), c.valid) << c.out.substr(0, 60);
        if (file && c.valid) {
            EXPECT_EQ(file->size, c.size);
            EXPECT_EQ(file->bytes, c.bytes);
        }
    }
    // The hard-link count after the size, 0 when the server gave none.
    const std::pair<std::string, std::int64_t> links[] = {{"__WR_META__\t5\t2\nhello" + end, 2},
                                                          {"__WR_META__\t5\t0\nhello" + end, 0},
                                                          {"__WR_META__\t5\nhello" + end, 0}};
    for (const auto& [out, count] : links) {
        const std::optional<RemoteFile> file = detail::parseSSHReadOutput(out);
        ASSERT_TRUE(file) << out;
        EXPECT_EQ(file->hardLinks, count) << out;
        EXPECT_EQ(file->bytes, "hello");
    }
}

// The command line holds no raw line feed (a csh-family login would run each
// line apart) and no backslash that fish would read inside single quotes, and
// sh's printf %b gives every text back byte for byte, the scripts included,
// under each sh the servers may have.
TEST(OstrikSSH, TheScriptTravelsInOneLineAndComesBackWhole)
{
    const std::string commands[] = {
        detail::sshScanCommand("/var/www/bob's site", 2, 100),
        detail::sshReadCommand("/var/www/bob's site", "my dir/it's.php", std::chrono::seconds(5)),
        detail::sshWriteCommand("/var/www/bob's site", "my dir/it's.php", ".wrenlet_backup_x", ".wrenlet_tmp_x", 9,
                                std::chrono::seconds(5)),
    };
    for (const std::string& command : commands) {
        EXPECT_TRUE(command.starts_with("sh -c '")) << command.substr(0, 60);
        EXPECT_EQ(command.find_first_of("\n\r"), std::string::npos);
        for (std::size_t at = command.find('\\'); at != std::string::npos; at = command.find('\\', at + 1)) {
            ASSERT_LT(at + 1, command.size());
            EXPECT_NE(command[at + 1], '\\') << command.substr(at > 20 ? at - 20 : 0, 40);
            EXPECT_NE(command[at + 1], '\'') << command.substr(at > 20 ? at - 20 : 0, 40);
        }
    }

    std::string everyByte;
    for (int byte = 1; byte < 256; ++byte) {
        everyByte += static_cast<char>(byte);
    }
    const std::string texts[] = {
        everyByte,
        "\\",
        "\\\\n",
        "a\\c never stops it",
        "\\0134 \\0 \\01 \\1 \\x41 \\u0041 %s %b %%",
        "'\\'' \"\\\"\" \\\n\\",
        "ends in a backslash \\",
        "\n\nline feeds first and last\n\n",
    };
    std::vector<std::string> all(std::begin(texts), std::end(texts));
    const std::string common = test::readFile(ORV_REMOTE_SCRIPTS "/common.sh");
    for (const char* script : {"scan.sh", "read.sh", "write.sh"}) {
        // As the build joins them.
        all.push_back(common + "\n" + test::readFile(std::string(ORV_REMOTE_SCRIPTS "/") + script));
    }
    test::SandboxDir sandbox;
    const std::vector<std::vector<std::string>> shells = {
        {"/usr/bin/dash"}, {"/bin/bash"}, {"/bin/bash", "--posix"}, {"/bin/busybox", "sh"}};
    for (const auto& shell : shells) {
        for (const std::string& text : all) {
            std::vector<std::string> argv = shell;
            argv.insert(argv.end(), {"-c", "printf %b \"$1\"", "sh", detail::printfEscaped(text)});
            const test::ProgramRun run =
                test::runProgram(argv, {"PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"}, sandbox.path(), test::kProcessWait);
            EXPECT_EQ(run.status, 0) << shell.front() << ": " << run.err;
            EXPECT_EQ(run.out, text) << shell.front() << " " << shell.back() << ": " << text.substr(0, 40);
        }
    }
}

TEST(OstrikSSH, AuthMethodsComeFromTheKeyAndThePassword)
{
    OstrikAccessProfile profile;
    Result<SSHAuthMethods> none = sshAuthMethods(profile);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "укажи SSH пароль или private key");

    profile.Secret = "   ";
    EXPECT_FALSE(sshAuthMethods(profile));

    profile.Secret = "hunter2";
    Result<SSHAuthMethods> password = sshAuthMethods(profile);
    ASSERT_TRUE(password) << password.error().message;
    EXPECT_EQ(password->names(), std::vector<std::string>{"password"});

    test::SandboxDir sandbox;
    const std::string keyFile = (sandbox / "key").string();
    const test::ProgramRun made =
        test::runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keyFile},
                         {"PATH=/usr/bin:/bin"}, sandbox.path(), test::kProcessWait);
    ASSERT_EQ(made.status, 0) << made.err;
    profile.PrivateKey = test::readFile(keyFile);
    Result<SSHAuthMethods> both = sshAuthMethods(profile);
    ASSERT_TRUE(both) << both.error().message;
    EXPECT_EQ(both->names(), (std::vector<std::string>{"publickey", "password"}));
    EXPECT_NE(both->key(), nullptr);

    profile.PrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n-----END OPENSSH PRIVATE KEY-----\n";
    Result<SSHAuthMethods> broken = sshAuthMethods(profile);
    ASSERT_FALSE(broken);
    EXPECT_TRUE(broken.error().message.starts_with("SSH private key: ")) << broken.error().message;
    EXPECT_GT(broken.error().message.size(), std::string_view("SSH private key: ").size());
}

TEST(OstrikSSH, ProfilesAreCheckedBeforeAnyConnection)
{
    OstrikAccessProfile profile;
    profile.Kind = "ssh";
    profile.Port = 1; // nothing listens there: a connection attempt would fail otherwise
    profile.Secret = "pw";
    const std::string needHost = "укажи host и логин SSH/SFTP";
    EXPECT_EQ(scanOstrikSSH(1, 40, profile).error().message, needHost);
    EXPECT_EQ(readOstrikSSHFile(rel("a.txt"), profile).error().message, needHost);
    profile.Host = "127.0.0.1";
    EXPECT_EQ(readOstrikSSHFile(rel("a.txt"), profile).error().message, needHost);

    profile.Username = "web";
    profile.Secret.clear();
    EXPECT_EQ(scanOstrikSSH(1, 40, profile).error().message, "укажи SSH пароль или private key");

    profile.Secret = "pw";
    const std::string bad = "ssh: недопустимый символ в аргументе";
    OstrikAccessProfile badRoot = profile;
    badRoot.RootPath = "/var/www\n; rm -rf ~";
    EXPECT_EQ(scanOstrikSSH(1, 40, badRoot).error().message, bad);
    EXPECT_EQ(readOstrikSSHFile(rel("a\x7f.txt"), profile).error().message, bad);
    EXPECT_EQ(writeOstrikSSHFile(rel("a\n.txt"), "x", profile).error().message, bad);
    OstrikAccessProfile badUser = profile;
    badUser.Username = "web\r";
    EXPECT_EQ(scanOstrikSSH(1, 40, badUser).error().message, bad);
    OstrikAccessProfile badSecret = profile;
    badSecret.Secret = std::string("p\0w", 3);
    EXPECT_EQ(scanOstrikSSH(1, 40, badSecret).error().message, bad);
}

} // namespace
} // namespace orv::assistant
