/*
 * Checks line-ending handling, the content hash, the unified diff, the choice of writable paths
 * and the names of companion files. The diff is held against three independent references:
 * Python's difflib for exact output, GNU patch for whether a diff rebuilds the new text, and a
 * longest common subsequence table for its length. Where files or line lists are compared, texts
 * go through diffSide and then gain one more empty line, because the diff counts that line too.
 * Random cases come from generators with fixed seeds, and the external programs exchange files
 * with the tests through a sandbox folder.
 */
#include "assistant/text.h"

#include "assistant/detail/line_diff.h"
#include "assistant/paths.h"
#include "core/json.h"

#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace orv::assistant {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the bytes as given. The stream is a temporary, so it is closed when the
// statement ends and a program started afterwards reads the whole file.
void writeText(const fs::path& path, std::string_view text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The texts the diff compares, as it builds them: LF endings, a final LF.
std::string diffSide(std::string_view text)
{
    std::string normal = normalizeOstrikTextContent(text);
    // The empty text also becomes one line feed, so "" and "\n" are the same side.
    if (normal.empty() || normal.back() != '\n') {
        normal += '\n';
    }
    return normal;
}

// A final line feed ends the last line and starts no new one: "a\nb\n" gives a and b, "a\n\n"
// gives a and an empty line, and "" gives no lines. Callers that need the diff's extra empty line
// append it themselves.
std::vector<std::string> splitLines(std::string_view text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        lines.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos) {
            break;
        }
        start = end + 1;
    }
    return lines;
}

// ---------------------------------------------------------------------------
// Line endings and the hash

TEST(OstrikText, LineEndingsBecomeLineFeeds)
{
    // A CR LF pair counts as one ending and a lone CR as another, so "\r\r\n" becomes two line
    // feeds and not three. In "\n\r" the order is reversed, which makes two endings as well.
    const std::pair<std::string, std::string> cases[] = {
        {"a\r\nb\rc\n\r\n", "a\nb\nc\n\n"}, {"\r\r\n", "\n\n"}, {"\n\r", "\n\n"}, {"  keep  ", "  keep  "}, {"", ""},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(normalizeOstrikTextContent(in), out) << in;
    }
}

