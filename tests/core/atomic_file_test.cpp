/*
 * Checks that files are written whole or not at all, through each way of supplying content: a byte
 * string, a producer that fills a stream, a writer that gets the temporary's name, and a variant
 * that refuses a name already in use. The tests write into a sandbox folder, then compare content,
 * permissions and often the full folder listing, which exposes a temporary left behind after
 * success or failure. The fixture fixes the process umask first, since the expected permissions
 * depend on it.
 */
#include "core/atomic_file.h"

#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so an expected empty content needs a
// second check that the file exists.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Hidden names are included, which is what makes a forgotten temporary visible. Sorting is needed
// because directory iteration has no defined order. Subfolders are not entered.
std::vector<std::string> folderEntries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The mask drops the file type bits and keeps the permission and special bits. If stat fails, the
// check records it and the zeroed struct gives 0.
unsigned permissionsOf(const fs::path& path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

// The umask decides created modes; pin it so the expectations hold anywhere.
class AtomicFileTest : public ::testing::Test {
protected:
    // umask returns the previous mask, which TearDown puts back. The mask belongs to the whole
    // process, so without this a test would affect those that run after it.
    void SetUp() override { savedMask_ = ::umask(022); }
    void TearDown() override { ::umask(savedMask_); }

    test::SandboxDir sandbox_;

private:
    mode_t savedMask_ = 0;
};

// Has the parameters of the byte form, so the same cases can run through both.
Status writeBytesThroughStream(const fs::path& path, const std::string& bytes, unsigned mode)
{
    return writeFileAtomic(path, mode, [&](std::ostream& out) {
        out << bytes;
        return ok();
    });
}

TEST_F(AtomicFileTest, NewFileGetsContentAndModeUnderUmask)
{
    using Writer = Status (*)(const fs::path&, const std::string&, unsigned);
    const Writer writers[] = {
        [](const fs::path& p, const std::string& b, unsigned m) { return writeFileAtomic(p, b, m); },
        writeBytesThroughStream,
    };
    // The umask 022 removes write permission for group and others: 0666 becomes 0644, while 0644
    // and 0600 lose nothing.
    const struct {
        unsigned mode;
        unsigned expected;
    } modes[] = {{0644, 0644}, {0600, 0600}, {0666, 0644}};
    int index = 0;
    for (const Writer write : writers) {
        for (const auto& m : modes) {
            SCOPED_TRACE(testing::Message() << "writer " << index << " mode " << std::oct << m.mode);
            const fs::path path = sandbox_ / ("file" + std::to_string(index++) + ".json");
            // The explicit length keeps the zero byte and what follows: 8 bytes up to the line
            // feed, the zero byte and 4 for "tail" make 13. Built from the bare literal, the
            // string would end at the zero byte.
            const std::string content = std::string("{\"a\":1}\n\0tail", 13);
            const Status status = write(path, content, m.mode);
            ASSERT_TRUE(status) << status.error().message;
            EXPECT_EQ(readFile(path), content);
            EXPECT_EQ(permissionsOf(path), m.expected);
        }
    }
    // Two writers with three modes give six files; a seventh entry would be a leftover temporary.
    EXPECT_EQ(folderEntries(sandbox_.path()).size(), 6u);
}

TEST_F(AtomicFileTest, ReplacesExistingFileWithShorterContent)
{
    const fs::path path = sandbox_ / "state.json";
    // The long content comes first, so any old bytes surviving behind "short" would show. The mode
    // follows the latest write too and is not inherited from the replaced file.
    ASSERT_TRUE(writeFileAtomic(path, std::string(10000, 'x'), 0644));
    ASSERT_TRUE(writeFileAtomic(path, "short", 0600));
    EXPECT_EQ(readFile(path), "short");
    EXPECT_EQ(permissionsOf(path), 0600u);
    ASSERT_TRUE(writeFileAtomic(path, "", 0644));
    EXPECT_EQ(readFile(path), "");
    EXPECT_EQ(folderEntries(sandbox_.path()), std::vector<std::string>{"state.json"});
}

TEST_F(AtomicFileTest, StreamsLargeContentInPieces)
{
    // Pieces of odd sizes around the internal buffer size, so both the buffered
    // path and the pass-through path run and the last partial buffer must reach disk.
    std::string expected;
    const fs::path path = sandbox_ / "big.csv";
    const Status status = writeFileAtomic(path, 0644, [&](std::ostream& out) {
        const std::size_t sizes[] = {1, 4095, 65535, 65536, 65537, 200000, 7, 3};
        // Each piece gets its own letter, so a lost, repeated or swapped piece changes the result.
        // The single line feeds between pieces also shift where the next one starts.
        char fill = 'a';
        for (const std::size_t size : sizes) {
            const std::string piece(size, fill++);
            out << piece;
            expected += piece;
            out.put('\n');
            expected += '\n';
        }
        return ok();
    });
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(readFile(path), expected);
}

TEST_F(AtomicFileTest, MissingFolderFailsWithPathAndReason)
{
    const fs::path path = sandbox_ / "missing" / "y.json";
    const Status bytesStatus = writeFileAtomic(path, "data", 0644);
    ASSERT_FALSE(bytesStatus);
    EXPECT_EQ(bytesStatus.error().message, "write " + path.string() + ": No such file or directory");

    bool produced = false;
    const Status streamStatus = writeFileAtomic(path, 0644, [&](std::ostream&) {
        produced = true;
        return ok();
    });
    ASSERT_FALSE(streamStatus);
    EXPECT_EQ(streamStatus.error().message, bytesStatus.error().message);
    // The failure comes before the producer runs, so a producer's side effects do not happen when
    // the folder is missing.
    EXPECT_FALSE(produced);
    EXPECT_TRUE(folderEntries(sandbox_.path()).empty());
}

TEST_F(AtomicFileTest, FailedWriteKeepsOldFileAndLeavesNoTemporary)
{
    const fs::path path = sandbox_ / "report.json";
    ASSERT_TRUE(writeFileAtomic(path, "old content", 0644));

    // The producer fails after part of the content is written, and its error comes back with the
    // operation and path in front.
    const Status failed = writeFileAtomic(path, 0644, [](std::ostream& out) {
        out << "half of the new content";
        return Status(makeError("producer gave up"));
    });
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "write " + path.string() + ": producer gave up");

    // A producer that reports success over a failed stream must not win either.
    const Status badStream = writeFileAtomic(path, 0644, [](std::ostream& out) {
        out << "partial";
        out.setstate(std::ios::failbit);
        return ok();
    });
    ASSERT_FALSE(badStream);
    EXPECT_NE(badStream.error().message.find(path.string()), std::string::npos);

    // An exception is neither swallowed nor turned into a Status; it passes through to the caller,
    // and the temporary is removed on the way.
    EXPECT_THROW(static_cast<void>(writeFileAtomic(path, 0644,
                                                   [](std::ostream& out) -> Status {
                                                       out << "partial";
                                                       throw std::runtime_error("producer bug");
                                                   })),
                 std::runtime_error);

    // Checked once after all three failures: the returned error, the failed stream and the
    // exception.
    EXPECT_EQ(readFile(path), "old content");
    EXPECT_EQ(folderEntries(sandbox_.path()), std::vector<std::string>{"report.json"});
}

