// The key store against a real Secret Service: a private session bus
// (dbus-run-session) with gnome-keyring, its keyrings under the test's own
// folder. Skipped when either program is missing.

#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace orv {
namespace {

namespace fs = std::filesystem;

// The program's full path on PATH, or "" when it is not there.
std::string onPath(const std::string& program)
{
    // An unset PATH falls back to the two usual program folders. A PATH that is set but empty
    // finds nothing, as the loop below then never starts.
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const std::size_t colon = rest.find(':');
        // Without a colon left, substr gets npos as its length and takes the whole remainder, so
        // the last entry needs no case of its own. With "/usr/bin:/bin" the loop tries /usr/bin,
        // then /bin, and then stops on the emptied view.
        const fs::path dir(std::string(rest.substr(0, colon)));
        std::error_code ec;
        // An empty entry is skipped, though a shell would take it for the current folder. The
        // error_code form makes an entry that cannot be looked at count as "not here" and does not
        // throw.
        if (!dir.empty() && fs::is_regular_file(dir / program, ec)) {
            return (dir / program).string();
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return std::string();
}

// Each test gets a sandbox of its own and may run several sessions in it. The bus and the daemon
// are new in each session, while the home, configuration and data folders stay, so what one
// session stored is there for the next.
class SecretServiceKeyStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The full path is kept because session() starts this program by it. A skip here also
        // keeps the test's body from running.
        runSession_ = onPath("dbus-run-session");
        if (runSession_.empty() || onPath("gnome-keyring-daemon").empty()) {
            GTEST_SKIP() << "dbus-run-session or gnome-keyring-daemon is not installed";
        }
        for (const char* dir : {"home", "config", "data", "run"}) {
            fs::create_directories(sandbox_ / dir);
        }
        // The XDG rules ask for a runtime folder that only its owner can enter. This call replaces
        // the whole mode, giving 0700 whatever the umask left.
        fs::permissions(sandbox_ / "run", fs::perms::owner_all);
    }

    // Runs `script` under /bin/sh on a bus of its own, which ends with it (and the
    // keyring daemon with the bus). Returns the exit status; `stderrText` gets
    // what the script wrote to standard error.
    int session(const std::string& script, const std::vector<std::string>& extraEnv, std::string& stderrText)
    {
        std::vector<std::string> env = {
            "PATH=/usr/bin:/bin",
            "HOME=" + (sandbox_ / "home").string(),
            "XDG_CONFIG_HOME=" + (sandbox_ / "config").string(),
            "XDG_DATA_HOME=" + (sandbox_ / "data").string(),
            "XDG_RUNTIME_DIR=" + (sandbox_ / "run").string(),
            std::string("PROBE=") + ORV_KEY_STORE_PROBE,
            "OUT=" + (sandbox_ / "value.txt").string(),
            // libsecret and GLib keep a few allocations for the life of the process.
            "ASAN_OPTIONS=detect_leaks=0",
        };
        env.insert(env.end(), extraEnv.begin(), extraEnv.end());
        // Removed before each run, so that a value read by an earlier session cannot pass for the
        // result of this one.
        fs::remove(sandbox_ / "value.txt");
        // With "set -e" the first failing command ends the script and its status becomes the
        // session's. Commands tested by an "if" are exempt, which lets a script expect a failure
        // and carry on.
        test::Subprocess child({runSession_, "--", "/bin/sh", "-c", "set -e\n" + script}, env, sandbox_ / "stdout.txt",
                               sandbox_ / "stderr.txt");
        EXPECT_TRUE(child.started());
        const std::optional<int> status = child.wait(std::chrono::seconds(60));
        EXPECT_TRUE(status.has_value()) << "the session did not end";
        stderrText = test::readFile(sandbox_ / "stderr.txt");
        // A session that yields no status within the minute returns -1, so a caller that asserts 0
        // fails as well.
        return status.value_or(-1);
    }

    fs::path folder() const { return sandbox_ / "config" / "Orvanta"; }
    std::string readValue() const { return test::readFile(sandbox_ / "value.txt"); }

    test::SandboxDir sandbox_;
    std::string runSession_;
};

TEST_F(SecretServiceKeyStore, KeySetInOneProcessIsReadInTheNextWithNoKeyFile)
{
    // The value is long and distinctive because the test searches files and error output for it.
    // It reaches the script through the environment, and each call of the probe is a process of
    // its own, so the second can know the value only from what the first one stored.
    const std::string value = "psk-0123456789abcdef";
    // The keyring daemon reads the empty password's line from standard input.
    const std::string script = "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n"
                               "\"$PROBE\" set pagespeed \"$VALUE\"\n"
                               "\"$PROBE\" get pagespeed > \"$OUT\"\n";
    std::string errors;
    ASSERT_EQ(session(script, {"VALUE=" + value}, errors), 0) << errors;

    EXPECT_EQ(readValue(), value);
    EXPECT_TRUE(fs::exists(folder() / "keys.json"));
    EXPECT_FALSE(fs::exists(folder() / "data.key")) << "the data key belongs in the Secret Service";
    EXPECT_EQ(test::readFile(folder() / "keys.json").find(value), std::string::npos);
    EXPECT_EQ(errors.find(value), std::string::npos);
}

