#include "assistant/ostrik_ssh.h"

#include "assistant/detail/ssh_commands.h"
#include "assistant/ostrik_paths.h"

#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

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

TEST(OstrikSSH, FindListingsBecomeSortedEntries)
{
    const std::string listing = "d\t4096\t.\n"
                                "d\t4096\t./wp-content\n"
                                "f\t120\t./index.php\n"
                                "l\t11\t./current\n"
                                "s\t0\t./socket\n"
                                "p\t0\t./pipe\n"
                                "f\tbig\t./odd size\n"
                                "f\t5\t./tab\there\n"
                                "only\ttwo\n"
                                "\n"
                                "   \n"
                                "d\t4096\t./Uploads\r\n"
                                "f\t3\t./B.txt\n";
    const std::vector<OstrikFileEntry> expected = {
        {"Uploads", "dir", 4096}, {"wp-content", "dir", 4096}, {"B.txt", "file", 3},
        {"current", "link", 11},  {"index.php", "file", 120},  {"odd size", "file", 0},
        {"pipe", "file", 0},      {"socket", "file", 0},       {"tab\there", "file", 5},
    };
    EXPECT_EQ(parseSSHFindTree(listing), expected);
    EXPECT_TRUE(parseSSHFindTree("").empty());
}

TEST(OstrikSSH, ReadOutputMustBeTheSizeLineAndExactlyItsBytes)
{
    const std::string cap(kOstrikSSHReadCap, 'c');
    struct Case {
        std::string out;
        bool valid;
        std::int64_t size;
        std::string bytes;
    };
    const Case cases[] = {
        {"__WR_META__\t5\nhello", true, 5, "hello"},
        {"__WR_META__\t0\n", true, 0, ""},
        {"__WR_META__\t0\nanything", true, 0, "anything"}, // no size: up to the cap
        {"__WR_META__\t0\n" + cap, true, 0, cap},
        {"__WR_META__\t0\n" + cap + "x", false, 0, ""},
        {"__WR_META__\t150000\n" + cap, true, 150000, cap},
        {"__WR_META__\t150000\n" + cap.substr(1), false, 0, ""},
        {"__WR_META__\t5\nhell", false, 0, ""},
        {"__WR_META__\t5\nhello!", false, 0, ""},
        {"Welcome!\n__WR_META__\t5\nhello", false, 0, ""},
        {"__WR_META__\t 5\nhello", false, 0, ""},
        {"__WR_META__\t-5\nhello", false, 0, ""},
        {"__WR_META__\t\nhello", false, 0, ""},
        {"__WR_META__\t5", false, 0, ""},
        {"__WR_META__ 5\nhello", false, 0, ""},
        {"", false, 0, ""},
    };
    for (const auto& c : cases) {
        const std::optional<OstrikRemoteFile> file = detail::parseSSHReadOutput(c.out);
        EXPECT_EQ(file.has_value(), c.valid) << c.out.substr(0, 40);
        if (file && c.valid) {
            EXPECT_EQ(file->size, c.size);
            EXPECT_EQ(file->bytes, c.bytes);
        }
    }
}

TEST(OstrikSSH, AuthMethodsComeFromTheKeyAndThePassword)
{
    OstrikAccessProfile profile;
    Result<OstrikSSHAuthMethods> none = sshAuthMethods(profile);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "укажи SSH пароль или private key");

    profile.Secret = "   ";
    EXPECT_FALSE(sshAuthMethods(profile));

    profile.Secret = "hunter2";
    Result<OstrikSSHAuthMethods> password = sshAuthMethods(profile);
    ASSERT_TRUE(password) << password.error().message;
    EXPECT_EQ(password->names(), std::vector<std::string>{"password"});

    test::SandboxDir sandbox;
    const std::string keyFile = (sandbox / "key").string();
    const test::ProgramRun made =
        test::runProgram({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keyFile},
                         {"PATH=/usr/bin:/bin"}, sandbox.path(), test::kProcessWait);
    ASSERT_EQ(made.status, 0) << made.err;
    profile.PrivateKey = test::readFile(keyFile);
    Result<OstrikSSHAuthMethods> both = sshAuthMethods(profile);
    ASSERT_TRUE(both) << both.error().message;
    EXPECT_EQ(both->names(), (std::vector<std::string>{"publickey", "password"}));
    EXPECT_NE(both->key(), nullptr);

    profile.PrivateKey = "-----BEGIN OPENSSH PRIVATE KEY-----\nnot a key\n-----END OPENSSH PRIVATE KEY-----\n";
    Result<OstrikSSHAuthMethods> broken = sshAuthMethods(profile);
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
    EXPECT_EQ(readOstrikSSHFile("a.txt", profile).error().message, needHost);
    profile.Host = "127.0.0.1";
    EXPECT_EQ(readOstrikSSHFile("a.txt", profile).error().message, needHost);

    profile.Username = "web";
    profile.Secret.clear();
    EXPECT_EQ(scanOstrikSSH(1, 40, profile).error().message, "укажи SSH пароль или private key");

    profile.Secret = "pw";
    const std::string bad = "ssh: недопустимый символ в аргументе";
    OstrikAccessProfile badRoot = profile;
    badRoot.RootPath = "/var/www\n; rm -rf ~";
    EXPECT_EQ(scanOstrikSSH(1, 40, badRoot).error().message, bad);
    EXPECT_EQ(readOstrikSSHFile("a\x7f.txt", profile).error().message, bad);
    EXPECT_EQ(writeOstrikSSHFile("a\n.txt", "x", profile).error().message, bad);
    OstrikAccessProfile badUser = profile;
    badUser.Username = "web\r";
    EXPECT_EQ(scanOstrikSSH(1, 40, badUser).error().message, bad);
    OstrikAccessProfile badSecret = profile;
    badSecret.Secret = std::string("p\0w", 3);
    EXPECT_EQ(scanOstrikSSH(1, 40, badSecret).error().message, bad);
}

} // namespace
} // namespace orv
