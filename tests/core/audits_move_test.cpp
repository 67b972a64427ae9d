// Where the audits folder is, and its one move from beside the executable to
// the data folder: renamed on one file system, copied across two (an injected
// EXDEV, and /dev/shm where it is a file system of its own), a copy cut short
// and completed at the next start, and nothing overwritten or lost.
#include "core/audits_dir.h"
#include "core/audits_move.h"
#include "platform/folder_moves.h"

#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

// The stream is a temporary, so the file is flushed and closed at the end of its statement. The
// mode is set afterwards because the umask could narrow the one given at creation. Writing sets a
// new modification time, so setModified has to come after this call.
void writeText(const fs::path& path, const std::string& text, fs::perms perms = fs::perms(0644))
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
    fs::permissions(path, perms);
}

std::string readText(const fs::path& path)
{
    // A file that can't be opened reads as an empty string, the same as an empty file.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>{});
}

void setModified(const fs::path& path, std::time_t seconds)
{
    // The first entry is the access time, the second the modification time. The odd nanoseconds
    // are there so that a copy keeping whole seconds alone differs in the snapshot.
    const timespec times[2] = {{seconds, 0}, {seconds, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// What a folder holds, entry by entry: kind, mode, modification time and
// content (a link's target). Equal snapshots: nothing was changed or lost.
std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> out;
    std::error_code ec;
    // A missing root gives an empty map, where the iterator below would throw; comparing it with a
    // filled snapshot then fails in the ordinary way. The status is the root's own, so a dangling
    // link still counts as existing.
    if (!fs::exists(fs::symlink_status(root, ec))) {
        return out;
    }
    // Linked folders are listed but not entered, which is the iterator's default. The root gets no
    // entry, so its own mode and time are not compared.
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        struct stat info {};
        EXPECT_EQ(::lstat(it->path().c_str(), &info), 0);
        std::string what = std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                           std::to_string(info.st_mtim.tv_nsec) + " ";
        if (S_ISLNK(info.st_mode)) {
            what += "-> " + fs::read_symlink(it->path()).string();
        }
        else if (S_ISREG(info.st_mode)) {
            const std::string text = readText(it->path());
            // Long content is reduced to its size and a hash, so a failed comparison does not
            // print the 300000-byte export.
            what += text.size() <= 64 ? text
                                      : std::to_string(text.size()) + " bytes, hash " +
                                            std::to_string(std::hash<std::string>{}(text));
        }
        // Keys are relative to the root, which lets a snapshot of one folder be compared with that
        // of another.
        out[it->path().lexically_relative(root).string()] = what;
    }
    return out;
}

// The earlier folder of a test: a crawl file, an export, a page body two
// folders down, a link, each with a time of its own.
class AuditsMoveTest : public ::testing::Test {
protected:
    // Creating an entry changes the time of the folder that holds it, so the folder times are set
    // after everything is written, and before_ is taken last. The regular files come to 13 +
    // 300000 + 13 + 7 = 300033 bytes, a sum the copy messages depend on.
    void SetUp() override
    {
        writeText(from() / "site_2024-05-01_09-05-07_120.wrcrawl.json", "{\"crawl\": 1}\n");
        writeText(from() / "site_2024-05-01_09-05-07_120_full.xlsx", std::string(300000, 'x'));
        writeText(from() / "artifacts" / "html" / "0123456789abcdef.html", "<html></html>");
        writeText(from() / "notes.txt", "private", fs::perms(0600));
        // The target lies outside the folder and need not exist, since snapshot reads the link and
        // not what it points to.
        fs::create_symlink("/etc/hostname", from() / "a-link");
        setModified(from() / "site_2024-05-01_09-05-07_120.wrcrawl.json", 1714543507);
        setModified(from() / "site_2024-05-01_09-05-07_120_full.xlsx", 1714543510);
        setModified(from() / "artifacts" / "html" / "0123456789abcdef.html", 1714543400);
        setModified(from() / "artifacts" / "html", 1714543401);
        setModified(from() / "artifacts", 1714543402);
        before_ = snapshot(from());
    }

    fs::path from() const { return sandbox_ / "bin" / "audits"; }
    // Neither this folder nor its parents exist after SetUp, so a move has to create the parents
    // itself.
    fs::path to() const { return sandbox_ / "data" / "Orvanta" / "audits"; }
    fs::path temporary() const { return sandbox_ / "data" / "Orvanta" / ".audits.copy"; }

    // The hooks other than say keep their defaults. The callback holds a reference to said, so the
    // vector must outlive the returned object.
    AuditsMoveHooks hooks(std::vector<std::string>& said) const
    {
        AuditsMoveHooks h;
        h.say = [&said](const std::string& line) { said.push_back(line); };
        return h;
    }

    // The hook returns the error number itself, not -1 with errno set. It refuses every call, and
    // tests using it still expect copied, so putting the finished copy in place can't depend on
    // this hook succeeding.
    static int crossDevice(const fs::path&, const fs::path&) { return EXDEV; }

    // The copy holds what the earlier folder held, its link left out.
    void expectWholeCopy() const
    {
        std::map<std::string, std::string> expected = before_;
        expected.erase("a-link");
        EXPECT_EQ(snapshot(to()), expected);
        EXPECT_EQ(snapshot(from()), before_) << "the earlier folder is left as it was";
        EXPECT_FALSE(fs::exists(temporary()));
    }

    test::SandboxDir sandbox_;
    std::map<std::string, std::string> before_;
};

TEST(AuditsDir, TheDataFolderHoldsItThoughTheExecutablesFolderIsWritable)
{
    test::SandboxDir sandbox;
    // This variable wins over XDG_DATA_HOME, as the last block shows, so a value from the
    // developer's shell would spoil the first two blocks.
    const test::ScopedEnv audits("ORVANTA_AUDITS_DIR", std::nullopt);
    const fs::path exeFolder = legacyAuditsDir().parent_path();
    // If the executable's folder were not writable, choosing the data folder would prove nothing
    // about which of the two is preferred.
    ASSERT_EQ(::access(exeFolder.c_str(), W_OK), 0) << "the test wants a writable build folder: " << exeFolder;
    {
        const test::ScopedEnv data("XDG_DATA_HOME", (sandbox / "data").string());
        EXPECT_EQ(auditsDir(), sandbox / "data" / "Orvanta" / "audits");
        // Asking for the path also creates the folder; the test made none of it.
        EXPECT_TRUE(fs::is_directory(sandbox / "data" / "Orvanta" / "audits"));
    }
    {
        // A relative XDG path is no path: the home folder's default holds it.
        const test::ScopedEnv data("XDG_DATA_HOME", std::string("relative/data"));
        // HOME points into the sandbox because the call creates the folder it returns, which would
        // otherwise land in the real home.
        const test::ScopedEnv home("HOME", (sandbox / "home").string());
        EXPECT_EQ(auditsDir(), sandbox / "home" / ".local" / "share" / "Orvanta" / "audits");
    }
    {
        const test::ScopedEnv data("XDG_DATA_HOME", (sandbox / "data").string());
        const test::ScopedEnv named("ORVANTA_AUDITS_DIR", (sandbox / "named").string());
        EXPECT_EQ(auditsDir(), sandbox / "named");
        EXPECT_TRUE(auditsDirFromEnvironment());
        // The program's move stays away from both folders.
        EXPECT_EQ(moveLegacyAuditsDir(), AuditsMove::nothing);
    }
}

TEST_F(AuditsMoveTest, OneFileSystemRenamesTheFolderInOneStep)
{
    std::vector<std::string> said;
    EXPECT_EQ(moveAuditsFolder(from(), to(), hooks(said)), AuditsMove::renamed);
    // The link's presence tells a rename from a copy, which leaves links out.
    EXPECT_EQ(snapshot(to()), before_) << "moved whole, link and times included";
    EXPECT_FALSE(fs::exists(from()));
    ASSERT_EQ(said.size(), 1u);
    EXPECT_EQ(said[0], "Папка аудитов перенесена из " + from().string() + " в " + to().string());

    // Once: the next start finds nothing to move and says nothing.
    said.clear();
    // The new folder exists by now, yet the answer is not leftInPlace: a missing earlier folder
    // settles the matter first.
    EXPECT_EQ(moveAuditsFolder(from(), to(), hooks(said)), AuditsMove::nothing);
    EXPECT_TRUE(said.empty());
}

TEST_F(AuditsMoveTest, AnotherFileSystemCopiesThroughAHiddenFolderAndLeavesTheEarlierOne)
{
    std::vector<std::string> said;
    AuditsMoveHooks h = hooks(said);
    h.rename = crossDevice;
    h.progressEvery = std::chrono::milliseconds(0); // a line per file
    EXPECT_EQ(moveAuditsFolder(from(), to(), h), AuditsMove::copied);
    expectWholeCopy();

    ASSERT_GE(said.size(), 2u);
    // The size is rounded up to whole units of 1024 bytes: 293 * 1024 = 300032, one byte less than
    // the four files hold, hence 294.
    EXPECT_EQ(said.front(),
              "Копирование папки аудитов из " + from().string() + " в " + to().string() + ": файлов 4, 294 КБ");
    // A search from position 0 backwards matches the start of the line alone. The rest is not
    // compared, because which file comes first depends on the order the folder is listed in.
    EXPECT_EQ(said[1].rfind("Копирование папки аудитов: скопировано файлов 1 из 4, ", 0), 0u) << said[1];
    EXPECT_EQ(said.back(), "Папка аудитов скопирована в " + to().string() + ": файлов 4, 294 КБ; прежняя папка " +
                               from().string() + " оставлена как была (ссылки и особые файлы не копировались: 1)");
}

TEST_F(AuditsMoveTest, ACopyCutShortIsDoneWholeAtTheNextStart)
{
    // Cut short in this run: nothing takes the new folder's place.
    std::vector<std::string> said;
    AuditsMoveHooks h = hooks(said);
    h.rename = crossDevice;
    int files = 0;
    // The first two calls answer true and the third false, so with four files to copy the run is
    // stopped partway.
    h.copying = [&files](const fs::path&) { return ++files < 3; };
    EXPECT_EQ(moveAuditsFolder(from(), to(), h), AuditsMove::failed);
    EXPECT_FALSE(fs::exists(to()));
    // A copy stopped within the run removes its own hidden folder; the leftover made further down
    // stands for a process that had no chance to.
    EXPECT_FALSE(fs::exists(temporary()));
    EXPECT_EQ(snapshot(from()), before_);
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find("Не удалось перенести папку аудитов"), std::string::npos) << said.back();
    EXPECT_NE(said.back().find("Файлы остались в " + from().string()), std::string::npos) << said.back();

    // Cut short by the process ending: its hidden folder, with a half-written
    // file and one the earlier folder never had, is still there.
    writeText(temporary() / "site_2024-05-01_09-05-07_120.wrcrawl.json", "{\"cr");
    // If the leftover were continued instead of started afresh, this name would be an extra key in
    // the snapshot of the new folder.
    writeText(temporary() / "stale.txt", "only in the copy");
    said.clear();
    // The same hooks are used again without the stop, and rename still reports EXDEV, so this
    // start has to copy too.
    h.copying = nullptr;
    EXPECT_EQ(moveAuditsFolder(from(), to(), h), AuditsMove::copied);
    expectWholeCopy();
}

