/*
 * Checks that a lock name has one holder at a time, within a process and across a fork, and that
 * an unusable folder is reported as an error. Each test sets XDG_RUNTIME_DIR before constructing a
 * lock, because the lock file goes there.
 */
#include "platform/single_instance.h"

#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace orv::platform {
namespace {

TEST(SingleInstanceLock, SecondHolderIsRefusedUntilTheFirstEnds)
{
    test::SandboxDir dir;
    ::setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    {
        SingleInstanceLock first("orvanta-test-instance");
        ASSERT_TRUE(first.held());
        EXPECT_EQ(first.path(), dir / "orvanta-test-instance.lock");

        SingleInstanceLock second("orvanta-test-instance");
        EXPECT_FALSE(second.held());
        EXPECT_EQ(second.error(), ""); // busy, not broken
        SingleInstanceLock other("orvanta-other-instance");
        EXPECT_TRUE(other.held());

        // Another process, as a second launch would be.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // _exit skips the destructors of the locks and sandbox the child got from the fork,
            // and gtest's own teardown; status 0 means the lock was refused.
            SingleInstanceLock again("orvanta-test-instance");
            ::_exit(again.held() ? 1 : 0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The block's end destroyed first, which frees the name.
    SingleInstanceLock after("orvanta-test-instance");
    EXPECT_TRUE(after.held());
    ::unsetenv("XDG_RUNTIME_DIR");
}

TEST(SingleInstanceLock, AFolderWithoutRoomForTheLockIsAnErrorNotAnotherInstance)
{
    test::SandboxDir dir;
    ::setenv("XDG_RUNTIME_DIR", (dir / "missing").c_str(), 1);
    SingleInstanceLock lock("orvanta-test-instance");
    EXPECT_FALSE(lock.held());
    // A busy name leaves error() empty; here it names the folder.
    EXPECT_NE(lock.error().find((dir / "missing").string()), std::string::npos) << lock.error();
    ::unsetenv("XDG_RUNTIME_DIR");
}

} // namespace
} // namespace orv::platform
