/*
 * Checks how text from an FTP server is turned into ports, modes, file entries and replies, using
 * literal strings in place of a connection. Listing lines go through parseFTPListDetails, which
 * returns the recognised lines with their raw fields plus a count of those it could not place,
 * while parseFTPList gives just the entries. Replies take another path: a reader is fed one line
 * at a time and holds state until a reply is complete or refused. Most tests walk a table of input
 * and expected result, and an ASSERT guards each dereference or index that a wrong result would
 * make invalid.
 */
#include "assistant/ftp.h"

#include "assistant/detail/ftp_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orv::assistant {
namespace {

TEST(OstrikFTP, PassiveRepliesGiveOnlyThePort)
{
    // The last two of the six numbers carry the port as high and low byte: 195 * 256 + 80 = 50000.
    // The first four, the host address, are not part of the result.
    Result<std::int64_t> port = parsePASV("Entering Passive Mode (192,168,0,10,195,80).");
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_EQ(*port, 50000);
    // Blanks around a number and inside the parentheses are tolerated: " 4 " and " 1 " still give
    // 4 * 256 + 1 = 1025.
    port = parsePASV("Entering Passive Mode ( 127, 0, 0, 1, 4 , 1 )");
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_EQ(*port, 1025);

    // The rows follow the stages of parsing. Without an opening parenthesis followed by a closing
    // one, the parse fails outright, so the reversed pair is refused too. Then there must be
    // exactly six fields: five and seven are both a bad address. Last, each field must be a
    // number, and an empty one is reported like "x". The first two errors echo the whole message,
    // the third just the field.
    const std::pair<std::string, std::string> refused[] = {
        {"Entering Passive Mode 192,168,0,10,195,80",
         "FTP PASV parse failed: Entering Passive Mode 192,168,0,10,195,80"},
        {"Entering )192,168,0,10,195,80(", "FTP PASV parse failed: Entering )192,168,0,10,195,80("},
        {"Entering Passive Mode (192,168,0,10,195)", "FTP PASV bad address: Entering Passive Mode (192,168,0,10,195)"},
        {"(1,2,3,4,5,6,7)", "FTP PASV bad address: (1,2,3,4,5,6,7)"},
        {"(1,2,3,4,x,5)", "ftp: invalid number \"x\""},
        {"(1,2,3,4,,5)", "ftp: invalid number \"\""},
    };
    for (const auto& [message, text] : refused) {
        Result<std::int64_t> got = parsePASV(message);
        ASSERT_FALSE(got) << message;
        EXPECT_EQ(got.error().message, text);
    }
}

TEST(OstrikFTP, ListedModesAreReadFromTheLsForm)
{
    // A lower-case s or t means the special bit and execute are both set, an upper-case one the
    // special bit alone. So "drwxr-sr-t" is 0755 plus setgid 02000 and sticky 01000, 03755, while
    // "-rwSr--r--" is 0644 plus setuid 04000, 04644. An eleventh character is accepted when it is
    // the ACL mark "+", but not when it is "x".
    const std::pair<std::string, std::optional<unsigned>> cases[] = {
        {"-rw-------", 0600},       {"-rw-r-----", 0640},          {"-rwxr-x---", 0750},
        {"-rw-r--r--+", 0644},      {"drwxr-sr-t", 03755},         {"-rwSr--r--", 04644},
        {"-rwsrwSrwT", 07766},      {"lrwxrwxrwx", 0777},          {"-?????????", std::nullopt},
        {"-rw-r--r", std::nullopt}, {"-rw-r--r--x", std::nullopt}, {"-rwxrwxrwq", std::nullopt},
        {"", std::nullopt},         {"-", std::nullopt},
    };
    for (const auto& [field, mode] : cases) {
        // An unreadable field must give nullopt and not 0, since 0 is itself a valid mode: a file
        // with no permissions at all.
        EXPECT_EQ(ftpListedMode(field), mode) << field;
    }
    EXPECT_EQ(octalMode(0640), "0640");

    // The middle line has question marks where its fields should be. It must still give an entry,
    // with size and link count falling back to 0, so that the name is not lost.
    const std::vector<FTPListing> listed =
        parseFTPListDetails({"-rw-r-----   2 web  web  120 Jan  1 00:00 wp-config.php",
                             "-????????? ? ? ? ? ? ? ? odd.php",
                             "lrwxrwxrwx   1 web  web   11 Jan  1 00:00 current -> releases/5"},
                            "/site")
            .lines;
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].entry, (OstrikFileEntry{"site/wp-config.php", "file", 120}));
    EXPECT_EQ(listed[0].name, "wp-config.php");
    EXPECT_EQ(listed[0].permissions, "-rw-r-----");
    EXPECT_EQ(listed[0].links, 2);
    EXPECT_EQ(listed[1].entry, (OstrikFileEntry{"site/odd.php", "file", 0}));
    EXPECT_EQ(listed[1].links, 0);
    EXPECT_EQ(listed[2].name, "current");
    EXPECT_EQ(listed[2].entry.Type, "link");
}

