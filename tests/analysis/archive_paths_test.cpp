/*
 * Checks how the newest crawl files are found, how a path given as text is confined to the audits
 * folder, and how a file's bytes are opened and read. latestCrawlFiles lists by modification time,
 * safeCrawlFilePath turns text into an absolute path or an error, and openCrawlFileBytes has to
 * confine the path again, because the folder can change between the two calls. The tests run on
 * real files, links and a FIFO in the fixture's folder, with outside() as the place that must stay
 * out of reach.
 */
#include "analysis/archive_paths.h"

#include "tests/analysis/archive_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

class ArchivePathsTest : public test::AuditsFolderTest {
protected:
    fs::path crawlFile(const std::string& name, int secondsAgo)
    {
        fs::path path = writeFile(name, "{}");
        // The age is set by hand, so the order does not depend on how fast the files were written
        // or on the clock's resolution.
        fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
        return path;
    }
};

TEST_F(ArchivePathsTest, ListingIsNewestFirstAndSkipsWhatIsNoCrawlFile)
{
    EXPECT_EQ(latestCrawlFile(), "");
    EXPECT_TRUE(latestCrawlFiles(0).empty());

    // Names and ages run in different orders: by age the files are b (10 s), e (20), c (30), d
    // (40) and a (50), so a listing sorted by name would fail.
    auto a = crawlFile("a.wrcrawl.json", 50);
    auto b = crawlFile("b.wrcrawl.json", 10);
    auto c = crawlFile("c.wrcrawl.json", 30);
    auto d = crawlFile("d.wrcrawl.json", 40);
    auto e = crawlFile("e.wrcrawl.json", 20);
    // Both files have age 0 and would head the list if they counted. The listing is strict about
    // the suffix's letter case, while safeCrawlFilePath accepts "upper.WRCRAWL.Json" in the table
    // further down.
    crawlFile("upper.WRCRAWL.JSON", 0);
    crawlFile("export_full.json", 0);
    fs::create_directory(audits() / "folder.wrcrawl.json");
    // Following this link would list the contents of a twice.
    fs::create_symlink(a, audits() / "link.wrcrawl.json");

    EXPECT_THAT(latestCrawlFiles(2), ElementsAre(b.string(), e.string()));
    // A limit of zero or below means no limit.
    EXPECT_THAT(latestCrawlFiles(0), ElementsAre(b.string(), e.string(), c.string(), d.string(), a.string()));
    EXPECT_THAT(latestCrawlFiles(-1), ElementsAre(b.string(), e.string(), c.string(), d.string(), a.string()));
    EXPECT_EQ(latestCrawlFile(), b.string());
}

TEST_F(ArchivePathsTest, EqualTimesAreOrderedByName)
{
    auto later = crawlFile("z.wrcrawl.json", 5);
    auto earlier = crawlFile("m.wrcrawl.json", 5);
    // Two readings of the clock differ, so one time is copied to make a true tie. z was written
    // first, which rules out creation order as the tie-breaker.
    fs::last_write_time(earlier, fs::last_write_time(later));
    EXPECT_THAT(latestCrawlFiles(0), ElementsAre(earlier.string(), later.string()));
    EXPECT_EQ(latestCrawlFile(), earlier.string());
}

TEST_F(ArchivePathsTest, BlankPathTakesTheNewestFile)
{
    // In an empty folder a blank path is an error, unlike latestCrawlFile, which answers with an
    // empty text.
    Result<std::string> none = safeCrawlFilePath("  \t");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "crawl file not found");

    crawlFile("old.wrcrawl.json", 60);
    auto newest = crawlFile("new.wrcrawl.json", 1);
    for (std::string_view blank : {"", " ", "\t\n"}) {
        Result<std::string> path = safeCrawlFilePath(blank);
        ASSERT_TRUE(path);
        EXPECT_EQ(*path, newest.string());
    }
}

TEST_F(ArchivePathsTest, ConfinementTable)
{
    fs::create_directories(audits() / "sub");
    // A link can be made before its target exists. "out" and "linkdir" lead outside and must be
    // refused; "innerdir" stays within the audits folder and is accepted.
    fs::create_symlink(outside() / "elsewhere.wrcrawl.json", audits() / "out.wrcrawl.json");
    writeFile(outside() / "elsewhere.wrcrawl.json", "{}");
    fs::create_directory(outside() / "linked");
    fs::create_directory_symlink(outside() / "linked", audits() / "linkdir");
    fs::create_symlink(audits() / "sub", audits() / "innerdir");

    // This file is never created: the check accepts a path to a missing file, and only the open
    // finds out.
    const std::string inside = (audits() / "x.wrcrawl.json").string();
    struct Case {
        std::string path;
        std::string result; // the absolute path, or the error text
    };
    // A ".." is judged by where the path ends: "sub/../x.wrcrawl.json" stays inside and passes,
    // while "sub/../../elsewhere.wrcrawl.json" leaves and is refused. An accepted link keeps its
    // own name, "innerdir", in the result. The text with a zero byte is given its length, 15,
    // since a plain literal would end after "x".
    const Case cases[] = {
        {inside, inside},
        {"x.wrcrawl.json", inside},
        {"sub/../x.wrcrawl.json", inside},
        {"./sub/y.wrcrawl.json", (audits() / "sub" / "y.wrcrawl.json").string()},
        {"innerdir/y.wrcrawl.json", (audits() / "innerdir" / "y.wrcrawl.json").string()},
        {"..name.wrcrawl.json", (audits() / "..name.wrcrawl.json").string()},
        {"upper.WRCRAWL.Json", (audits() / "upper.WRCRAWL.Json").string()},
        {(outside() / "elsewhere.wrcrawl.json").string(), "crawl file must be inside audits folder"},
        {"/etc/passwd.wrcrawl.json", "crawl file must be inside audits folder"},
        {"../elsewhere.wrcrawl.json", "crawl file must be inside audits folder"},
        {"sub/../../elsewhere.wrcrawl.json", "crawl file must be inside audits folder"},
        {(audits() / ".." / "audits" / "x.wrcrawl.json").string(), inside},
        {"out.wrcrawl.json", "crawl file must be inside audits folder"},
        {"linkdir/z.wrcrawl.json", "crawl file must be inside audits folder"},
        {audits().string(), "unsupported crawl file"},
        {"export_full.json", "unsupported crawl file"},
        {"x.wrcrawl.json.bak", "unsupported crawl file"},
        {std::string("x\0.wrcrawl.json", 15), "unsupported crawl file"},
        {"x\n.wrcrawl.json", "unsupported crawl file"},
    };
    for (const auto& c : cases) {
        Result<std::string> got = safeCrawlFilePath(c.path);
        EXPECT_EQ(got ? *got : got.error().message, c.result) << c.path;
    }
}

