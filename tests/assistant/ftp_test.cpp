#include "assistant/ftp.h"

#include "assistant/detail/ftp_reply.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace orv {
namespace {

TEST(OstrikFTP, PassiveRepliesGiveOnlyThePort)
{
    Result<std::int64_t> port = parsePASV("Entering Passive Mode (192,168,0,10,195,80).");
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_EQ(*port, 50000);
    port = parsePASV("Entering Passive Mode ( 127, 0, 0, 1, 4 , 1 )");
    ASSERT_TRUE(port) << port.error().message;
    EXPECT_EQ(*port, 1025);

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
    const std::pair<std::string, std::optional<unsigned>> cases[] = {
        {"-rw-------", 0600},       {"-rw-r-----", 0640},          {"-rwxr-x---", 0750},
        {"-rw-r--r--+", 0644},      {"drwxr-sr-t", 03755},         {"-rwSr--r--", 04644},
        {"-rwsrwSrwT", 07766},      {"lrwxrwxrwx", 0777},          {"-?????????", std::nullopt},
        {"-rw-r--r", std::nullopt}, {"-rw-r--r--x", std::nullopt}, {"-rwxrwxrwq", std::nullopt},
        {"", std::nullopt},         {"-", std::nullopt},
    };
    for (const auto& [field, mode] : cases) {
        EXPECT_EQ(ostrikFTPListedMode(field), mode) << field;
    }
    EXPECT_EQ(ostrikOctalMode(0640), "0640");

    const std::vector<OstrikFTPListing> listed = parseFTPListDetails(
        {"-rw-r-----   2 web  web  120 Jan  1 00:00 wp-config.php", "-????????? ? ? ? ? ? ? ? odd.php",
         "lrwxrwxrwx   1 web  web   11 Jan  1 00:00 current -> releases/5"},
        "/site");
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
    EXPECT_EQ(ostrikHostPort("127.0.0.1", 2121), "127.0.0.1:2121");
    EXPECT_EQ(ostrikHostPort("ftp.example.org", 21), "ftp.example.org:21");
    EXPECT_EQ(ostrikHostPort("::1", 21), "[::1]:21");
    EXPECT_EQ(ostrikHostPort("fe80::1%eth0", 2222), "[fe80::1%eth0]:2222");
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
    const std::vector<OstrikFileEntry> expected = {
        {"var/www/my docs", "dir", 4096}, {"var/www/two blanks.txt", "file", 120},
        {"var/www/current", "link", 11},  {"var/www/odd size", "file", 0},
        {"var/www/fifo", "file", 0},
    };
    EXPECT_EQ(parseFTPList(lines, "/var/www/"), expected);
    EXPECT_EQ(parseFTPList({"-rw-r--r-- 1 u g 5 Jan 1 00:00 a.txt"}, "")[0].Path, "a.txt");
    EXPECT_EQ(parseFTPList({"-rw-r--r-- 1 u g 5 Jan 1 00:00 a.txt"}, "\\site\\")[0].Path, "site/a.txt");
    // The arrow is cut only after the first character of the name.
    EXPECT_EQ(parseFTPList({"lrwxrwxrwx 1 u g 1 Jan 1 00:00 -> x"}, "")[0].Path, "-> x");
}

struct ReplyCase {
    std::vector<std::string> lines;
    int code;            // 0: malformed
    std::string message; // or the start of the error
};

TEST(OstrikFTP, RepliesAreReadOneOrManyLinesAtATime)
{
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
        detail::FTPReplyReader reader;
        std::optional<Result<OstrikFTPReply>> reply;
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
    detail::FTPReplyReader reader;
    ASSERT_FALSE(reader.feed("220-start"));
    std::optional<Result<OstrikFTPReply>> reply;
    for (int i = 0; i < 10000 && !reply; ++i) {
        reply = reader.feed(std::string(100, 'x'));
    }
    ASSERT_TRUE(reply);
    ASSERT_FALSE(*reply);
    EXPECT_EQ(reply->error().message, "ftp: reply longer than 65536 bytes");
}

} // namespace
} // namespace orv