TEST_F(AtomicFileTest, FolderInTheWayFailsAndLeavesNoTemporary)
{
    // rename() refuses to put a file over a non-empty folder, after the content
    // was already written: the temporary must still go.
    const fs::path path = sandbox_ / "taken";
    fs::create_directories(path / "inside");
    const Status status = writeFileAtomic(path, "data", 0644);
    ASSERT_FALSE(status);
    // rfind with position 0 tests for a prefix. The reason after the path is left open.
    EXPECT_EQ(status.error().message.rfind("write " + path.string() + ": ", 0), 0u) << status.error().message;
    EXPECT_TRUE(fs::is_directory(path / "inside"));
    EXPECT_EQ(folderEntries(sandbox_.path()), std::vector<std::string>{"taken"});
}

TEST_F(AtomicFileTest, TemporaryIsHiddenBesideTheTarget)
{
    const fs::path path = sandbox_ / "report.json";
    std::vector<std::string> duringWrite;
    const Status status = writeFileAtomic(path, 0644, [&](std::ostream& out) {
        out << "content";
        // Listed while the producer still runs. The target does not exist yet, so the single entry
        // is the temporary. Being in the same folder keeps the final rename within one file
        // system, which rename requires.
        duringWrite = folderEntries(sandbox_.path());
        return ok();
    });
    ASSERT_TRUE(status) << status.error().message;
    ASSERT_EQ(duringWrite.size(), 1u);
    const std::string prefix = ".report.json.tmp";
    EXPECT_EQ(duringWrite[0].rfind(prefix, 0), 0u) << duringWrite[0];
    EXPECT_GT(duringWrite[0].size(), prefix.size()) << "no random part";
    EXPECT_EQ(folderEntries(sandbox_.path()), std::vector<std::string>{"report.json"});
}

TEST_F(AtomicFileTest, RepeatedWritesLeaveOnlyFinalNames)
{
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(writeFileAtomic(sandbox_ / "a.txt", std::to_string(i), 0644));
        // A target that already starts with a dot goes through the same naming and must leave no
        // extra entry either.
        ASSERT_TRUE(writeBytesThroughStream(sandbox_ / ".hidden", std::to_string(i), 0600));
    }
    EXPECT_EQ(readFile(sandbox_ / "a.txt"), "19");
    EXPECT_EQ(folderEntries(sandbox_.path()), (std::vector<std::string>{".hidden", "a.txt"}));
}