TEST_F(AuditsMoveTest, AnExistingFolderIsNeverOverwritten)
{
    // The new folder exists: nothing moves, and every start says where the
    // earlier files are.
    writeText(to() / "new.wrcrawl.json", "{\"new\": 1}");
    const auto newBefore = snapshot(to());
    // The second start must give the same result and the same single line as the first: the notice
    // is not a one-time one.
    for (int start = 0; start < 2; ++start) {
        std::vector<std::string> said;
        EXPECT_EQ(moveAuditsFolder(from(), to(), hooks(said)), AuditsMove::leftInPlace);
        ASSERT_EQ(said.size(), 1u);
        EXPECT_EQ(said[0], "Файлы аудитов прежней версии программы остались в " + from().string() +
                               "; папка аудитов теперь " + to().string());
    }
    EXPECT_EQ(snapshot(to()), newBefore);
    EXPECT_EQ(snapshot(from()), before_);

    // An empty new folder counts as one: a rename would replace it.
    fs::remove_all(to());
    fs::create_directories(to());
    std::vector<std::string> said;
    EXPECT_EQ(moveAuditsFolder(from(), to(), hooks(said)), AuditsMove::leftInPlace);
    EXPECT_TRUE(fs::is_empty(to()));
    EXPECT_EQ(snapshot(from()), before_);
}