// The whole text of a file, read the way the crawl-file reader reads it.
Result<std::string> readCrawlFileText(const std::string& path)
{
    Result<platform::UniqueFd> fd = openCrawlFileBytes(path);
    if (!fd) {
        return fd.error();
    }
    std::string text;
    // Three bytes force several reads even for tiny files: the seven bytes of {"a":1} arrive as 3,
    // 3 and 1, and then 0 marks the end.
    char buffer[3];
    for (;;) {
        Result<std::size_t> got = readCrawlFileBytes(fd->get(), path, buffer, sizeof buffer);
        if (!got) {
            return got.error();
        }
        if (*got == 0) {
            return text;
        }
        text.append(buffer, *got);
    }
}

TEST_F(ArchivePathsTest, ReadingRefusesLinksAndSpecialFiles)
{
    auto regular = writeFile("r.wrcrawl.json", "{\"a\":1}");
    Result<std::string> bytes = readCrawlFileText(regular.string());
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, "{\"a\":1}");

    fs::create_symlink(regular, audits() / "inner.wrcrawl.json");
    // The path check lets a link to an inside file through and the open still refuses it, so a
    // passed check is no promise that the file can be read.
    ASSERT_TRUE(safeCrawlFilePath("inner.wrcrawl.json"));
    EXPECT_FALSE(readCrawlFileText((audits() / "inner.wrcrawl.json").string()));

    // A FIFO must fail at once instead of waiting for a writer.
    fs::path fifo = audits() / "pipe.wrcrawl.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Result<std::string> fromFifo = readCrawlFileText(fifo.string());
    ASSERT_FALSE(fromFifo);
    EXPECT_THAT(fromFifo.error().message, HasSubstr("not a regular file"));

    Result<std::string> missing = readCrawlFileText((audits() / "none.wrcrawl.json").string());
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error().message, HasSubstr("none.wrcrawl.json"));

    // A read that fails gives the system's error with the path.
    const platform::UniqueFd folder(::open(audits().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    char byte = 0;
    // Reading from a directory's descriptor makes read fail although the descriptor is open. The
    // path only labels the error here; no such file exists.
    Result<std::size_t> failed = readCrawlFileBytes(folder.get(), "d.wrcrawl.json", &byte, 1);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "read d.wrcrawl.json: Is a directory");
}

// The check and the open are two steps: a folder of the path swapped for a
// link to outside in between must not lead the open outside.
TEST_F(ArchivePathsTest, FolderSwappedForALinkAfterTheCheckIsRefused)
{
    // The folder swapped later is not the file's direct parent, so an open that guards only the
    // last part of the path would miss the link.
    fs::create_directories(audits() / "sub" / "deeper");
    writeFile("sub/deeper/f.wrcrawl.json", "inside");
    fs::create_directories(outside() / "elsewhere" / "deeper");
    // The same tail exists outside, so after the swap a plain open would succeed and return
    // "outside" instead of failing for want of a file.
    writeFile(outside() / "elsewhere" / "deeper" / "f.wrcrawl.json", "outside");
    Result<std::string> path = safeCrawlFilePath("sub/deeper/f.wrcrawl.json");
    ASSERT_TRUE(path);
    Result<std::string> before = readCrawlFileText(*path);
    ASSERT_TRUE(before) << before.error().message;
    EXPECT_EQ(*before, "inside");

    fs::rename(audits() / "sub", audits() / "sub-moved");
    fs::create_directory_symlink(outside() / "elsewhere", audits() / "sub");
    // The string that passed the check is reused unchanged; the refusal has to come from the open
    // itself.
    Result<std::string> after = readCrawlFileText(*path);
    ASSERT_FALSE(after) << *after;
    EXPECT_EQ(after.error().message, "crawl file must be inside audits folder");

    // A path that is not below the audits folder at all is never opened.
    Result<std::string> direct = readCrawlFileText((outside() / "elsewhere" / "deeper" / "f.wrcrawl.json").string());
    ASSERT_FALSE(direct);
    EXPECT_EQ(direct.error().message, "crawl file must be inside audits folder");
}

} // namespace
} // namespace orv
