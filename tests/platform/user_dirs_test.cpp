/*
 * Checks that an absolute XDG variable sets the base folder, that a relative or unset one falls
 * back to a folder under HOME, and that the executable's path is absolute.
 */
#include "platform/user_dirs.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace orv::platform {
namespace {

TEST(UserDirs, XdgFoldersWinWhenAbsolute)
{
    const char* oldHome = std::getenv("HOME");
    // Copied before the setenv below, which may invalidate the pointer getenv returned.
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    ::setenv("HOME", "/home/tester", 1);
    ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
    ::setenv("XDG_DATA_HOME", "relative", 1);
    EXPECT_EQ(userConfigBase(), "/cfg");
    EXPECT_EQ(userDataBase(), "/home/tester/.local/share");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(userConfigBase(), "/home/tester/.config");
    ::unsetenv("XDG_DATA_HOME");
    if (oldHome != nullptr) {
        ::setenv("HOME", savedHome.c_str(), 1);
    }
}

TEST(UserDirs, ExecutablePathIsAbsolute)
{
    const auto self = executablePath("ignored");
    EXPECT_TRUE(self.is_absolute());
    // The test binary's own name, not the argument passed in.
    EXPECT_EQ(self.filename(), "orv_platform_tests");
}

} // namespace
} // namespace orv::platform
