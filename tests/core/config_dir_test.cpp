/*
 * Checks how the legacy configuration folder is copied to its new place and how the environment
 * decides where that place is. Each test builds its tree in its own SandboxDir, makes the call and
 * then inspects the files, links and modes on disk. The last test goes through wrenletConfigDir,
 * which both picks the folder and brings the legacy files over.
 */
#include "core/config_dir.h"

#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string readText(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

unsigned modeOf(const fs::path& path)
{
    // lstat describes a link itself, not its target. The mask drops the file type bits, so the
    // result compares directly with a mode such as 0600.
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st.st_mode & 07777;
}

// Sets an environment variable for one test and puts the old value back.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name)
    {
        // The old value is copied before setenv runs, because the pointer from getenv may not
        // survive the change.
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        ::setenv(name, value.c_str(), 1);
    }
    ~ScopedEnv()
    {
        if (old_) {
            ::setenv(name_, old_->c_str(), 1);
        }
        else {
            ::unsetenv(name_);
        }
    }

private:
    // Held as a bare pointer, so the name must outlive this object; the string literals used here
    // do.
    const char* name_;
    // Empty means the variable was not set at all, which differs from set to an empty string, and
    // makes the destructor unset it.
    std::optional<std::string> old_;
};

TEST(ConfigDir, LegacyTreeIsCopiedWholeWithOwnModes)
{
    test::SandboxDir dir;
    const fs::path legacy = dir / "Wrenlet";
    writeText(legacy / "active_template.txt", "custom-1");
    writeText(legacy / "templates" / "custom-1.json", "{}");
    writeText(legacy / "templates" / "deep" / "note.txt", "deep");
    fs::create_directories(legacy / "empty");
    writeText(dir / "outside.txt", "secret");
    // Following this link would bring in "secret" from outside the tree; following the next one
    // would walk back into the sandbox that holds the legacy folder itself.
    fs::create_symlink(dir / "outside.txt", legacy / "link.txt");
    fs::create_directory_symlink(dir.path(), legacy / "loop");

    const fs::path target = dir / "Orvanta";
    migrateLegacyConfigDir(legacy, target);

    EXPECT_EQ(readText(target / "active_template.txt"), "custom-1");
    EXPECT_EQ(readText(target / "templates" / "custom-1.json"), "{}");
    EXPECT_EQ(readText(target / "templates" / "deep" / "note.txt"), "deep");
    EXPECT_TRUE(fs::is_directory(target / "empty"));
    // symlink_status looks at the entry itself; a plain exists on the path would follow a link and
    // miss a dangling one.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "link.txt"))) << "links are not copied";
    EXPECT_FALSE(fs::exists(fs::symlink_status(target / "loop")));
    EXPECT_EQ(modeOf(target / "active_template.txt"), 0600u);
    EXPECT_EQ(modeOf(target / "templates" / "deep" / "note.txt"), 0600u);
    EXPECT_EQ(modeOf(target), 0755u);
    EXPECT_EQ(modeOf(target / "templates"), 0755u);
    EXPECT_EQ(readText(legacy / "active_template.txt"), "custom-1") << "the legacy folder stays as it was";
}

TEST(ConfigDir, ExistingTargetOrMissingLegacyCopiesNothing)
{
    test::SandboxDir dir;
    const fs::path legacy = dir / "Wrenlet";
    const fs::path target = dir / "Orvanta";
    writeText(legacy / "active_template.txt", "legacy");

    // An empty folder already counts as an existing target, so the legacy file must not appear in
    // it.
    fs::create_directories(target);
    migrateLegacyConfigDir(legacy, target);
    EXPECT_TRUE(fs::is_empty(target));

    // The folder has to go first, or the text file could not be created under the same name.
    fs::remove(target);
    writeText(target, "a file at the target counts too");
    migrateLegacyConfigDir(legacy, target);
    EXPECT_EQ(readText(target), "a file at the target counts too");

    const fs::path other = dir / "Other";
    migrateLegacyConfigDir(dir / "NoSuchLegacy", other);
    EXPECT_FALSE(fs::exists(other));
}

TEST(ConfigDir, FolderLiesInTheUserConfigBase)
{
    test::SandboxDir dir;
    ScopedEnv xdg("XDG_CONFIG_HOME", dir.path().string());
    writeText(dir / "Wrenlet" / "ostrik_tasks.json", "[]");

    EXPECT_EQ(wrenletConfigDir(), dir / "Orvanta");
    EXPECT_EQ(readText(dir / "Orvanta" / "ostrik_tasks.json"), "[]");

    // This second guard saves the sandbox path, not the original value. Guards are destroyed in
    // reverse order, so the original comes back last.
    ScopedEnv relative("XDG_CONFIG_HOME", "relative/path"); // not absolute: ignored
    ScopedEnv home("HOME", (dir / "home").string());
    EXPECT_EQ(wrenletConfigDir(), dir / "home" / ".config" / "Orvanta");
    EXPECT_FALSE(fs::exists(dir / "home")) << "asking for the path creates nothing";
}

} // namespace
} // namespace orv