TEST(OstrikText, TheLineEndingStyleOfAFileAndItsWriteBack)
{
    // An empty style covers both plain LF and a text without any ending. A last line without an
    // ending does not spoil "crlf", but a lone CR makes the file "mixed" even when no other ending
    // occurs.
    const struct {
        std::string bytes;
        std::string style;
    } cases[] = {
        {"", ""},
        {"one line", ""},
        {"a\nb\n", ""},
        {"a\r\nb\r\n", "crlf"},
        {"a\r\nlast without end", "crlf"},
        {"a\r\nb\n", "mixed"},
        {"a\nb\r\n", "mixed"},
        {"a\rb\r", "mixed"},
        {"a\r\nb\rc\r\n", "mixed"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(lineEndingStyle(c.bytes), c.style) << c.bytes;
        // A file in its own style comes back byte for byte when it has one; a
        // mixed file comes back with LF.
        const std::string lf = normalizeOstrikTextContent(c.bytes);
        EXPECT_EQ(withLineEndings(lf, c.style), c.style == "mixed" ? lf : c.bytes) << c.bytes;
    }
}

TEST(OstrikText, HashIgnoresLineEndings)
{
    // This and the "abc" value below are the well-known SHA-256 digests of those inputs, so they
    // pin the algorithm and the lower-case hex form, not just that two hashes agree.
    EXPECT_EQ(ostrikContentHash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(ostrikContentHash("a\r\nb\r\n"), ostrikContentHash("a\nb\n"));
    EXPECT_EQ(ostrikContentHash("a\rb"), ostrikContentHash("a\nb"));
    // The final line feed counts for the hash, although the diff treats the same two texts as
    // equal.
    EXPECT_NE(ostrikContentHash("a\nb"), ostrikContentHash("a\nb\n"));
    EXPECT_EQ(ostrikContentHash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// ---------------------------------------------------------------------------
// The unified diff

TEST(OstrikDiff, TwoLinesAgainstTwoLines)
{
    // The old side is x, y and the extra empty line, hence the count 3, yet the hunk shows two old
    // lines: the empty context line at its end falls to the final trim. The path loses its outer
    // slashes and its backslashes turn into forward slashes.
    EXPECT_EQ(buildOstrikUnifiedDiff("\\site\\index.php/", "x\ny\n", "x\nz"), "--- a/site/index.php\n"
                                                                              "+++ b/site/index.php\n"
                                                                              "@@ -1,3 +1,3 @@\n"
                                                                              " x\n"
                                                                              "-y\n"
                                                                              "+z");
}

TEST(OstrikDiff, EqualTextsGiveNothing)
{
    EXPECT_EQ(buildOstrikUnifiedDiff("a.txt", "", ""), "");
    // Two differences vanish here at once, the CR LF ending and the missing final line feed.
    EXPECT_EQ(buildOstrikUnifiedDiff("a.txt", "a\r\nb", "a\nb\n"), "");
    EXPECT_EQ(buildOstrikUnifiedDiff("a.txt", "", "\n"), "");
}

TEST(OstrikDiff, ChangeReplacesLinesWithDeletionsFirst)
{
    // Both sides of a change keep their order: every removed line, then every added one.
    EXPECT_EQ(buildOstrikUnifiedDiff("f", "a\nb\nc\n", "a\nB\nC\nD\n"),
              "--- a/f\n+++ b/f\n@@ -1,4 +1,5 @@\n a\n-b\n-c\n+B\n+C\n+D");
    // The empty text is one empty line, so a new text replaces it.
    EXPECT_EQ(buildOstrikUnifiedDiff("f", "", "a\nb"), "--- a/f\n+++ b/f\n@@ -1,2 +1,3 @@\n-\n+a\n+b");
    // The old side has three lines and the new side two empty ones. One empty line is shared and
    // trimmed from the end, the other remains as the bare "+".
    EXPECT_EQ(buildOstrikUnifiedDiff("f", "a\nb\n", ""), "--- a/f\n+++ b/f\n@@ -1,3 +1,2 @@\n-a\n-b\n+");
}

// One input for both implementations. The name labels a failed comparison and plays no part in the
// diff.
struct OracleCase {
    std::string name;
    std::string path;
    std::string oldText;
    std::string newText;
};

// The keys are a contract with the Python script below, which reads "path", "old" and "new" by
// name; renaming one here breaks the script. The table is static because a reference to it is
// returned.
const json::Fields<OracleCase>& jsonFields(json::Tag<OracleCase>)
{
    static const json::Fields<OracleCase> fields{
        json::field<&OracleCase::name>("name"),
        json::field<&OracleCase::path>("path"),
        json::field<&OracleCase::oldText>("old"),
        json::field<&OracleCase::newText>("new"),
    };
    return fields;
}

std::string numbered(int from, int to, const std::string& prefix = "line ")
{
    std::string text;
    for (int i = from; i <= to; ++i) {
        text += prefix + std::to_string(i) + "\n";
    }
    return text;
}

// Python's difflib builds the same sides (with the extra empty line) and writes
// unified_diff(n=3), trimmed: where the shortest edit script is the only one, the
// two diffs must be equal byte for byte.
constexpr const char* kDifflib = R"(
import difflib, json, sys
def side(text):
    text = text.replace('\r\n', '\n').replace('\r', '\n')
    if not text.endswith('\n'):
        text += '\n'
    return [line + '\n' for line in text.split('\n')[:-1]] + ['\n']
cases = json.load(open(sys.argv[1], encoding='utf-8'))
out = []
for case in cases:
    name = case['path'].replace('\\', '/').strip('/')
    lines = difflib.unified_diff(side(case['old']), side(case['new']), 'a/' + name, 'b/' + name, n=3)
    out.append(''.join(lines).strip())
json.dump(out, open(sys.argv[2], 'w', encoding='utf-8'))
)";

TEST(OstrikDiff, MatchesDifflibWhereTheScriptIsUnambiguous)
{
    const std::string twenty = numbered(1, 20);
    auto replaceLine = [](std::string text, int line, const std::string& with) {
        const std::string target = "line " + std::to_string(line) + "\n";
        text.replace(text.find(target), target.size(), with);
        return text;
    };
    const std::vector<OracleCase> cases = {
        {"one change", "wp-content/themes/site/functions.php", numbered(1, 10),
         replaceLine(numbered(1, 10), 5, "five\n")},
        {"changes six lines apart share a hunk", "a.txt", twenty,
         replaceLine(replaceLine(twenty, 3, "three\n"), 10, "ten\n")},
        {"changes seven lines apart get two hunks", "a.txt", twenty,
         replaceLine(replaceLine(twenty, 3, "three\n"), 11, "eleven\n")},
        {"insertion at the start", "a.txt", numbered(1, 8), "new first\n" + numbered(1, 8)},
        {"insertion at the end", "a.txt", numbered(1, 8), numbered(1, 8) + "new last\n"},
        {"line removed in the middle", "a.txt", numbered(1, 12), replaceLine(numbered(1, 12), 6, "")},
        {"block replaced by a shorter one", "a.txt", numbered(1, 15),
         replaceLine(replaceLine(replaceLine(numbered(1, 15), 7, "x\n"), 8, "y\n"), 9, "")},
        {"empty old side", "a.txt", "", "a\nb\n\n"},
        {"everything deleted", "a.txt", "a\nb\nc\n\n", ""},
        {"CR LF against LF with the last line changed", "\\win\\file.ini", "k=1\r\nk=2\r\nk=3\r\n", "k=1\nk=2\nk=4"},
        {"no final line feed on either side", "a.txt", "p\nq\nr", "p\nQ\nr"},
        {"escapes and non-ASCII text", "x.html", "<a href=\"&\">\nПривет\n", "<a href='&'>\nПривет\n"},
    };
    test::SandboxDir dir;
    std::string input;
    {
        json::Writer writer(input);
        json::writeValue(writer, cases);
    }
    writeText(dir / "cases.json", input);
    // With -c, Python puts the arguments after the script into sys.argv from index 1, so the input
    // file is argv[1] and the result file argv[2].
    test::Subprocess python({ORV_PYTHON, "-c", kDifflib, (dir / "cases.json").string(), (dir / "out.json").string()},
                            {"PATH=/usr/bin:/bin"}, dir / "stdout.txt", dir / "stderr.txt");
    ASSERT_TRUE(python.started());
    ASSERT_EQ(python.wait(std::chrono::seconds(60)), 0) << test::readFile(dir / "stderr.txt");
    std::vector<std::string> expected;
    ASSERT_TRUE(json::decodeStrict(test::readFile(dir / "out.json"), expected));
    // Has to stop the test on a mismatch, because the loop and the hunk checks below index into
    // expected.
    ASSERT_EQ(expected.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(buildOstrikUnifiedDiff(cases[i].path, cases[i].oldText, cases[i].newText), expected[i])
            << cases[i].name;
    }
    // The two grouping cases really differ in their hunk count.
    auto hunks = [](const std::string& diff) { return std::count(diff.begin(), diff.end(), '@') / 4; };
    // The indexes follow the order of the case list, so a case added before these two shifts them.
    // Dividing by 4 works because a hunk header holds four "@" and the texts hold none.
    EXPECT_EQ(hunks(expected[1]), 1);
    EXPECT_EQ(hunks(expected[2]), 2);
}

// What the final trim took from the diff, put back so that patch can read it:
// the last line feed, and the empty context line the last hunk's ranges count.
std::string forPatch(const std::string& diff)
{
    // The trim can only shorten the end of the diff, so the last hunk is the one to look at. The
    // diff must have a hunk; an empty diff fails the check that follows.
    const std::size_t header = diff.rfind("\n@@ -");
    EXPECT_NE(header, std::string::npos);
    // The offset 5 skips the line feed and "@@ -", landing on the first digit of the old start
    // line. A comma after that number introduces the count; a space means the count was left out
    // and is 1.
    const std::size_t comma = diff.find_first_of(", ", header + 5);
    std::size_t oldCount = 1;
    if (diff[comma] == ',') {
        // stoul stops at the space after the number, so the rest of the diff in the substring does
        // no harm.
        oldCount = std::stoul(diff.substr(comma + 1));
    }
    std::size_t seen = 0;
    const std::vector<std::string> body = splitLines(diff.substr(diff.find('\n', header + 1) + 1));
    for (const auto& line : body) {
        // Context and removed lines make up the old side. Added lines are skipped because the
        // count from the header is the old one.
        seen += (line.starts_with(" ") || line.starts_with("-")) ? 1 : 0;
    }
    // For the hunk "@@ -1,3 +1,3 @@" with " x", "-y" and "+z", two old lines are seen against a
    // count of 3, so an empty context line is added back. If the counts agree, just the line feed
    // was lost. At most one line is restored.
    return diff + (seen + 1 == oldCount ? "\n \n" : "\n");
}

// Applies each diff to its old side with one run of GNU patch (no fuzz): the
// diffs name their files "case<i>.txt", and their sections are joined into one
// patch. Returns the patched texts.
std::vector<std::string> applyWithPatch(const test::SandboxDir& dir,
                                        const std::vector<std::pair<std::string, std::string>>& oldAndDiff)
{
    std::string combined;
    for (std::size_t i = 0; i < oldAndDiff.size(); ++i) {
        // The second line feed writes the extra empty line into the file, so its line count
        // matches the hunk ranges. The index in the name must equal the one the caller put into
        // the diff, since patch finds the file through the diff's header.
        writeText(dir / ("case" + std::to_string(i) + ".txt"), diffSide(oldAndDiff[i].first) + "\n");
        combined += forPatch(oldAndDiff[i].second);
    }
    writeText(dir / "all.diff", combined);
    // -p1 strips the "a/" and "b/" prefixes, and --batch keeps patch from waiting for an answer.
    // Without fuzz, a wrong context line makes patch fail instead of being tolerated.
    test::Subprocess patch({ORV_PATCH, "--batch", "--silent", "--fuzz=0", "--no-backup-if-mismatch", "-p1", "-d",
                            dir.path().string(), "-i", (dir / "all.diff").string()},
                           {"PATH=/usr/bin:/bin"}, dir / "stdout.txt", dir / "stderr.txt");
    // These are EXPECT checks because a fatal assertion needs a function that returns void. After
    // a failure the files are still read and returned, and the caller's comparison shows what
    // differs.
    EXPECT_TRUE(patch.started());
    EXPECT_EQ(patch.wait(std::chrono::seconds(120)), 0)
        << test::readFile(dir / "stdout.txt") << test::readFile(dir / "stderr.txt");
    std::vector<std::string> results;
    for (std::size_t i = 0; i < oldAndDiff.size(); ++i) {
        results.push_back(test::readFile(dir / ("case" + std::to_string(i) + ".txt")));
    }
    return results;
}

// The fewest removed plus added lines, by the longest common subsequence.
std::size_t shortestEditLength(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    // lcs[i][j] is the length of the longest common subsequence of a from i on and b from j on.
    // The additional row and column stand for an exhausted side and stay 0. The table grows with
    // the product of both sizes, which suits the short random texts.
    std::vector<std::vector<std::size_t>> lcs(a.size() + 1, std::vector<std::size_t>(b.size() + 1, 0));
    // The test comes before the decrement, so the body sees size - 1 down to 0 and an empty side
    // is skipped without unsigned trouble.
    for (std::size_t i = a.size(); i-- > 0;) {
        for (std::size_t j = b.size(); j-- > 0;) {
            lcs[i][j] = a[i] == b[j] ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        }
    }
    // Each shared line saves one removal and one addition. For x, y against x, z one line is
    // shared, which leaves 2 + 2 - 2 = 2 edits.
    return a.size() + b.size() - 2 * lcs[0][0];
}

// The header lines begin with "---" and "+++" and would count as edits, hence the start at index
// 2. An empty diff gives 0.
std::size_t editLinesIn(const std::string& diff)
{
    std::size_t count = 0;
    const std::vector<std::string> lines = splitLines(diff);
    for (std::size_t i = 2; i < lines.size(); ++i) { // past the two header lines
        count += (lines[i].starts_with("-") || lines[i].starts_with("+")) ? 1 : 0;
    }
    return count;
}

// A random text of `lines` lines from a small alphabet, so that many lines repeat
// and the edit scripts are ambiguous.
std::vector<std::string> randomLines(std::mt19937& random, std::size_t lines, int alphabet)
{
    // Both bounds are inclusive, so alphabet must be at least 1; 4 gives "l0" to "l3".
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    std::vector<std::string> out;
    for (std::size_t i = 0; i < lines; ++i) {
        out.push_back("l" + std::to_string(pick(random)));
    }
    return out;
}

// Inserted lines start with "n" and replaced ones with "r", so neither can equal an original "l"
// line, though they may repeat among themselves. A later edit can hit an earlier one, so the true
// distance may be below the number of edits and has to be computed separately.
std::vector<std::string> randomlyEdited(std::mt19937& random, std::vector<std::string> lines, std::size_t edits,
                                        int alphabet)
{
    std::uniform_int_distribution<int> kind(0, 2);
    std::uniform_int_distribution<int> pick(0, alphabet - 1);
    for (std::size_t e = 0; e < edits; ++e) {
        const std::size_t at = std::uniform_int_distribution<std::size_t>(0, lines.size())(random);
        const int k = kind(random);
        // The position may be one past the last line, where only an insertion is valid. Forcing
        // one there keeps the erase and the replacement below within range.
        if (k == 0 || lines.empty() || at == lines.size()) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), "n" + std::to_string(pick(random)));
        }
        else if (k == 1) {
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
        }
        else {
            lines[at] = "r" + std::to_string(pick(random));
        }
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines, const char* end)
{
    std::string text;
    for (const auto& line : lines) {
        text += line + end;
    }
    return text;
}

TEST(OstrikDiff, RandomEditsPatchBackAndAreShortest)
{
    test::SandboxDir dir;
    // The fixed seed gives the same engine sequence on each run, so a failing round can be
    // repeated. Adding a draw changes the rounds after it.
    std::mt19937 random(20240611);
    std::vector<std::pair<std::string, std::string>> patches;
    std::vector<std::string> expected;
    for (int round = 0; round < 150; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::size_t size = std::uniform_int_distribution<std::size_t>(0, 30)(random);
        const std::vector<std::string> oldLines = randomLines(random, size, 4);
        const std::vector<std::string> newLines =
            randomlyEdited(random, oldLines, std::uniform_int_distribution<std::size_t>(1, 8)(random), 4);
        // Line endings vary; what is compared is the normalised text.
        const std::string oldText = joined(oldLines, round % 3 == 0 ? "\r\n" : "\n");
        std::string newText = joined(newLines, "\n");
        // Some new texts lose their final line feed, which must not show up as a change.
        if (round % 4 == 1 && !newText.empty()) {
            newText.pop_back();
        }
        const std::string diff =
            buildOstrikUnifiedDiff("case" + std::to_string(patches.size()) + ".txt", oldText, newText);
        // Edits can cancel out, for instance an insertion that is erased again. Such a round must
        // not reach forPatch, which needs a hunk.
        if (diffSide(oldText) == diffSide(newText)) {
            EXPECT_EQ(diff, "");
            continue;
        }
        std::vector<std::string> a = splitLines(diffSide(oldText));
        std::vector<std::string> b = splitLines(diffSide(newText));
        // splitLines gives nothing after the final line feed, while the diff counts an empty line
        // there. Adding it to both sides makes the two edit counts comparable.
        a.emplace_back();
        b.emplace_back();
        EXPECT_EQ(editLinesIn(diff), shortestEditLength(a, b));
        patches.emplace_back(oldText, diff);
        expected.push_back(diffSide(newText) + "\n");
    }

    // Larger texts, below the fallback bound and past it. Past it every line of
    // the middle differs (24,000 edits): one hunk replaces them all.
    const std::vector<std::string> base = randomLines(random, 4000, 50);
    // This pair is checked through patch alone, not for its length.
    const std::vector<std::string> edited = randomlyEdited(random, base, 900, 50);
    patches.emplace_back(joined(base, "\n"), buildOstrikUnifiedDiff("case" + std::to_string(patches.size()) + ".txt",
                                                                    joined(base, "\n"), joined(edited, "\n")));
    expected.push_back(joined(edited, "\n") + "\n");
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (int i = 0; i < 12000; ++i) {
        before.push_back("old " + std::to_string(i));
        after.push_back("new " + std::to_string(i));
    }
    // The shared last line shows that the fallback still keeps what both ends have in common. With
    // 12,000 differing lines, "same" and the extra empty line, each side has the 12,002 lines the
    // hunk header must state.
    before.push_back("same");
    after.push_back("same");
    const std::string name = "case" + std::to_string(patches.size()) + ".txt";
    const std::string whole = buildOstrikUnifiedDiff(name, joined(before, "\n"), joined(after, "\n"));
    EXPECT_TRUE(whole.starts_with("--- a/" + name + "\n+++ b/" + name + "\n@@ -1,12002 +1,12002 @@\n-old 0\n-old 1\n"))
        << whole.substr(0, 80);
    // The last removal directly before the first addition proves that the removals are not
    // interleaved with the additions.
    EXPECT_NE(whole.find("\n-old 11999\n+new 0\n"), std::string::npos);
    EXPECT_TRUE(whole.ends_with("\n+new 11999\n same")) << whole.substr(whole.size() - 40);
    patches.emplace_back(joined(before, "\n"), whole);
    expected.push_back(joined(after, "\n") + "\n");

    EXPECT_EQ(applyWithPatch(dir, patches), expected);
}

TEST(OstrikDiff, FallbackStartsJustPastTheBound)
{
    std::mt19937 random(99);
    for (int round = 0; round < 60; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::vector<std::string> a =
            randomLines(random, std::uniform_int_distribution<std::size_t>(1, 25)(random), 5);
        const std::vector<std::string> b = randomlyEdited(random, a, 6, 5);
        const std::size_t shortest = shortestEditLength(a, b);
        std::vector<std::uint32_t> ia;
        std::vector<std::uint32_t> ib;
        for (const auto& line : a) {
            // Gives equal lines equal numbers and different lines different ones: "l3" becomes 3,
            // "n3" becomes 103 and "r3" becomes 203. The digits stay below 5, so the three ranges
            // cannot meet.
            ia.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(1))) + (line[0] == 'l' ? 0 : 100) +
                         (line[0] == 'r' ? 100 : 0));
        }
        for (const auto& line : b) {
            ib.push_back(static_cast<std::uint32_t>(std::stoul(line.substr(1))) + (line[0] == 'l' ? 0 : 100) +
                         (line[0] == 'r' ? 100 : 0));
        }
        auto editCount = [](const std::vector<detail::LineChange>& changes) {
            std::size_t count = 0;
            for (const auto& c : changes) {
                // The ranges are half open, so end minus begin is the number of lines removed or
                // added.
                count += (c.oldEnd - c.oldBegin) + (c.newEnd - c.newBegin);
            }
            return count;
        };
        const std::vector<detail::LineChange> atBound = detail::diffLines(ia, ib, shortest);
        // A bound equal to the shortest length is still enough to find a shortest script; one
        // less, as tried below, is not.
        EXPECT_EQ(editCount(atBound), shortest);
        // Equal sequences have no smaller bound to try, and 0 - 1 would wrap around to a huge one.
        if (shortest > 0) {
            std::size_t prefix = 0;
            while (prefix < ia.size() && prefix < ib.size() && ia[prefix] == ib[prefix]) {
                ++prefix;
            }
            std::size_t suffix = 0;
            // The suffix may use only what the prefix left over, or repeated lines would be
            // counted twice. For 1, 1 against 1, 1, 1 the prefix takes 2 and the suffix 0, so the
            // expected change is an insertion at index 2.
            while (suffix < ia.size() - prefix && suffix < ib.size() - prefix &&
                   ia[ia.size() - 1 - suffix] == ib[ib.size() - 1 - suffix]) {
                ++suffix;
            }
            const std::vector<detail::LineChange> past = detail::diffLines(ia, ib, shortest - 1);
            // Past the bound the result is a single change over the whole middle, even where lines
            // inside it match.
            EXPECT_EQ(past,
                      (std::vector<detail::LineChange>{{prefix, ia.size() - suffix, prefix, ib.size() - suffix}}));
        }
    }
}