TEST_F(AuditsMoveTest, AFolderThatAppearsMeanwhileIsKept)
{
    struct Case {
        const char* name;
        std::function<int(const fs::path&, const fs::path&)> rename;
    };
    const auto appear = [this] { writeText(to() / "theirs.txt", "written meanwhile"); };
    const std::vector<Case> cases = {
        {"before the rename",
         [&](const fs::path& a, const fs::path& b) {
             // The folder is made inside the hook, after the move has found the target free. The
             // real no-replace rename then has to refuse it, and that refusal must end as
             // leftInPlace, not as failed.
             appear();
             return platform::renameNoReplace(a, b);
         }},
        {"while the copy runs",
         [&](const fs::path&, const fs::path&) {
             // EXDEV sends the move on to copying with the target already taken, so the clash can
             // show up only when the finished copy is to be put in place.
             appear();
             return EXDEV;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder left by the previous case would end the move before its hook is called.
        fs::remove_all(to());
        std::vector<std::string> said;
        AuditsMoveHooks h = hooks(said);
        h.rename = c.rename;
        EXPECT_EQ(moveAuditsFolder(from(), to(), h), AuditsMove::leftInPlace);
        EXPECT_EQ(readText(to() / "theirs.txt"), "written meanwhile");
        // One entry means that none of the earlier files were merged into the other folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(to()), fs::directory_iterator()), 1);
        EXPECT_EQ(snapshot(from()), before_);
        EXPECT_FALSE(fs::exists(temporary()));
    }
}

TEST_F(AuditsMoveTest, NothingToMoveSaysNothingAndMakesNothing)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The cases share one fixture and run in order, so each clears what the one before left at
    // from(). Removing a link there would not touch its target.
    const std::vector<Case> cases = {
        {"no earlier folder", [this] { fs::remove_all(from()); }},
        {"an empty earlier folder",
         [this] {
             fs::remove_all(from());
             fs::create_directories(from());
         }},
        {"a link in the earlier folder's place",
         [this] {
             fs::remove_all(from());
             // The linked folder holds a file, so the link itself is the reason for nothing, not
             // an empty folder.
             writeText(sandbox_ / "elsewhere" / "x.wrcrawl.json", "{}");
             fs::create_directory_symlink(sandbox_ / "elsewhere", from());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        std::vector<std::string> said;
        EXPECT_EQ(moveAuditsFolder(from(), to(), hooks(said)), AuditsMove::nothing);
        EXPECT_TRUE(said.empty());
        // Even the parents of the new folder must not be created before there is known to be
        // something to move.
        EXPECT_FALSE(fs::exists(sandbox_ / "data"));
    }
}

TEST_F(AuditsMoveTest, AnUnreadableFileFailsTheCopyAndLosesNothing)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root reads every file";
    }
    // With no permissions the file can still be listed and measured, but opening it fails, so the
    // error comes in the middle of the copy.
    fs::permissions(from() / "notes.txt", fs::perms::none);
    std::vector<std::string> said;
    AuditsMoveHooks h = hooks(said);
    h.rename = crossDevice;
    EXPECT_EQ(moveAuditsFolder(from(), to(), h), AuditsMove::failed);
    EXPECT_FALSE(fs::exists(to()));
    EXPECT_FALSE(fs::exists(temporary()));
    ASSERT_FALSE(said.empty());
    EXPECT_NE(said.back().find((from() / "notes.txt").string()), std::string::npos) << said.back();
    // The mode has to be back before the snapshot, which records it and reads the content.
    // Changing a mode leaves the modification time alone, so the comparison still holds.
    fs::permissions(from() / "notes.txt", fs::perms(0600));
    EXPECT_EQ(snapshot(from()), before_);
}

// A real second file system: /dev/shm is a tmpfs of its own where the test
// folder is not.
TEST_F(AuditsMoveTest, DevShmIsReachedByACopy)
{
    struct stat shm {};
    struct stat here {};
    // Equal device numbers mean one file system, where the move would be a rename and this test
    // would show nothing.
    if (::stat("/dev/shm", &shm) != 0 || ::access("/dev/shm", W_OK) != 0 ||
        ::stat(sandbox_.path().c_str(), &here) != 0 || shm.st_dev == here.st_dev) {
        GTEST_SKIP() << "no /dev/shm on a file system of its own";
    }
    std::string pattern = "/dev/shm/orvanta-audits-XXXXXX";
    // The call replaces the six X characters inside the string's own buffer, so pattern holds the
    // real path from here on.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path shmRoot = pattern;
    const fs::path target = shmRoot / "Orvanta" / "audits";
    std::vector<std::string> said;
    // No rename hook is set here: the EXDEV comes from the system.
    const AuditsMove moved = moveAuditsFolder(from(), target, hooks(said));
    // The results are gathered first and the folder removed before the checks, because it lies
    // outside the sandbox.
    const auto copied = snapshot(target);
    const bool hiddenLeft = fs::exists(shmRoot / "Orvanta" / ".audits.copy");
    fs::remove_all(shmRoot);

    EXPECT_EQ(moved, AuditsMove::copied);
    std::map<std::string, std::string> expected = before_;
    expected.erase("a-link");
    EXPECT_EQ(copied, expected);
    EXPECT_FALSE(hiddenLeft);
    EXPECT_EQ(snapshot(from()), before_);
}

} // namespace
} // namespace orv