TEST(OstrikFTP, AddressesBracketIPv6Hosts)
{
    EXPECT_EQ(hostPort("127.0.0.1", 2121), "127.0.0.1:2121");
    EXPECT_EQ(hostPort("ftp.example.org", 21), "ftp.example.org:21");
    // A colon separates host from port, so a host that itself contains colons needs brackets to
    // keep the two apart. The zone suffix "%eth0" stays inside them.
    EXPECT_EQ(hostPort("::1", 21), "[::1]:21");
    EXPECT_EQ(hostPort("fe80::1%eth0", 2222), "[fe80::1%eth0]:2222");
}

TEST(OstrikFTP, UnixListingsBecomeEntries)
{
    const std::vector<std::string> lines = {
        "total 12",
        "drwxr-xr-x   2 web  web      4096 Jan  1 00:00 my docs",
        "-rw-r--r--   1 web  web       120 Jan  1 00:00 two  blanks.txt",
        "lrwxrwxrwx   1 web  web        11 Jan  1 00:00 current -> releases/5",
        "drwxr-xr-x   2 web  web      4096 Jan  1 00:00 .",
        "drwxr-xr-x   2 web  web      4096 Jan  1 00:00 ..",
        "-rw-r--r--   1 web  web       big Jan  1 00:00 odd size",
        "",
        "   ",
        "prw-r--r--   1 web  web         0 Jan  1 00:00 fifo",
    };
    // Ten lines give four entries, in listing order. The total line, the two dot folders and the
    // empty line are passed over without being counted as unknown; the line with "big" as its size
    // and the one of blanks are counted. A fifo is reported as a plain file, and runs of blanks
    // inside a name survive.
    const std::vector<OstrikFileEntry> expected = {
        {"var/www/my docs", "dir", 4096},
        {"var/www/two  blanks.txt", "file", 120},
        {"var/www/current", "link", 11},
        {"var/www/fifo", "file", 0},
    };
    EXPECT_EQ(parseFTPList(lines, "/var/www/"), expected);
    EXPECT_EQ(parseFTPListDetails(lines, "/var/www/").unknownLines, 2u); // "big" as a size, a line of blanks
    // With an empty folder the path is the bare name, with no slash in front. Backslashes around a
    // folder are trimmed just as forward slashes are.
    EXPECT_EQ(parseFTPList({"-rw-r--r-- 1 u g 5 Jan 1 00:00 a.txt"}, "")[0].Path, "a.txt");
    EXPECT_EQ(parseFTPList({"-rw-r--r-- 1 u g 5 Jan 1 00:00 a.txt"}, "\\site\\")[0].Path, "site/a.txt");
    // The arrow is cut only after the first character of the name.
    EXPECT_EQ(parseFTPList({"lrwxrwxrwx 1 u g 1 Jan 1 00:00 -> x"}, "")[0].Path, "-> x");
}

