/*
 * Checks that readRegularFile returns a file's whole content, and that its errors name the failed
 * step, the path and the reason for a missing file, a folder and a FIFO.
 */
#include "core/file_read.h"

#include "tests/support/sandbox_dir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include <sys/stat.h>

namespace orv {
namespace {

namespace fs = std::filesystem;

TEST(FileReadTest, ReadsWholeFileAndNamesThePathOnFailure)
{
    test::SandboxDir sandbox;
    // 200,003 bytes with a distinct tail, so a read that stops early or loses the end shows up.
    const std::string content = std::string(200000, 'x') + "end";
    std::ofstream(sandbox / "big.json", std::ios::binary) << content;
    const Result<std::string> read = readRegularFile(sandbox / "big.json");
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(*read, content);

    const fs::path missing = sandbox / "missing.json";
    const Result<std::string> absent = readRegularFile(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().message, "open " + missing.string() + ": No such file or directory");

    // A folder can be opened for reading on POSIX systems, hence an error that starts with "read"
    // and not "open".
    fs::create_directory(sandbox / "folder.json");
    const Result<std::string> folder = readRegularFile(sandbox / "folder.json");
    ASSERT_FALSE(folder);
    EXPECT_EQ(folder.error().message, "read " + (sandbox / "folder.json").string() + ": is a directory");
}

TEST(FileReadTest, FifoIsRefusedWithoutWaitingForAWriter)
{
    test::SandboxDir sandbox;
    const fs::path fifo = sandbox / "pipe.json";
    // No writer ever opens this pipe, so an ordinary blocking open would hang the test instead of
    // failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    const Result<std::string> read = readRegularFile(fifo);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "open " + fifo.string() + ": not a regular file");
}

} // namespace
} // namespace orv
