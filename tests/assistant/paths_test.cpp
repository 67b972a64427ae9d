/*
 * Checks the path rules and the file previews with tables of literal inputs and expected results,
 * touching neither disk nor network. A path given by a user is first confined to the root, then
 * cleaned, split into parts and joined back to the root, so the path tests follow that order. The
 * later tests take a file's bytes through the binary check, the cut to a character limit and the
 * finished preview. Refusals and summaries are compared as exact text, so rewording a message
 * means changing it here too.
 */
#include "assistant/paths.h"

#include "assistant/file_preview.h"
#include "core/text.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

namespace orv::assistant {
namespace {

// The refusal depends on how the path fails: nothing left after cleaning, an absolute path where
// the root names no folder, a relative path climbing out, the root itself, or an absolute path
// outside a named root.
constexpr std::string_view kNoFile = "укажи путь к файлу";
constexpr std::string_view kRelativeOnly = "укажи путь относительно root path";
constexpr std::string_view kOutsideRoot = "путь выходит за пределы root path";
constexpr std::string_view kRootItself = "укажи путь к конкретному файлу";
constexpr std::string_view kStayInside = "путь должен оставаться внутри root path";
constexpr std::string_view kNotUTF8 =
    "Файл не в кодировке UTF-8 — preview показан с заменой символов, diff и apply недоступны.";
// The three UTF-8 bytes of U+FFFD. They count as one character in a preview's CharCount.
const std::string kFFFD = "\xEF\xBF\xBD";

// ---------------------------------------------------------------------------
// Paths

struct PathCase {
    std::string root;
    std::string path;
    // Compared only when `refusal` is empty.
    std::string relative; // "" when refused
    // An empty view means that the path must be accepted; the loop picks its branch by this field
    // alone.
    std::string_view refusal;
};

TEST(OstrikPaths, ResolveConfinesEveryPathToTheRoot)
{
    // Dots are resolved before the root is compared, and the comparison is by whole folder names:
    // "/var/www/site/../site2/x" becomes "/var/www/site2/x", which begins with the text
    // "/var/www/site" yet is refused. Roots ".", "/" and "" name no folder to compare with, so an
    // absolute path under them is refused even where "/" would contain it.
    const PathCase cases[] = {
        {"/var/www/site", "robots.txt", "robots.txt", {}},
        {"/var/www/site", "./robots.txt", "robots.txt", {}},
        {"/var/www/site", "/var/www/site/robots.txt", "robots.txt", {}},
        {"/var/www/site/", "/var/www/site//css/./a.css", "css/a.css", {}},
        {"/var/www/site", "/var/www/site", "", kRootItself},
        {"/var/www/site", "/var/www/site/", "", kRootItself},
        {"/var/www/site", "/var/www/other/x", "", kStayInside},
        {"/var/www/site", "/var/www/site/../site2/x", "", kStayInside},
        {"/var/www/site", "../x", "", kOutsideRoot},
        {".", "/etc/passwd", "", kRelativeOnly},
        {"/", "/etc/passwd", "", kRelativeOnly},
        {"/", "etc/passwd", "etc/passwd", {}},
        {"", "/a", "", kRelativeOnly},
        {"", "a", "a", {}},
        {"/var/www", "/etc/passwd", "", kStayInside},
        {"/var/www", "/var/www2/a", "", kStayInside},
        {"site", "/site/x", "", kStayInside},
        {".", "a/../b", "b", {}},
        {".", "a/../../b", "", kOutsideRoot},
        {".", "..", "", kOutsideRoot},
        {".", "   ", "", kNoFile},
        {".", "", "", kNoFile},
        {".", ".", "", kNoFile},
        {".", "./", "", kNoFile},
        {".", "dir\\sub\\file.php", "dir/sub/file.php", {}},
        {"/var/www/site", " wp-config.php ", "wp-config.php", {}},
        {"/var/www/site", "a/", "a", {}},
    };
    for (const auto& c : cases) {
        // The ASSERT lines below end the whole test at the first bad row, so the trace has to say
        // which row that was.
        SCOPED_TRACE("root '" + c.root + "', path '" + c.path + "'");
        Result<std::string> got = resolveOstrikRemotePath(c.root, c.path);
        if (c.refusal.empty()) {
            // Must come before `*got`, which holds a value only on success; the error text is read
            // only if the assertion fails.
            ASSERT_TRUE(got) << got.error().message;
            EXPECT_EQ(*got, c.relative);
        }
        else {
            ASSERT_FALSE(got) << *got;
            EXPECT_EQ(got.error().message, c.refusal);
        }
    }
}

// The value every step after an operation's entry takes: its parts come from
// the one cleaned text, and a companion stays in the file's folder.
TEST(OstrikPaths, ARemotePathIsCleanedOnceAndSplitIntoItsParts)
{
    // `relative` is stricter than `resolve`: it turns backslashes into slashes and strips the
    // outer ones, but refuses an empty, "." or ".." part instead of resolving it. So "//" strips
    // down to nothing and names no file, while "a//b.php" keeps an empty part in the middle and is
    // refused as leaving the root.
    const struct {
        const char* given;
        const char* text; // nullptr: refused with `error`
        std::string_view error;
    } relatives[] = {
        {"a/b/c.php", "a/b/c.php", {}},
        {"\\a\\b.php", "a/b.php", {}},
        {"/a/b.php/", "a/b.php", {}},
        {"my  docs/x.txt", "my  docs/x.txt", {}},
        {"-la/index.html", "-la/index.html", {}},
        {"", nullptr, kNoFile},
        {"//", nullptr, kNoFile},
        {"a//b.php", nullptr, kOutsideRoot},
        {"a/./b.php", nullptr, kOutsideRoot},
        {"../b.php", nullptr, kOutsideRoot},
        {"a/..", nullptr, kOutsideRoot},
    };
    for (const auto& c : relatives) {
        SCOPED_TRACE(c.given);
        Result<RemotePath> path = RemotePath::relative(c.given);
        if (c.text == nullptr) {
            ASSERT_FALSE(path);
            EXPECT_EQ(path.error().message, c.error);
            // A refused path has no value, so the checks below must not run for it.
            continue;
        }
        ASSERT_TRUE(path) << path.error().message;
        EXPECT_EQ(path->text(), c.text);
    }

    // The ".." cancels "sub", giving "/var/www/a b/c.php"; taking off the root leaves "a b/c.php".
    // The blank inside the folder name has to survive.
    Result<RemotePath> resolved = RemotePath::resolve("/var/www", "/var/www/sub/../a b/c.php");
    ASSERT_TRUE(resolved) << resolved.error().message;
    EXPECT_EQ(resolved->text(), "a b/c.php");
    EXPECT_EQ(resolved->folder(), "a b");
    EXPECT_EQ(resolved->name(), "c.php");
    EXPECT_EQ(resolved->folders(), (std::vector<std::string_view>{"a b"}));
    // The root's closing slash must not be doubled, and a root of "." adds nothing in front.
    EXPECT_EQ(resolved->joined("/var/www/"), "/var/www/a b/c.php");
    EXPECT_EQ(resolved->joined("."), "a b/c.php");
    EXPECT_EQ(RemotePath::resolve("/var/www", "/etc/passwd").error().message, kStayInside);

    // Dereferenced without a check because the literal has only plain parts; a rule that refused
    // it would break this line rather than fail an expectation.
    const RemotePath deep = *RemotePath::relative("x/y/z/w p.php");
    EXPECT_EQ(deep.folders(), (std::vector<std::string_view>{"x", "y", "z"}));
    // A sibling changes only the name. For "w p.php" the blank becomes an underscore, giving
    // ".wrenlet_backup_w_p.php_", then digits, an underscore and 16 hex digits.
    const RemotePath backup = deep.sibling("backup");
    EXPECT_EQ(backup.folder(), "x/y/z");
    EXPECT_TRUE(
        std::regex_match(std::string(backup.name()), std::regex(R"(\.wrenlet_backup_w_p\.php_[0-9]+_[0-9a-f]{16})")))
        << backup.text();
    // Two calls with the same tag must differ, or two writes to one file could choose the same
    // temporary name.
    EXPECT_NE(deep.sibling("tmp").name(), deep.sibling("tmp").name());
    const RemotePath top = *RemotePath::relative("robots.txt");
    EXPECT_TRUE(top.folders().empty());
    EXPECT_EQ(top.folder(), "");
    // A file directly in the root has an empty folder, and its sibling must stay there too,
    // without gaining a leading slash.
    EXPECT_EQ(top.sibling("tmp").folder(), "");
}

TEST(OstrikPaths, JoinPutsTheRootBeforeTheRelativePath)
{
    // Both sides are cleaned before joining: " /srv/./www " loses its blanks and its dot part. A
    // root of "/" adds nothing, so "x" stays "x" and does not become "/x".
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {".", "/a/b/", "a/b"},
        {"", "/a/b/", "a/b"},
        {"/", "x", "x"},
        {"/var/www/", "a", "/var/www/a"},
        {"site", "a\\b", "site/a/b"},
        {" /srv/./www ", "index.php", "/srv/www/index.php"},
    };
    for (const auto& [root, relative, full] : cases) {
        EXPECT_EQ(joinOstrikRemoteRoot(root, relative), full) << root << " + " << relative;
    }
}

TEST(OstrikPaths, TreeEntriesAreFoundByTheirCleanPathExactly)
{
    // The stored paths are cleaned for the comparison as well as the one asked for: "/a/b/", "a/b"
    // and "a\\b" all compare as "a/b". The differing sizes show which entry was returned.
    const std::vector<OstrikFileEntry> tree = {
        {"css", "dir", 4096}, {"/a/b/", "dir", 1}, {"a/b", "file", 2}, {"Index.php", "file", 3}};
    std::optional<OstrikFileEntry> found = findOstrikTreeEntry(tree, "a\\b");
    ASSERT_TRUE(found);
    EXPECT_EQ(found->Size, 1); // the first of two equal paths
    // Letter case counts, since "Index.php" and "index.php" can be two files on the server.
    EXPECT_FALSE(findOstrikTreeEntry(tree, "index.php"));
    EXPECT_FALSE(findOstrikTreeEntry(tree, "missing"));
    EXPECT_TRUE(findOstrikTreeEntry(tree, "/css/"));
}

// ---------------------------------------------------------------------------
// Binary files

TEST(OstrikPaths, BinaryByTheLastExtensionInAnyCase)
{
    // Only the text after the last dot decides, so "archive.gz.txt" is text and "backup.tar.gz" is
    // binary. Outer blanks are ignored, but a closing slash is not: "dir.png/" does not count as
    // an image.
    const std::pair<std::string, bool> cases[] = {
        {"logo.PNG", true},    {"fonts/a.WOFF2", true}, {"archive.gz.txt", false}, {"backup.tar.gz", true},
        {"notes.txt", false},  {"Makefile", false},     {"dir.png/", false},       {" logo.png ", true},
        {"data.sqlite", true}, {"x.class", true},       {"lib.so", true},          {"style.css", false},
        {"image.svg", false},  {"a.jpeg", true},        {"a.webp", true},          {"", false},
    };
    for (const auto& [path, binary] : cases) {
        EXPECT_EQ(looksBinaryOstrikPath(path), binary) << path;
    }
}

TEST(OstrikPaths, BinaryByContentCountsZerosAndControlBytesInTheFirst4096)
{
    // Eight letters and two bells here, nine letters and one bell below: both strings are 10 bytes
    // long, so only the number of control bytes differs.
    std::string twoBells = "abcdefgh";
    twoBells.insert(2, 1, '\x07');
    twoBells.insert(5, 1, '\x07');
    std::string oneBell = "abcdefghi";
    oneBell.insert(4, 1, '\x07');
    // The letters fill offsets 0 to 4095, which puts the first zero byte at offset 4096, just past
    // the part that is examined.
    std::string lateZeros(4096, 'a');
    lateZeros += std::string(100, '\0');
    // The string with a zero byte needs its length given, or it would end at "ab". The last
    // literal is split because a hex escape takes in every hex digit after it, so "\x1f" would
    // swallow "abc"; its 5 control bytes of 8 exceed 8/8.
    const std::pair<std::string, bool> cases[] = {
        {twoBells, true},                            // 2 control bytes of 10: more than 10/8
        {oneBell, false},                            // 1 is not more than 1
        {lateZeros, false},                          // past the window
        {std::string("ab\0cd", 5), true},            // a zero byte at once
        {"", false},                                 //
        {"\t\n\f\r\t\n\f\r\t\n", false},             // white-space controls do not count
        {"\x7f\x7f\x80\xff\x7f\x7f\x7f\x7f", false}, // 127 and up are ordinary
        {"\x01\x02\x0b\x0e\x1f"
         "abc",
         true}, //
    };
    for (const auto& [content, binary] : cases) {
        EXPECT_EQ(looksBinaryOstrikContent(content), binary) << testing::PrintToString(content);
    }
}

// ---------------------------------------------------------------------------
// Cutting and previews

TEST(OstrikPaths, TruncateCountsCharactersAndDropsTrailingLineFeeds)
{
    const std::string marker(kTruncatedMarker);
    // The limit counts characters, not bytes, and the marker comes on top of it. For "ab\n\ncd" at
    // 4 the cut leaves "ab\n\n", whose line feeds are dropped before the marker is added. A limit
    // of zero or less gives an empty text without a marker.
    const std::tuple<std::string, long long, std::string> cases[] = {
        {"abc", 0, ""},
        {"abc", -1, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "abc" + marker},
        {"ab\n\ncd", 4, "ab" + marker},
        {"яяяя", 2, "яя" + marker},
        {"яя", 2, "яя"},
    };
    for (const auto& [text, limit, cut] : cases) {
        EXPECT_EQ(truncateOstrikText(text, limit), cut) << text << " at " << limit;
    }
}

struct PreviewCase {
    const char* name;
    std::string content;
    // The size reported for the file, which can exceed the bytes read; 0 in the large cases stands
    // for an unknown size.
    std::int64_t size;
    std::string text; // expected content; ignored when empty and `length` is set
    // When not 0, the expected length in characters with the marker included; the text is then
    // checked only by its length and its ending.
    std::size_t length = 0;
    std::int64_t lines;
    bool truncated;
    bool notUTF8;
    std::string summary;
};

TEST(OstrikPaths, PreviewsFollowTheReadBytes)
{
    // Longer than the 16000 characters a preview shows but shorter than the 98304-byte read, so
    // only the display limit cuts it.
    const std::string ascii20k(20000, 'x');
    const std::string exact16k(16000, 'y');
    const std::string sshRead(98304, 'z');
    // "a" and then "я" (two bytes): 98,304 bytes end inside a character.
    std::string cyrillic = "a";
    // The length stays odd, 1 + 2n, so the loop stops at 98305 bytes; taking 98304 of them leaves
    // the first byte of the last letter without its second.
    while (cyrillic.size() < 98304) {
        cyrillic += "я";
    }
    const std::string cutCyrillic = cyrillic.substr(0, 98304);
    // Seven bytes of text and two of the three bytes of a euro sign, 9 in all. With a size of 100
    // the tail is a cut character and is dropped; with a size of 9 the file really ends so, and
    // the tail becomes U+FFFD.
    const std::string euroCut = std::string("price: ") + "\xE2\x82";
    const std::string cp1251 = "\xCF\xF0\xE8\xE2\xE5\xF2, \xEC\xE8\xF0"; // "Привет, мир" in windows-1251

    // Lines are line feeds plus one, so "a\n" has 2, while a blank text has 0. The length 16000 +
    // 15 is the shown text and the marker, whose line feed makes the single long line count as 2.
    // A run of invalid bytes becomes one U+FFFD, and a U+FFFD already in the file does not mark it
    // as badly encoded.
    const PreviewCase cases[] = {
        {"line endings", "a\r\nb\rc", 6, "a\nb\nc", 0, 3, false, false, "Файл прочитан: 3 строк."},
        {"final line feed", "a\n", 2, "a\n", 0, 2, false, false, "Файл прочитан: 2 строк."},
        {"blank", " \n\t ", 4, " \n\t ", 0, 0, false, false, "Файл пустой или не содержит текстового preview."},
        {"exactly the limit", exact16k, 16000, exact16k, 0, 1, false, false, "Файл прочитан: 1 строк."},
        {"read whole, too long", ascii20k, 20000, "", 16000 + 15, 2, true, false,
         "Показан фрагмент файла: 20000 из 20000 байт."},
        {"ssh cap of a larger file", sshRead, 200000, "", 16000 + 15, 2, true, false,
         "Показан фрагмент файла: 98304 из 200000 байт."},
        {"ssh cap, no size", sshRead, 0, "", 16000 + 15, 2, true, false, "Показан укороченный preview: 98304 байт."},
        {"fewer bytes than the size", "abc", 10, "abc", 0, 1, true, false, "Показан фрагмент файла: 3 из 10 байт."},
        {"one invalid byte",
         "ab\xC0"
         "cd",
         5, "ab" + kFFFD + "cd", 0, 1, false, true, std::string(kNotUTF8)},
        {"a run of invalid bytes",
         "a\xC0\xC1\xFF"
         "b",
         5, "a" + kFFFD + "b", 0, 1, false, true, std::string(kNotUTF8)},
        {"two runs",
         "\xC0"
         "a\xC1",
         3, kFFFD + "a" + kFFFD, 0, 1, false, true, std::string(kNotUTF8)},
        {"windows-1251", cp1251, 11, kFFFD + ", " + kFFFD, 0, 1, false, true, std::string(kNotUTF8)},
        {"a real U+FFFD stays", "a" + kFFFD, 4, "a" + kFFFD, 0, 1, false, false, "Файл прочитан: 1 строк."},
        {"cut inside a character at the ssh cap", cutCyrillic, 0, "", 16000 + 15, 2, true, false,
         "Показан укороченный preview: 98304 байт."},
        {"cut inside a character before the size", euroCut, 100, "price: ", 0, 1, true, false,
         "Показан фрагмент файла: 9 из 100 байт."},
        {"an incomplete character in a whole file", euroCut, 9, "price: " + kFFFD, 0, 1, false, true,
         std::string(kNotUTF8)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The path is given uncleaned and the type empty, to show that the preview cleans the one
        // and fills in "file" for the other.
        const OstrikFilePreview preview = buildOstrikFilePreview("oa_1", "\\site\\a.txt/", "", c.size, c.content);
        EXPECT_EQ(preview.ProfileID, "oa_1");
        EXPECT_EQ(preview.Path, "site/a.txt");
        EXPECT_EQ(preview.Type, "file");
        EXPECT_EQ(preview.Size, c.size);
        EXPECT_FALSE(preview.Binary);
        if (c.length == 0) {
            EXPECT_EQ(preview.Content, c.text);
        }
        else {
            EXPECT_EQ(codePointLength(preview.Content), c.length);
            EXPECT_TRUE(preview.Content.ends_with(kTruncatedMarker));
        }
        // Counted on the text as shown, so the marker and any replacement characters are included.
        EXPECT_EQ(preview.CharCount, static_cast<std::int64_t>(codePointLength(preview.Content)));
        EXPECT_EQ(preview.LineCount, c.lines);
        EXPECT_EQ(preview.Truncated, c.truncated);
        EXPECT_EQ(preview.NotUTF8, c.notUTF8);
        EXPECT_EQ(preview.Summary, c.summary);
    }
}

TEST(OstrikPaths, BinaryPreviewsHoldNoContent)
{
    // Either sign is enough: the first has a binary extension over plain text, the second a text
    // extension over a zero byte. The explicit length keeps that zero byte and the one after it.
    const std::pair<std::string, std::string> cases[] = {
        {"img/logo.PNG", "plain text"},
        {"data.txt", std::string("PK\0\3", 4)},
    };
    for (const auto& [path, content] : cases) {
        // The size 77 matches neither content, which shows that the preview passes on the reported
        // size instead of measuring the bytes.
        const OstrikFilePreview preview = buildOstrikFilePreview("oa_1", path, "link", 77, content);
        EXPECT_TRUE(preview.Binary) << path;
        EXPECT_EQ(preview.Summary, "Файл выглядит бинарным. Preview скрыт.");
        EXPECT_EQ(preview.Type, "link");
        EXPECT_EQ(preview.Size, 77);
        EXPECT_TRUE(preview.Content.empty());
        EXPECT_EQ(preview.LineCount, 0);
        EXPECT_EQ(preview.CharCount, 0);
        EXPECT_FALSE(preview.Truncated);
        EXPECT_FALSE(preview.NotUTF8);
    }
}

TEST(OstrikPaths, PreviewsAreStampedWithTheLocalTime)
{
    const OstrikFilePreview preview = buildOstrikFilePreview("oa_1", "a.txt", "file", 1, "a");
    // Only the shape is checked, with "Z" or a numeric offset at the end, so the test holds in any
    // time zone and at any moment.
    EXPECT_TRUE(std::regex_match(preview.ReadAt, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
        << preview.ReadAt;
}

} // namespace
} // namespace orv::assistant