TEST_F(AtomicFileTest, NewFileWriteNeverReplacesAName)
{
    const fs::path path = sandbox_ / "template_1.json";
    // The result has three outcomes: true when the file was created, false when the name was
    // already taken, and an error when writing failed. A taken name is therefore not an error, and
    // callers have to look at the value as well.
    const Result<bool> first = writeNewFileAtomic(path, "first", 0644);
    ASSERT_TRUE(first) << first.error().message;
    EXPECT_TRUE(*first);
    EXPECT_EQ(permissionsOf(path), 0644u);

    const Result<bool> second = writeNewFileAtomic(path, "second", 0644);
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_FALSE(*second);
    EXPECT_EQ(readFile(path), "first");
    EXPECT_EQ(folderEntries(sandbox_.path()), std::vector<std::string>{"template_1.json"});

    const fs::path missing = sandbox_ / "missing" / "x.json";
    const Result<bool> failed = writeNewFileAtomic(missing, "data", 0644);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "write " + missing.string() + ": No such file or directory");
}

TEST_F(AtomicFileTest, RacingNewFileWritesHaveOneWinner)
{
    const fs::path path = sandbox_ / "claimed.json";
    constexpr int kWriters = 8;
    // Holds 1 for a win, 0 for a taken name and -1 for an error or a writer that never reported.
    // Threads may write separate int elements at the same time, which would not hold for the
    // packed bits of vector<bool>.
    std::vector<int> won(kWriters, -1);
    {
        // The inner scope ends with the jthread destructors joining the writers, so the counts
        // below read finished results.
        std::vector<std::jthread> writers;
        for (int i = 0; i < kWriters; ++i) {
            // The index is captured by value, because the loop changes its own copy while the
            // threads run.
            writers.emplace_back([&, i] {
                const Result<bool> written = writeNewFileAtomic(path, std::to_string(i), 0644);
                won[static_cast<std::size_t>(i)] = written ? (*written ? 1 : 0) : -1;
            });
        }
    }
    EXPECT_EQ(std::count(won.begin(), won.end(), 1), 1);
    EXPECT_EQ(std::count(won.begin(), won.end(), 0), kWriters - 1);
    const auto winner = std::find(won.begin(), won.end(), 1) - won.begin();
    // Each writer stores its own index, so the content must name the one that reported the win; a
    // later writer replacing the file would show here.
    EXPECT_EQ(readFile(path), std::to_string(winner));
    EXPECT_EQ(folderEntries(sandbox_.path()), std::vector<std::string>{"claimed.json"});
}

// A writer that replaces the temporary by renaming its own file over it, as
// libzip does: the final file has the content and the requested mode, and no
// temporary stays behind, whether the writer succeeds or fails.
TEST_F(AtomicFileTest, WriterByNameMayRenameItsOwnFileOverTheTemporary)
{
    const fs::path path = sandbox_ / "site.xlsx";
    std::string seenTemp;
    const Status status = writeFileAtomicByName(path, 0600, [&](const fs::path& temp) -> Status {
        seenTemp = temp.filename().string();
        const fs::path own = temp.string() + ".own";
        // The stream closes at the end of this statement, so the rename moves a complete file. The
        // permissions set next differ from the requested 0600 on purpose: the mode has to be
        // applied after the writer returns, to whatever file then has the temporary's name.
        std::ofstream(own) << "package";
        ::chmod(own.c_str(), 0666);
        fs::rename(own, temp);
        return ok();
    });
    ASSERT_TRUE(status) << status.error().message;
    EXPECT_EQ(seenTemp.rfind(".site.xlsx.tmp", 0), 0u) << seenTemp;
    EXPECT_EQ(readFile(path), "package");
    EXPECT_EQ(permissionsOf(path), 0600u);
    EXPECT_EQ(folderEntries(sandbox_.path()), std::vector<std::string>{"site.xlsx"});

    const Status failed = writeFileAtomicByName(path, 0644, [](const fs::path& temp) -> Status {
        std::ofstream(temp) << "half";
        return makeError("no space");
    });
    ASSERT_FALSE(failed);
    // The writer's message comes back unchanged here, whereas the stream form puts "write" and the
    // path before it.
    EXPECT_EQ(failed.error().message, "no space");
    EXPECT_EQ(readFile(path), "package");
    EXPECT_EQ(folderEntries(sandbox_.path()), std::vector<std::string>{"site.xlsx"});
}

} // namespace
} // namespace orv