TEST_F(SecretServiceKeyStore, LockedKeyringFailsWithoutPromptingAndMakesNothing)
{
    // Three sessions share one keyring: the first makes it under this password, the second starts
    // the daemon without it, and the third unlocks it again. The same password therefore has to go
    // to the first and the last.
    std::random_device random;
    const std::string password = "pw-" + std::to_string(random()) + std::to_string(random());
    const std::string value = "cw-0123456789abcdef";
    const std::vector<std::string> env = {"VALUE=" + value, "PASSWORD=" + password};
    const std::string unlocked = "printf '%s\\n' \"$PASSWORD\" | gnome-keyring-daemon --unlock --components=secrets "
                                 ">/dev/null\n";
    std::string errors;
    ASSERT_EQ(session(unlocked + "\"$PROBE\" set contentwatch \"$VALUE\"\n", env, errors), 0) << errors;
    const std::string storedKeys = test::readFile(folder() / "keys.json");

    // Started without the password, the daemon keeps the keyring locked.
    const std::string locked = "gnome-keyring-daemon --start --components=secrets >/dev/null 2>&1\n"
                               "if \"$PROBE\" get contentwatch; then exit 10; fi\n"
                               "if \"$PROBE\" set screenshot other-value; then exit 11; fi\n";
    // The exit codes tell which probe call wrongly succeeded: 10 for the read, 11 for the write.
    // Status 0 means that both were refused.
    ASSERT_EQ(session(locked, env, errors), 0) << errors;
    EXPECT_NE(errors.find("locked"), std::string::npos) << errors;
    EXPECT_EQ(errors.find(value), std::string::npos);
    EXPECT_FALSE(fs::exists(folder() / "data.key"));
    EXPECT_EQ(test::readFile(folder() / "keys.json"), storedKeys);

    // Unlocking again shows that the refused write cost nothing: the first value still opens with
    // the key in the keyring.
    ASSERT_EQ(session(unlocked + "\"$PROBE\" get contentwatch > \"$OUT\"\n", env, errors), 0) << errors;
    EXPECT_EQ(readValue(), value);
}

// A start without the keyring: a bus address where no bus listens.
constexpr std::string_view kNoKeyring = "DBUS_SESSION_BUS_ADDRESS=unix:path=\"$XDG_RUNTIME_DIR/no-bus\" ";
// The shell's printf turns the escape into a single line end, so the daemon reads an empty line as
// the password. Every session of a test that uses this string therefore unlocks the same keyring.
constexpr std::string_view kOpenKeyring =
    "printf '\\n' | gnome-keyring-daemon --unlock --components=secrets >/dev/null\n";

TEST_F(SecretServiceKeyStore, StartWithoutTheKeyringMakesNoSecondKey)
{
    const std::string value = "psk-0123456789abcdef";
    std::string errors;
    ASSERT_EQ(session(std::string(kOpenKeyring) + "\"$PROBE\" set pagespeed \"$VALUE\"\n", {"VALUE=" + value}, errors),
              0)
        << errors;
    const std::string keys = test::readFile(folder() / "keys.json");
    const std::string marker = test::readFile(folder() / "data.key.id");

    // The address is set in front of one command, so it hides the session's bus from that probe
    // call alone. Under "set -e" the read has to exit with 0 although its value is out of reach,
    // while the write has to fail or the script ends with 10.
    const std::string away = std::string(kNoKeyring) + "\"$PROBE\" get pagespeed > \"$OUT\"\n" + "if " +
                             std::string(kNoKeyring) + "\"$PROBE\" set contentwatch other-value; then exit 10; fi\n";
    ASSERT_EQ(session(away, {}, errors), 0) << errors;
    EXPECT_EQ(readValue(), "") << "the key is out of reach, and the value reads as absent";
    EXPECT_NE(errors.find("cannot be reached"), std::string::npos) << errors;
    EXPECT_FALSE(fs::exists(folder() / "data.key"));
    EXPECT_EQ(test::readFile(folder() / "keys.json"), keys);
    EXPECT_EQ(test::readFile(folder() / "data.key.id"), marker);

    ASSERT_EQ(session(std::string(kOpenKeyring) + "\"$PROBE\" get pagespeed > \"$OUT\"\n", {}, errors), 0) << errors;
    EXPECT_EQ(readValue(), value);
}

// The opposite order to the test above: the first key is made in data.key, and the keyring turns
// up later without one. The file's key must go on sealing new values, or the last session, again
// without the keyring, could not read the second one.
TEST_F(SecretServiceKeyStore, KeyFileMadeWithoutTheKeyringServesOnceItIsBack)
{
    std::string errors;
    ASSERT_EQ(session(std::string(kNoKeyring) + "\"$PROBE\" set pagespeed first-value\n", {}, errors), 0) << errors;
    ASSERT_TRUE(fs::exists(folder() / "data.key"));
    const std::string fileKey = test::readFile(folder() / "data.key");

    const std::string back = std::string(kOpenKeyring) + "\"$PROBE\" set contentwatch second-value\n" +
                             "\"$PROBE\" get pagespeed > \"$OUT\"\n";
    ASSERT_EQ(session(back, {}, errors), 0) << errors;
    EXPECT_EQ(readValue(), "first-value");
    EXPECT_EQ(test::readFile(folder() / "data.key"), fileKey);

    // Sealed under the file's key, as the keyring holds none: readable without it.
    ASSERT_EQ(session(std::string(kNoKeyring) + "\"$PROBE\" get contentwatch > \"$OUT\"\n", {}, errors), 0) << errors;
    EXPECT_EQ(readValue(), "second-value");
}

} // namespace
} // namespace orv
