// The program itself, started as a user would: the single-instance rule and the
// start without any display.

#include "tests/support/desktop_session.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <thread>
#include <unistd.h>

namespace orv::test {
namespace {

constexpr const char* kInstanceLock = "wrenlet-seo-auditor-desktop.lock";

// Whether some process holds the instance lock in `runtimeDir`.
bool lockHeld(const std::filesystem::path& runtimeDir)
{
    const auto file = runtimeDir / kInstanceLock;
    // Opened without O_CREAT, so asking never creates the lock file; while it is missing the
    // answer is no.
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    // The lock is tried without waiting: EWOULDBLOCK means another open of the file has it. errno
    // is read here, before close can change it, and if the try succeeds the close below gives the
    // lock back.
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

TEST(AppStart, SecondLaunchEndsAtOnceWhileTheFirstKeepsRunning)
{
    if (!DesktopSession::xvfbAvailable()) {
        GTEST_SKIP() << "Xvfb is not installed (Debian package xvfb)";
    }
    DesktopSession session;
    ASSERT_FALSE(session.display().empty());
    const auto env = session.environment();

    Subprocess first({ORV_APP_PATH}, env, session.folder() / "first.out", session.folder() / "first.err");
    const auto until = std::chrono::steady_clock::now() + kProcessWait;
    // Ends on the first of three: the lock is taken, the program exits early, or the wait runs
    // out. The assertion afterwards tells the first from the others.
    while (!lockHeld(session.runtimeDir()) && first.running() && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(lockHeld(session.runtimeDir())) << readFile(session.folder() / "first.err");

    Subprocess second({ORV_APP_PATH}, env, session.folder() / "second.out", session.folder() / "second.err");
    // Finding a running instance is no error: status 0 and nothing on either stream. A wait that
    // ends without a status would not equal 0 either.
    EXPECT_EQ(second.wait(kProcessWait), std::optional<int>(0));
    EXPECT_EQ(readFile(session.folder() / "second.err"), "");
    EXPECT_EQ(readFile(session.folder() / "second.out"), "");

    EXPECT_TRUE(first.running()) << readFile(session.folder() / "first.err");
    EXPECT_TRUE(lockHeld(session.runtimeDir()));
    first.stop();
}

TEST(AppStart, WithoutADisplayOneLineOnStandardErrorAndStatusOne)
{
    DesktopSession session(false);
    Subprocess app({ORV_APP_PATH}, session.environment(false), session.folder() / "app.out",
                   session.folder() / "app.err");
    EXPECT_EQ(app.wait(kProcessWait), std::optional<int>(1));
    const auto err = readFile(session.folder() / "app.err");
    // Fatal, because back() below must not run on an empty string. One newline in total, and that
    // one last, means exactly one line.
    ASSERT_FALSE(err.empty());
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(err.back(), '\n');
    EXPECT_EQ(readFile(session.folder() / "app.out"), "");
}

} // namespace
} // namespace orv::test
