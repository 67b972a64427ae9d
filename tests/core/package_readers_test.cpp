// Packages and escaped text checked by readers other than our own: Python's
// zipfile module and xmllint.

#include "core/xml_escape.h"
#include "core/zip_package.h"

#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace orv {
namespace {

constexpr const char* kPython = "/usr/bin/python3";
constexpr const char* kXmllint = "/usr/bin/xmllint";

// The child programs are handed this fixed list, with a UTF-8 locale, so that their output can be
// compared as exact text.
const std::vector<std::string> kEnvironment{"PATH=/usr/bin:/bin", "LANG=C.UTF-8"};

// True when this process may execute the file. A missing file fails the check too, so the tests
// skip instead of failing where the tool is not installed.
bool executable(const char* path)
{
    return ::access(path, X_OK) == 0;
}

// Writes exactly the view's length, so NUL bytes in a corpus input reach the file. The stream
// closes on return, which leaves the file complete before xmllint opens it.
void writeBytes(const std::filesystem::path& path, std::string_view bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Prints one line per entry as Python's reader sees it, local header included.
constexpr const char* kZipfileScript = R"(
import sys, zipfile, struct
with open(sys.argv[1], 'rb') as f:
    raw = f.read()
with zipfile.ZipFile(sys.argv[1]) as z:
    print('testzip', z.testzip())
    print('comment', z.comment)
    for info in z.infolist():
        local = raw[info.header_offset:info.header_offset + 30]
        local_extra = struct.unpack('<H', local[28:30])[0]
        print(info.filename, info.compress_type, info.date_time, info.extra, info.comment, local_extra,
              len(z.read(info.filename)))
)";

TEST(PackageReaders, PythonZipfileReadsThePackageAsBuilt)
{
    if (!executable(kPython)) {
        GTEST_SKIP() << "no /usr/bin/python3";
    }
    test::SandboxDir folder;
    ZipPackage package;
    package.addEntry("[Content_Types].xml", std::string("<Types/>"));
    package.addEntry("word/document.xml", [] {
        // The call that returns false has still appended its text: calls 1 to 4999 return true,
        // call 5000 returns false, and the entry holds 5000 paragraphs.
        return [count = 0](std::string& out) mutable -> Result<bool> {
            out += "<w:p>строка</w:p>";
            return ++count < 5000;
        };
    });
    package.addEntry("word/media/image1.png", std::string(300, '\x7f'));
    const auto path = folder / "sample.docx";
    const Status written = package.finishToFile(path, 0644);
    ASSERT_TRUE(written) << written.error().message;

    // With -c, Python sets sys.argv[0] to "-c", so the path arrives as sys.argv[1].
    const auto run = test::runProgram({kPython, "-c", kZipfileScript, path.string()}, kEnvironment, folder.path(),
                                      std::chrono::seconds(60));
    ASSERT_EQ(run.status, std::optional<int>(0)) << run.err;
    // Counted in UTF-8 bytes, as len(z.read()) counts them: 5 + 12 + 6 = 23 a paragraph, 115000 in
    // all.
    const std::string documentSize = std::to_string(5000 * std::string("<w:p>строка</w:p>").size());
    // testzip gives None when every entry's CRC matches. Method 8 is deflate, expected even for
    // the 8-byte entry, and 1980-01-01 is the earliest date ZIP can hold. The 0 before each size
    // is the extra-field length in the local header, which infolist does not report.
    EXPECT_EQ(run.out, "testzip None\n"
                       "comment b''\n"
                       "[Content_Types].xml 8 (1980, 1, 1, 0, 0, 0) b'' b'' 0 8\n"
                       "word/document.xml 8 (1980, 1, 1, 0, 0, 0) b'' b'' 0 " +
                           documentSize +
                           "\n"
                           "word/media/image1.png 8 (1980, 1, 1, 0, 0, 0) b'' b'' 0 300\n");
}

// The escaping fuzz corpus, each input escaped both ways and wrapped in an
// element and in an attribute, must be well-formed to libxml2's strict reader.
TEST(PackageReaders, XmllintAcceptsEveryEscapedCorpusInput)
{
    if (!executable(kXmllint)) {
        GTEST_SKIP() << "no xmllint (Debian package libxml2-utils)";
    }
    test::SandboxDir folder;
    std::vector<std::string> argv{kXmllint, "--noout"};
    int count = 0;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(ORV_TEST_DATA_DIR) / "fuzz/xml_escape_corpus")) {
        const std::string input = test::readFile(entry.path());
        // The counter moves once per escaped form, so the first input fills e0, a0, e1 and a1 and
        // no file overwrites another.
        for (const std::string& escaped : {xmlEsc(input), xmlText(input)}) {
            const auto element = folder / ("e" + std::to_string(count) + ".xml");
            writeBytes(element, "<a>" + escaped + "</a>");
            const auto attribute = folder / ("a" + std::to_string(count) + ".xml");
            writeBytes(attribute, "<a v=\"" + escaped + "\"/>");
            argv.push_back(element.string());
            argv.push_back(attribute.string());
            ++count;
        }
    }
    // An empty corpus would check nothing.
    ASSERT_GT(count, 0);
    const auto run = test::runProgram(argv, kEnvironment, folder.path(), std::chrono::seconds(60));
    EXPECT_EQ(run.status, std::optional<int>(0)) << run.err;
    // A parser warning can leave the exit status at 0, so standard error must be empty as well.
    EXPECT_EQ(run.err, "");
}

} // namespace
} // namespace orv