// ---------------------------------------------------------------------------
// Writable files and companion names

TEST(OstrikText, WritableTextPaths)
{
    // Letter case, outer spaces and outer slashes of either kind make no difference, and the last
    // path component decides: "dir.php/notes" is refused despite its folder. A path with nothing
    // left after trimming is refused too.
    const std::pair<const char*, bool> cases[] = {
        {".env", true},
        {".env.local", false},
        {"SITEMAP.XML", true},
        {"wp-config.php", true},
        {"Makefile", false},
        {"archive.tar.gz", false},
        {"logo.png", false},
        {"htdocs\\robots.txt\\", true},
        {"robots.txt", true},
        {"a/.htaccess", true},
        {" /var/www/index.HTML/ ", true},
        {"theme/x.phtml", true},
        {"config.yaml", true},
        {"web.config", true},
        {"dir.php/notes", false},
        {"", false},
        {" / ", false},
    };
    for (const auto& [path, writable] : cases) {
        EXPECT_EQ(ostrikWritableTextPath(path), writable) << path;
    }
}

TEST(OstrikText, SiblingNamesStayBesideTheFileAndNeverRepeat)
{
    // Taken before the names are made and cut to whole seconds, so the time inside a name cannot
    // be smaller.
    const long long now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    struct Case {
        const char* path;
        const char* tag;
        const char* pattern;
    };
    // The patterns fix the folder, the leading dot, the tag, the seconds and 16 hex digits. A
    // space or colon in the file name turns into an underscore, and a leading "./" or slash is
    // dropped.
    const Case cases[] = {
        {"wp-content/themes/site/functions.php", "backup",
         R"(wp-content/themes/site/\.wrenlet_backup_functions\.php_(\d+)_[0-9a-f]{16})"},
        {"my file:1.txt", "tmp", R"(\.wrenlet_tmp_my_file_1\.txt_(\d+)_[0-9a-f]{16})"},
        {"/htdocs/index.php/", "tmp", R"(htdocs/\.wrenlet_tmp_index\.php_(\d+)_[0-9a-f]{16})"},
        {"./index.php", "backup", R"(\.wrenlet_backup_index\.php_(\d+)_[0-9a-f]{16})"},
    };
    for (const Case& c : cases) {
        const std::string name = ostrikSiblingArtifactPath(c.path, c.tag);
        std::smatch match;
        // Must stop the test on a mismatch, because the captured seconds are converted next and
        // stoll throws on an empty match.
        ASSERT_TRUE(std::regex_match(name, match, std::regex(c.pattern))) << name;
        const long long seconds = std::stoll(match[1]);
        EXPECT_GE(seconds, now);
        EXPECT_LE(seconds, now + 5);
    }
    std::set<std::string> names;
    // The set merges equal names, so 50 entries mean no repeat. Names made within the same second
    // have only their hex part to tell them apart.
    for (int i = 0; i < 50; ++i) {
        names.insert(ostrikSiblingArtifactPath("wp-config.php", "backup"));
    }
    EXPECT_EQ(names.size(), 50u) << "names made in one second differ";
}

} // namespace
} // namespace orv::assistant
