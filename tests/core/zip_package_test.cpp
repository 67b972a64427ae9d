#include "core/zip_package.h"

#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <sys/stat.h>

namespace orv {
namespace {

// Hands out `text` in pieces of `pieceSize` bytes, starting over at every pass.
EntryProducer piecesOf(std::string text, std::size_t pieceSize)
{
    return [text = std::move(text), pieceSize]() -> EntryPieces {
        return [&text, pieceSize, offset = std::size_t{0}](std::string& out) mutable -> Result<bool> {
            out.append(text, offset, pieceSize);
            offset = std::min(text.size(), offset + pieceSize);
            return offset < text.size();
        };
    };
}

std::string largeText()
{
    std::string text;
    for (int row = 0; text.size() < 3 * 1024 * 1024; ++row) {
        text += "<row r=\"" + std::to_string(row) + "\"><c t=\"inlineStr\"><is><t>строка " + std::to_string(row) +
                "</t></is></c></row>";
    }
    return text;
}

void addSampleEntries(ZipPackage& package, const std::string& large)
{
    package.addEntry("[Content_Types].xml", std::string("<Types/>"));
    package.addEntry("xl/worksheets/sheet1.xml", piecesOf(large, 4000));
    package.addEntry("empty.bin", std::string());
    package.addEntry("word/media/image1.png", std::string("\x89PNG\r\n\x1a\n\0\0", 10));
}

TEST(ZipPackage, ReadsBackAsBuiltWithOnlyNamesAndTheFixedTime)
{
    const std::string large = largeText();
    ZipPackage package;
    addSampleEntries(package, large);
    EXPECT_EQ(package.entryCount(), 4u);
    const auto bytes = package.finishToMemory();
    ASSERT_TRUE(bytes) << bytes.error().message;

    std::string error;
    const auto entries = test::readZipEntries(*bytes, error);
    ASSERT_EQ(error, "");
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[0].name, "[Content_Types].xml");
    EXPECT_EQ(entries[0].data, "<Types/>");
    EXPECT_EQ(entries[1].name, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(entries[1].data, large);
    EXPECT_EQ(entries[2].name, "empty.bin");
    EXPECT_EQ(entries[2].data, "");
    EXPECT_EQ(entries[3].name, "word/media/image1.png");
    EXPECT_EQ(entries[3].data, std::string("\x89PNG\r\n\x1a\n\0\0", 10));

    const auto raw = test::parseZipHeaders(*bytes);
    ASSERT_TRUE(raw.valid);
    EXPECT_EQ(raw.commentLength, 0);
    ASSERT_EQ(raw.entries.size(), 4u);
    for (const auto& entry : raw.entries) {
        EXPECT_EQ(entry.method, 8) << entry.name; // Deflate
        EXPECT_EQ(entry.dosDate, (1 << 5) | 1) << entry.name;
        EXPECT_EQ(entry.dosTime, 0) << entry.name;
        EXPECT_EQ(entry.localExtraLength, 0) << entry.name;
        EXPECT_EQ(entry.centralExtraLength, 0) << entry.name;
        EXPECT_EQ(entry.commentLength, 0) << entry.name;
    }
}

// The fixed time is a DOS date, not a Unix time that the local zone would shift.
TEST(ZipPackage, EqualEntriesGiveEqualBytesInEveryTimeZone)
{
    const char* saved = std::getenv("TZ");
    const std::string previous = saved != nullptr ? saved : "";
    std::string first;
    for (const char* zone : {"America/New_York", "Asia/Tokyo", "UTC"}) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        ZipPackage package;
        package.addEntry("a.xml", std::string("<a/>"));
        package.addEntry("b.xml", piecesOf("<b>text</b>", 3));
        const auto bytes = package.finishToMemory();
        ASSERT_TRUE(bytes) << bytes.error().message;
        if (first.empty()) {
            first = *bytes;
        }
        EXPECT_EQ(*bytes, first) << zone;
    }
    if (saved != nullptr) {
        ::setenv("TZ", previous.c_str(), 1);
    }
    else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

TEST(ZipPackage, ProducerFailuresComeBackAsErrors)
{
    struct Case {
        const char* what;
        EntryProducer producer;
        std::string message;
    };
    int pass = 0;
    const Case cases[] = {
        {"an error", [] { return [](std::string&) -> Result<bool> { return makeError("disk full"); }; },
         "zip entry sheet.xml: disk full"},
        {"an exception", [] { return [](std::string&) -> Result<bool> { throw std::runtime_error("bad row"); }; },
         "zip entry sheet.xml: bad row"},
        {"a second pass that differs",
         [&pass] {
             ++pass;
             return [size = pass == 1 ? 10u : 20u](std::string& out) -> Result<bool> {
                 out.assign(size, 'x');
                 return false;
             };
         },
         "zip entry sheet.xml: content differs between its two passes"},
    };
    for (const auto& c : cases) {
        ZipPackage package;
        package.addEntry("first.xml", std::string("<a/>"));
        package.addEntry("sheet.xml", c.producer);
        const auto bytes = package.finishToMemory();
        ASSERT_FALSE(bytes) << c.what;
        EXPECT_EQ(bytes.error().message, c.message) << c.what;
    }
}

TEST(ZipPackage, RefusesPackagesLibzipCannotWrite)
{
    ZipPackage empty;
    EXPECT_FALSE(empty.finishToMemory());

    ZipPackage twice;
    twice.addEntry("a.xml", std::string("1"));
    twice.addEntry("a.xml", std::string("2"));
    const auto bytes = twice.finishToMemory();
    ASSERT_FALSE(bytes);
    EXPECT_NE(bytes.error().message.find("a.xml"), std::string::npos) << bytes.error().message;
}

TEST(ZipPackage, FileGetsTheSameBytesAndTheModeAndNothingBesideIt)
{
    test::SandboxDir folder;
    const auto path = folder / "site_full.xlsx";
    const std::string large = largeText();
    ZipPackage package;
    addSampleEntries(package, large);
    const auto memory = package.finishToMemory();
    ASSERT_TRUE(memory);

    const mode_t previous = ::umask(022);
    const Status written = package.finishToFile(path, 0644);
    ::umask(previous);
    ASSERT_TRUE(written) << written.error().message;
    EXPECT_EQ(test::readFile(path), *memory);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
        names.push_back(entry.path().filename().string());
    }
    EXPECT_EQ(names, std::vector<std::string>{"site_full.xlsx"});
}

TEST(ZipPackage, FailedFileWriteLeavesNothingAndKeepsTheOldFile)
{
    test::SandboxDir folder;
    const auto path = folder / "report.docx";
    ZipPackage package;
    package.addEntry("a.xml", std::string("<a/>"));
    package.addEntry("b.xml", [] { return [](std::string&) -> Result<bool> { return makeError("no rows"); }; });

    Status written = package.finishToFile(path, 0644);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message, "write " + path.string() + ": zip entry b.xml: no rows");
    EXPECT_TRUE(std::filesystem::is_empty(folder.path()));

    {
        std::ofstream old(path);
        old << "old";
    }
    written = package.finishToFile(path, 0644);
    ASSERT_FALSE(written);
    EXPECT_EQ(test::readFile(path), "old");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);

    EXPECT_FALSE(package.finishToFile(folder / "missing" / "report.docx", 0644));
}

} // namespace
} // namespace orv
