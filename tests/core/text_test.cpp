#include "core/text.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/scoped_env.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <iterator>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
namespace {

const std::string kFffd = "\xEF\xBF\xBD";

std::string repeat(std::string_view piece, int times)
{
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// Texts mixing the pieces the text helpers treat apart: ASCII words and runs,
// every kind of white space, Cyrillic, three- and four-byte characters, and
// bytes that start no valid sequence. Fixed seed: a failure names its text.
std::vector<std::string> mixedTexts(std::size_t count, std::size_t maxPieces)
{
    static const std::vector<std::string> kPieces = {
        // Words and markup; control characters and U+200B are no white space.
        "a", "word", "longerthaneightbytes", "<p>", "\"/a.html\">", ".", "\x01", "\x7F", "я", "привет", "\xC3\xA9",
        "\xE2\x82\xAC", "\xEF\xBF\xBD", "\xF0\x9F\x98\x80", "\xE2\x80\x8B",
        // White space: ASCII, U+00A0, U+0085, U+3000, U+2003, U+2028, U+1680.
        " ", "  ", " ", " ", "\n", "\t\r\n    ", "\x0B\x0C", "\xC2\xA0", "\xC2\x85", "\xE3\x80\x80", "\xE2\x80\x83",
        "\xE2\x80\xA8", "\xE1\x9A\x80",
        // Bytes that start no valid sequence.
        "\xFF", "\x80", "\xA0", "\xC0\xAF", "\xE2\x82", "\xD0", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xF0\x9F\x98"};
    std::mt19937 rng(20261217);
    std::uniform_int_distribution<std::size_t> piece(0, kPieces.size() - 1);
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t pieces = std::uniform_int_distribution<std::size_t>(0, maxPieces)(rng);
        std::string text;
        for (std::size_t k = 0; k < pieces; ++k) {
            text += kPieces[piece(rng)];
        }
        texts.push_back(text);
    }
    return texts;
}

struct Utf8Case {
    const char* name;
    std::string input;
    std::string repaired;
    std::size_t characters;
};

TEST(TextUtf8, RepairValidityAndLength)
{
    const Utf8Case cases[] = {
        {"empty", "", "", 0},
        {"ascii", "plain text", "plain text", 10},
        {"cyrillic", "привет", "привет", 6},
        {"three-byte", "\xE2\x82\xAC", "\xE2\x82\xAC", 1},
        {"four-byte", "\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E", 1},
        {"genuine replacement char", kFffd, kFffd, 1},
        {"highest code point", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF", 1},
        {"latin-1 byte", "caf\xE9", "caf" + kFffd, 4},
        {"truncated two-byte at end", "a\xD0", "a" + kFffd, 2},
        {"truncated three-byte", "\xE2\x82x", kFffd + kFffd + "x", 3},
        {"truncated four-byte", "\xF0\x9D\x84", kFffd + kFffd + kFffd, 3},
        {"overlong slash", "\xC0\xAF", kFffd + kFffd, 2},
        {"overlong three-byte", "\xE0\x80\xAF", kFffd + kFffd + kFffd, 3},
        {"overlong four-byte", "\xF0\x8F\xBF\xBF", repeat(kFffd, 4), 4},
        {"encoded surrogate", "\xED\xA0\x80", kFffd + kFffd + kFffd, 3},
        {"past U+10FFFF", "\xF4\x90\x80\x80", repeat(kFffd, 4), 4},
        {"bytes F5 to FF", "\xF5\xF8\xFC\xFE\xFF", repeat(kFffd, 5), 5},
        {"lone continuation", "a\x80z", "a" + kFffd + "z", 3},
        {"valid after invalid", "\xFF\xD0\xBF", kFffd + "\xD0\xBF", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(repairUtf8(c.input), c.repaired);
        EXPECT_EQ(isValidUtf8(c.input), c.input == c.repaired);
        EXPECT_TRUE(isValidUtf8(repairUtf8(c.input)));
        EXPECT_EQ(codePointLength(c.input), c.characters);
        EXPECT_EQ(codePointLength(c.repaired), c.characters);
    }
}

TEST(TextUtf8, CutBeforeSplitsNoCharacter)
{
    struct Case {
        std::string_view text;
        std::size_t limit;
        std::size_t cut;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"", 5, 0},
        {"abc", 2, 2},
        {"abc", 9, 3},               // past the end: the whole text
        {"a\xD0\xB6", 2, 1},         // inside a two-byte letter
        {"a\xD0\xB6", 3, 3},         // right after it
        {"\xE2\x82\xAC!", 2, 0},     // inside the first character: nothing is left
        {"\xF0\x9F\x98\x80x", 3, 0}, // inside a four-byte character
        {"\xF0\x9F\x98\x80x", 4, 4},
        {"a\x80\x80z", 2, 0}, // stray continuation bytes are passed over too
        {"\xC3", 1, 1},       // the end of the text is always a boundary
    };
    for (const Case& c : cases) {
        EXPECT_EQ(utf8CutBefore(c.text, c.limit), c.cut) << c.text << " " << c.limit;
    }
}

TEST(TextSpace, MatchesWhiteSpacePropertyExactly)
{
    const std::set<char32_t> expected = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,   0x1680,
                                         0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008,
                                         0x2009, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        ASSERT_EQ(isUnicodeSpace(cp), expected.count(cp) == 1) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(TextSpace, TrimSpace)
{
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"", ""},
        {" \t\r\n ", ""},
        {"\xC2\xA0\xE3\x80\x80text\xE3\x80\x80\xC2\xA0", "text"},
        {" \t\n a  b \r\n", "a  b"},
        {"\xE2\x80\x89x\xE2\x80\xAF", "x"},
        {"x\xC2\x85", "x"},
        // Zero-width space and the Mongolian vowel separator are not white space.
        {"\xE2\x80\x8Bx\xE2\x80\x8B", "\xE2\x80\x8Bx\xE2\x80\x8B"},
        {"\xE1\xA0\x8Ex", "\xE1\xA0\x8Ex"},
        // A lone 0xA0 byte is an invalid byte, not a no-break space.
        {"\xA0x\xA0", "\xA0x\xA0"},
        {" \xFF ", "\xFF"},
        {"x\xC2\xA0 \t", "x"},      // other space under the ASCII tail
        {"\xC3\xA9  ", "\xC3\xA9"}, // a letter of two bytes before it
        {"\xD0 ", "\xD0"},          // a broken letter stays
        {" \xC2\xA0y\xC2 ", "y\xC2"},
        // Continuation bytes at the end belong to the character before them
        // only when it takes them all.
        {"x\xE3\x80\x80\x80", "x\xE3\x80\x80\x80"},
        {"x\x80\x80\x80\x80\xE3\x80\x80", "x\x80\x80\x80\x80"},
        {"x\x80\x80\x80", "x\x80\x80\x80"},
        {"\xF0\x9F\x98\x80\xE2\x80\x83", "\xF0\x9F\x98\x80"},
        {"x\xE2\x80\xE3\x80\x80", "x\xE2\x80"},
        {"\x80\xE3\x80\x80", "\x80"},
        {"\xE3\x80\x80\x80", "\x80"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(trimSpace(c.input), c.expected);
    }
}

// White space read character by character from the start, as a decoder sees it.
std::string_view referenceTrim(std::string_view text)
{
    std::size_t begin = text.size();
    std::size_t end = 0;
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        if (!isUnicodeSpace(decodeUtf8(text, pos))) {
            begin = std::min(begin, start);
            end = pos;
        }
    }
    return begin < end ? text.substr(begin, end - begin) : text.substr(0, 0);
}

TEST(TextSpace, TrimSpaceMatchesAForwardReading)
{
    for (const std::string& text : mixedTexts(4000, 12)) {
        const std::string_view got = trimSpace(text);
        const std::string_view want = referenceTrim(text);
        ASSERT_EQ(got, want) << ::testing::PrintToString(text);
        ASSERT_EQ(got.data() - text.data(), want.data() - text.data()) << ::testing::PrintToString(text);
    }
}

TEST(TextSpace, SplitWords)
{
    const struct {
        std::string input;
        std::vector<std::string_view> expected;
    } cases[] = {
        {"", {}},
        {" \n\t ", {}},
        {"one", {"one"}},
        {"  one  two\n\tthree ", {"one", "two", "three"}},
        {"a\xC2\xA0"
         "b\xE3\x80\x80"
         "c",
         {"a", "b", "c"}},
        {"a\xE2\x80\x8B"
         "b",
         {"a\xE2\x80\x8B"
          "b"}},
        {"x\xA0y z", {"x\xA0y", "z"}},
        {"Привет,\xC2\xA0мир\u2003 да", {"Привет,", "мир", "да"}},
        // A Cyrillic lead byte without its second byte is no letter, and no space.
        {"а\xD0 б\xD0", {"а\xD0", "б\xD0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(splitWords(c.input), c.expected);
    }
}

TEST(TextCase, LowerAndUpper)
{
    const struct {
        std::string input;
        std::string lower;
        std::string upper;
    } cases[] = {
        {"", "", ""},
        {"Hello, WORLD 123 [@`{]", "hello, world 123 [@`{]", "HELLO, WORLD 123 [@`{]"},
        {"ПРИВЕТ Мир", "привет мир", "ПРИВЕТ МИР"},
        {"Ёлка ЪЫЬ", "ёлка ъыь", "ЁЛКА ЪЫЬ"},
        {"ЀЂЏ ѐђџ Аа Яя", "ѐђџ ѐђџ аа яя", "ЀЂЏ ЀЂЏ АА ЯЯ"},
        {"Ѡѡ Ґґ", "ѡѡ ґґ", "ѠѠ ҐҐ"}, // past the basic block: the full table
        {"ÀÉÎõü", "àéîõü", "ÀÉÎÕÜ"},
        {"ΑΒΓ δεζ", "αβγ δεζ", "ΑΒΓ ΔΕΖ"},
        // Simple mapping: sharp s has no one-character upper-case form.
        {"Straße", "straße", "STRAßE"},
        {"A\xFF"
         "b",
         "a" + kFffd + "b", "A" + kFffd + "B"},
        {"\xD0\x9F\xD0", "\xD0\xBF" + kFffd, "\xD0\x9F" + kFffd},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(toLowerText(c.input), c.lower);
        EXPECT_EQ(toUpperText(c.input), c.upper);
    }
}

TEST(TextClip, CollapsesSpaceAndCutsOnCharacters)
{
    const std::string cyrillic300 = repeat("я", 300);
    const struct {
        const char* name;
        std::string input;
        long long limit;
        std::string expected;
    } cases[] = {
        {"no limit collapses space", "  a \n\n b\t\xE3\x80\x80 c  ", 0, "a b c"},
        {"negative limit", "a  b", -5, "a b"},
        {"line feeds become spaces", "line one\nline two", 100, "line one line two"},
        {"exactly at the limit", "abcdef", 6, "abcdef"},
        {"collapsed fits the limit", "a    b", 3, "a b"},
        {"one byte over", "abcdefg", 6, "abcdef..."},
        {"cut before a space is trimmed", "abc def", 4, "abc..."},
        {"space collapses before the cut", "abc   def", 5, "abc d..."},
        {"never inside a two-byte letter", "привет", 5, "пр..."},
        {"never inside a three-byte character", "\xE2\x82\xAC\xE2\x82\xAC", 4, "\xE2\x82\xAC..."},
        {"nothing fits", "\xE2\x82\xAC\xE2\x82\xAC", 2, "..."},
        {"300 letters at 240 bytes", cyrillic300, 240, repeat("я", 120) + "..."},
        {"300 letters at 239 bytes", cyrillic300, 239, repeat("я", 119) + "..."},
        {"words long past the limit", "a b c d e f g h i j k", 3, "a b..."},
        {"a bad byte past the limit changes nothing", "abcdef gh \xFF ij", 3, "abc..."},
        {"valid prefix ends at an invalid byte",
         "ab\xFF"
         "cdef",
         5, "ab..."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(clipText(c.input, c.limit), c.expected);
    }
}

// The clip done the plain way: the words joined, then the longest valid
// prefix within the limit cut from the joined text, trimmed, with "...".
std::string referenceClip(std::string_view text, long long limit)
{
    std::string joined;
    for (const std::string_view word : splitWords(text)) {
        if (!joined.empty()) {
            joined += ' ';
        }
        joined += word;
    }
    if (limit <= 0 || joined.size() <= static_cast<std::size_t>(limit)) {
        return joined;
    }
    std::size_t cut = 0;
    while (cut < joined.size()) {
        std::size_t next = cut;
        const char32_t cp = decodeUtf8(joined, next);
        if ((cp == kReplacementChar && next - cut == 1) || next > static_cast<std::size_t>(limit)) {
            break;
        }
        cut = next;
    }
    return std::string(referenceTrim(std::string_view(joined).substr(0, cut))) + "...";
}

TEST(TextClip, MatchesThePlainClipOnEdgeCases)
{
    const std::string cyrillic = repeat("я", 50);
    const std::string ascii = repeat("abcdefgh", 20);
    const struct {
        std::string input;
        std::vector<long long> limits;
    } cases[] = {
        {"", {-1, 0, 1, 5}},
        {" \t\n\xC2\xA0\xE3\x80\x80 ", {-1, 0, 1, 3}},
        {"\xC2\xA0word\xC2\xA0\xC2\xA0next\xE3\x80\x80", {0, 4, 5, 6, 9, 10}},
        {"\xE3\x80\x80\xE2\x82\xAC\xE3\x80\x80\xE2\x82\xAC", {1, 2, 3, 4, 6, 7, 8}},
        // A character ending one, two or three bytes past the limit.
        {"ab\xF0\x9F\x98\x80"
         "cd",
         {2, 3, 4, 5, 6, 7}},
        {"ab \xF0\x9F\x98\x80", {3, 4, 6, 7}},
        {"ab\xD0", {2, 3}},
        {cyrillic, {1, 2, 99, 100, 101}},
        // A broken letter where four letters would be read at once.
        {"яяя\xD0"
         "abcdefgh",
         {5, 6, 7, 8, 14, 15}},
        {"яяя\xD0яяяя", {6, 7, 8, 15, 16}},
        // One word longer than the limit, and exactly at it.
        {ascii, {1, 7, 8, 9, 159, 160, 161}},
        {ascii + " " + ascii, {160, 161, 162, 320, 321}},
        {"  " + ascii + "  ", {159, 160}},
        // Stray bytes before, at and after the cut, and after a space.
        {"abc \xFF def", {2, 3, 4, 5, 6, 8, 9}},
        {"\xFF", {1}},
        {"\xFF" + ascii, {1, 2, 160, 161}},
        {"ab \x80\x80 cd", {2, 3, 4, 5, 6}},
        {"ab\xE2\x82 cd", {2, 3, 5}},
        // Spaces that stand alone or in runs where eight bytes are read at once.
        {"abcdefg  hijklmn o", {8, 9, 10, 17}},
        {"abcdefgh ijklmnop qrstuvwx", {8, 9, 16, 17, 25}},
        {"abcdefg \nhijklmn \xC2\xA0 opq", {7, 8, 9, 15, 16}},
        {"abcdefghi\x01\x7Fjklmnopqrs", {9, 10, 11, 20}},
    };
    for (const auto& c : cases) {
        for (const long long limit : c.limits) {
            SCOPED_TRACE(::testing::PrintToString(c.input) + " at " + std::to_string(limit));
            EXPECT_EQ(clipText(c.input, limit), referenceClip(c.input, limit));
        }
    }
}

TEST(TextClip, MatchesThePlainClipOnMixedTexts)
{
    const long long limits[] = {-1, 0, 1, 2, 3, 4, 5, 7, 8, 9, 16, 33, 240};
    std::string reused; // clipTextInto's, holding the clip before at every call
    for (const std::string& text : mixedTexts(3000, 40)) {
        // Also just at, under and over the collapsed size, where the cut is decided.
        const auto collapsed = static_cast<long long>(clipText(text, 0).size());
        std::vector<long long> all(std::begin(limits), std::end(limits));
        all.insert(all.end(), {collapsed - 1, collapsed, collapsed + 1});
        for (const long long limit : all) {
            const std::string expected = referenceClip(text, limit);
            ASSERT_EQ(clipText(text, limit), expected) << ::testing::PrintToString(text) << " at " << limit;
            clipTextInto(reused, text, limit);
            ASSERT_EQ(reused, expected) << ::testing::PrintToString(text) << " at " << limit;
        }
    }
}

TEST(TextClip, MatchesThePlainClipOnWholePages)
{
    // Bodies of markup and prose long past the snippet limit, cut where a page's is.
    for (const std::string& piece : mixedTexts(20, 400)) {
        std::string page;
        while (page.size() < 30000) {
            page += "<div class=\"entry\">\n    <p>" + piece + "</p>\n</div>\n";
        }
        for (const long long limit : {0LL, 240LL, 8000LL}) {
            ASSERT_EQ(clipText(page, limit), referenceClip(page, limit)) << ::testing::PrintToString(piece);
        }
    }
}

TEST(TextHash, Sha256Hex)
{
    EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Hashes bytes as given: white space and a NUL are part of the input.
    EXPECT_EQ(sha256Hex(std::string_view("a\0b", 3)).size(), 64u);
    EXPECT_NE(sha256Hex(std::string_view("a\0b", 3)), sha256Hex("a"));
    EXPECT_NE(sha256Hex(" abc"), sha256Hex("abc"));
}

TEST(TextHash, StreamInPiecesEqualsWholeDigest)
{
    std::string text;
    for (int i = 0; i < 5000; ++i) {
        text += static_cast<char>(i * 7 % 256);
    }
    for (std::size_t piece : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{4096}, text.size()}) {
        SHA256Stream stream;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            stream.update(std::string_view(text).substr(at, piece));
        }
        EXPECT_EQ(stream.finishHex(), sha256Hex(text)) << piece;
    }
    SHA256Stream empty;
    EXPECT_EQ(empty.finishHex(), sha256Hex(""));
}

TEST(TextNumber, FixedDecimalMatchesCLocalePrintf)
{
    const struct {
        double value;
        int decimals;
    } cases[] = {{75, 1},    {89.96, 1}, {89.94, 1}, {0.25, 1}, {0.35, 1},
                 {-0.05, 1}, {0, 1},     {1e20, 1},  {2.5, 0},  {3.5, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(fixedDecimal(c.value, c.decimals), printfText("%.*f", c.decimals, c.value));
    }
    EXPECT_EQ(fixedDecimal(75, 1), "75.0");
    EXPECT_EQ(fixedDecimal(89.96, 1), "90.0");
}

TEST(TextNumber, FixedDecimalKeepsThePointUnderACommaLocale)
{
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    const char* comma = nullptr;
    for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) != nullptr) {
            comma = name;
            break;
        }
    }
    // A minimal system has no such locale installed; one compiled into a folder
    // of the test's own serves as well, through glibc's LOCPATH.
    test::SandboxDir folder;
    std::optional<test::ScopedEnv> locPath;
    if (comma == nullptr) {
        const test::ProgramRun compiled =
            test::runProgram({"/usr/bin/localedef", "-i", "ru_RU", "-f", "UTF-8", (folder / "ru_RU.UTF-8").string()},
                             {}, folder.path(), std::chrono::seconds(60));
        locPath.emplace("LOCPATH", folder.path().string());
        if (compiled.status == 0 && std::setlocale(LC_NUMERIC, "ru_RU.UTF-8") != nullptr) {
            comma = "ru_RU.UTF-8 (compiled)";
        }
    }
    if (comma == nullptr) {
        GTEST_SKIP() << "no locale with a decimal comma is installed, and localedef could not make one";
    }
    const std::string printed = printfText("%.1f", 75.0);
    const std::string fixed = fixedDecimal(75, 1);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(printed, "75,0") << comma;
    EXPECT_EQ(fixed, "75.0");
}

TEST(TextHash, ShortSha256TrimsAndBlanksGiveEmpty)
{
    const struct {
        std::string input;
        std::string expected;
    } cases[] = {
        {"abc", "ba7816bf8f01cfea"},
        {"  abc  ", "ba7816bf8f01cfea"},
        {"\xC2\xA0\nabc\xE3\x80\x80\t", "ba7816bf8f01cfea"},
        {"a b", sha256Hex("a b").substr(0, 16)},
        {"", ""},
        {" \t\r\n", ""},
        {"\xE3\x80\x80\xC2\xA0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(shortSHA256(c.input), c.expected);
    }
    EXPECT_NE(shortSHA256("a b"), shortSHA256("ab"));
}

} // namespace
} // namespace orv