// Every known form of a line, with the name it gives verbatim (nothing: a line
// of no known form), its owner and date fields as listed, and what the old
// blank-split reading would have made of the decoys.
TEST(OstrikFTP, ListingLinesOfEachKnownFormGiveTheirNameVerbatim)
{
    // Device lines expect size 0 because a major and minor pair such as "1,   3" stands where the
    // size would be. Owner and date are compared character for character, so the padding in "Jan
    // 1  2024" has to survive.
    const struct {
        const char* line;
        const char* name; // nullptr: no known form
        const char* type;
        std::int64_t size;
        const char* owner;
        const char* date;
    } cases[] = {
        {"-rw-r--r--   1 web  web   120 Jan  1 00:00 index.html", "index.html", "file", 120, "web", "Jan  1 00:00"},
        {"-rw-r--r--   1 web  web   120 Jan  1  2024 index.html", "index.html", "file", 120, "web", "Jan  1  2024"},
        {"-rw-r--r--   1 web  web   120 jan 01 00:00 index.html", "index.html", "file", 120, "web", "jan 01 00:00"},
        {"-rw-r--r--   1 web        120 Jan  1 00:00 index.html", "index.html", "file", 120, "web", "Jan  1 00:00"},
        {"-rw-r--r--   1 1000       120 Jan  1  2024 index.html", "index.html", "file", 120, "1000", "Jan  1  2024"},
        {"-rw-r--r--   1 web  web   120 2024-01-01 00:00 index.html", "index.html", "file", 120, "web",
         "2024-01-01 00:00"},
        {"-rw-r--r--   1 web  web   120 2024-01-01 00:00:59 index.html", "index.html", "file", 120, "web",
         "2024-01-01 00:00:59"},
        {"-rw-r--r--   1 web  web   120 2024-01-01 00:00:59.123456789 +0300 index.html", "index.html", "file", 120,
         "web", "2024-01-01 00:00:59.123456789 +0300"},
        {"-rw-r--r--   1 web        120 2024-01-01 00:00 index.html", "index.html", "file", 120, "web",
         "2024-01-01 00:00"},
        {"-rw-r--r--+  1 web  web   120 Jan  1 00:00 acl.txt", "acl.txt", "file", 120, "web", "Jan  1 00:00"},
        {"-rw-r--r--.  1 web  web   120 Jan  1 00:00 selinux.txt", "selinux.txt", "file", 120, "web", "Jan  1 00:00"},
        {"-rw-r--r--@  1 web  web   120 Jan  1 00:00 mac.txt", "mac.txt", "file", 120, "web", "Jan  1 00:00"},
        {"crw-rw-rw-   1 root root  1,   3 Jan  1 00:00 null", "null", "file", 0, "root", "Jan  1 00:00"},
        {"brw-rw----   1 root disk  8,0 Jan  1 00:00 sda", "sda", "file", 0, "root", "Jan  1 00:00"},
        {"crw-rw-rw-   1 root       1,   3 Jan  1 00:00 null", "null", "file", 0, "root", "Jan  1 00:00"},
        {"-????????? ? ? ? ? ? name.php", "name.php", "file", 0, "?", "?"},
        {"-????????? ? ? ? ? ? ? ? name.php", "name.php", "file", 0, "?", "? ? ?"},
        // The name as it stands: leading, doubled and trailing blanks kept.
        {"-rw-r--r--   1 web  web   120 Jan  1 00:00  index.html", " index.html", "file", 120, "web", "Jan  1 00:00"},
        {"-rw-r--r--   1 web  web   120 Jan  1 00:00 index  .html", "index  .html", "file", 120, "web", "Jan  1 00:00"},
        {"-rw-r--r--   1 web  web   120 Jan  1 00:00 index.html ", "index.html ", "file", 120, "web", "Jan  1 00:00"},
        {"-rw-r--r--   1 web  web   120 Jan  1 00:00 Jan  1 00:00 x", "Jan  1 00:00 x", "file", 120, "web",
         "Jan  1 00:00"},
        // A decoy: the old reading took the ninth field on, "index.html".
        {"-rw-r--r--   1 web        120 Jan  1 00:00 x index.html", "x index.html", "file", 120, "web", "Jan  1 00:00"},
        {"lrwxrwxrwx   1 web  web    11 Jan  1 00:00 index.html -> /etc/passwd", "index.html", "link", 11, "web",
         "Jan  1 00:00"},
        {"lrwxrwxrwx   1 web         11 2024-01-01 00:00 a -> b -> c", "a", "link", 11, "web", "2024-01-01 00:00"},
        {"drwxr-xr-x   2 web  web  4096 Jan  1 00:00 -la", "-la", "dir", 4096, "web", "Jan  1 00:00"},
        // No known form.
        {" -rw-r--r--  1 web  web   120 Jan  1 00:00 index.html", nullptr, "", 0, "", ""},
        {"-rw-r--r--   1 web  web   120 Jan  1 00:00", nullptr, "", 0, "", ""},
        {"-rw-r--r--   1 web  web   120 Jan  1 00:00 ", nullptr, "", 0, "", ""},
        {"-rw-r--r--   1 web  web   120 Foo  1 00:00 index.html", nullptr, "", 0, "", ""},
        {"-rw-r--r--   1 web  web   120 2024-01-01 index.html", nullptr, "", 0, "", ""},
        {"-rw-r--r--   1 web  web  1.2K Jan  1 00:00 index.html", nullptr, "", 0, "", ""},
        {"-rw-r--r-- x 1 web  web   120 Jan  1 00:00 index.html", nullptr, "", 0, "", ""},
        {"-rw-r--r--   x web  web   120 Jan  1 00:00 index.html", nullptr, "", 0, "", ""},
        {"01-01-24  00:00AM       120 index.html", nullptr, "", 0, "", ""},
        {"type=file;size=120; index.html", nullptr, "", 0, "", ""},
        {"-rw-r--r--   1 web  web   120 Jan  1 00:00\tindex.html", nullptr, "", 0, "", ""},
        {"total 1.2K", nullptr, "", 0, "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        // Each line is parsed alone and with an empty folder, so the counts belong to that line
        // and the entry's path equals its name.
        const FTPFolderListing listing = parseFTPListDetails({c.line}, "");
        // A line of no known form must be counted and not just dropped; otherwise a caller could
        // not tell a partly understood listing from a complete one.
        if (c.name == nullptr) {
            EXPECT_TRUE(listing.lines.empty());
            EXPECT_EQ(listing.unknownLines, 1u);
            continue;
        }
        ASSERT_EQ(listing.lines.size(), 1u);
        EXPECT_EQ(listing.unknownLines, 0u);
        EXPECT_EQ(listing.lines[0].name, c.name);
        EXPECT_EQ(listing.lines[0].entry, (OstrikFileEntry{c.name, c.type, c.size}));
        EXPECT_EQ(listing.lines[0].owner, c.owner);
        EXPECT_EQ(listing.lines[0].date, c.date);
    }
    // A total line with a whole number and an empty line are known forms that yield no entry, so
    // an empty folder has zero unknown lines. "total 1.2K" in the table above does count as
    // unknown.
    const FTPFolderListing known = parseFTPListDetails({"total 0", "", "total 12"}, "");
    EXPECT_TRUE(known.lines.empty());
    EXPECT_EQ(known.unknownLines, 0u);
}

// One row feeds its lines in order to a single reader. For a refused reply the expected message is
// the error text, which is compared in full.
struct ReplyCase {
    std::vector<std::string> lines;
    int code;            // 0: malformed
    std::string message; // or the start of the error
};

TEST(OstrikFTP, RepliesAreReadOneOrManyLinesAtATime)
{
    // A dash after the code opens a reply of many lines, and it ends at a line with the same code
    // and a blank. "220 not the end" is therefore text inside the 230 reply. The prefix "230-" is
    // removed from inner lines, other lines are kept whole, and all are joined by newlines. "220 "
    // is valid with an empty message, but "220" without the blank is refused.
    const ReplyCase cases[] = {
        {{"220 ready"}, 220, "ready"},
        {{"220 "}, 220, ""},
        {{"230-Welcome", "230-second", " indented", "220 not the end", "230 done"},
         230,
         "Welcome\nsecond\n indented\n220 not the end\ndone"},
        {{"22"}, 0, "ftp: malformed reply \"22\""},
        {{"220"}, 0, "ftp: malformed reply \"220\""},
        {{"abc ready"}, 0, "ftp: malformed reply \"abc ready\""},
        {{"099 low"}, 0, "ftp: malformed reply \"099 low\""},
        {{"220x"}, 0, "ftp: malformed reply \"220x\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.lines.front());
        // The reader remembers an open reply between calls, so each row needs a fresh one.
        detail::FTPReplyReader reader;
        // There are two layers to test: an empty optional means that more lines are needed, while
        // a filled one holds either the finished reply or an error. Hence the check on reply
        // before the one on *reply.
        std::optional<Result<FTPReply>> reply;
        for (std::size_t i = 0; i < c.lines.size(); ++i) {
            reply = reader.feed(c.lines[i]);
            if (i + 1 < c.lines.size()) {
                ASSERT_FALSE(reply) << "ended early at line " << i;
            }
        }
        ASSERT_TRUE(reply);
        if (c.code == 0) {
            ASSERT_FALSE(*reply);
            EXPECT_EQ(reply->error().message, c.message);
        }
        else {
            ASSERT_TRUE(*reply) << reply->error().message;
            EXPECT_EQ((*reply)->code, c.code);
            EXPECT_EQ((*reply)->message, c.message);
        }
    }
}

TEST(OstrikFTP, AnEndlessReplyIsRefused)
{
    // No line after the first carries a code, so nothing can end this reply but the size limit.
    detail::FTPReplyReader reader;
    ASSERT_FALSE(reader.feed("220-start"));
    std::optional<Result<FTPReply>> reply;
    // At 100 bytes a line the 65536 byte limit is reached in fewer than 700 rounds. The bound of
    // 10000 makes a reader without a limit fail the test instead of looping forever.
    for (int i = 0; i < 10000 && !reply; ++i) {
        reply = reader.feed(std::string(100, 'x'));
    }
    ASSERT_TRUE(reply);
    ASSERT_FALSE(*reply);
    EXPECT_EQ(reply->error().message, "ftp: reply longer than 65536 bytes");
}

} // namespace
} // namespace orv::assistant
