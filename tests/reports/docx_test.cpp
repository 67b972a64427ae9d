/*
 * Checks the DOCX writer by building whole packages in memory, reading them back as ZIP archives
 * and comparing their parts with golden files or with XML written out here. Most tests go through
 * build, which collects the writer's output, and then bodyOf or scoreCells, which cut out the
 * piece of word/document.xml under test. The hyperlink tests at the end call the run helpers
 * directly, without a package. Tests share only constants, so they can run in any order, but a
 * change to the shared fixture text changes the golden parts.
 */
#include "reports/docx.h"

#include "tests/reports/docx_fixture.h"
#include "tests/support/subprocess.h"
#include "tests/support/zip_reader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace orv {
namespace {

// The order counts as well as the names: tests compare this list with the archive's entries as
// they stand, and pictures are appended after it.
const std::vector<std::string> kPartNames{"[Content_Types].xml", "_rels/.rels", "word/document.xml", "word/styles.xml",
                                          "word/_rels/document.xml.rels"};

// A built archive twice over: the raw bytes, needed for checks on the ZIP headers, and the entries
// unpacked from them.
struct Package {
    std::string bytes;
    std::vector<test::ZipEntryRead> entries;

    // Returns a reference into entries, so it is valid only while the package lives and its
    // entries stay unchanged. An unknown name records a failure and gives an empty string, which
    // lets the calling test go on.
    const std::string& part(std::string_view name) const
    {
        for (const auto& entry : entries) {
            if (entry.name == name) {
                return entry.data;
            }
        }
        // Static because the function returns a reference, and a local string would be gone by the
        // time the caller reads it.
        static const std::string none;
        ADD_FAILURE() << "no entry " << name;
        return none;
    }
    std::vector<std::string> names() const
    {
        std::vector<std::string> out;
        for (const auto& entry : entries) {
            out.push_back(entry.name);
        }
        return out;
    }
};

// A writer error or an unreadable archive is recorded as a failure but does not stop the test; the
// caller then works with whatever entries were read.
Package build(std::string_view text)
{
    Package package;
    const Status status = generateDocxToWriter(
        [&](std::string_view bytes) {
            package.bytes.append(bytes);
            return ok();
        },
        text);
    EXPECT_TRUE(status) << status.error().message;
    std::string error;
    package.entries = test::readZipEntries(package.bytes, error);
    EXPECT_EQ(error, "");
    return package;
}

// The golden copy of a part; with ORV_UPDATE_GOLDEN set the part is written
// there instead, to be read by hand before it is committed.
void expectGolden(const std::string& file, const std::string& actual)
{
    const std::string path = std::string(ORV_TEST_DATA_DIR) + "/golden/docx/" + file;
    // The variable only has to exist; even an empty value counts. In that mode nothing is
    // compared, so the test passes whatever the part holds.
    if (std::getenv("ORV_UPDATE_GOLDEN") != nullptr) {
        std::ofstream(path, std::ios::binary) << actual;
        return;
    }
    const std::string golden = test::readFile(path);
    // An empty result counts as a missing file. The ASSERT leaves only this helper, so a test
    // still goes on to its other parts.
    ASSERT_FALSE(golden.empty()) << "missing golden file " << path;
    EXPECT_EQ(actual, golden) << file;
}

// Lengths are in twentieths of a point: 11906 by 16838 is 210 by 297 mm, and the left margin of
// 1701 is 30 mm. The string also closes the body and the document, so it can end an expected
// document as it is.
constexpr std::string_view kSectionProperties =
    R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1134" w:right="850" w:bottom="1134" )"
    R"(w:left="1701" w:header="284" w:footer="113"/></w:sectPr></w:body></w:document>)";

// Gives what lies between the opening body tag and the section properties, so that expected values
// need only the paragraphs. If either mark is missing, the document is shown as a failure and the
// result is empty.
std::string bodyOf(const Package& package)
{
    const std::string& document = package.part("word/document.xml");
    const auto start = document.find("<w:body>");
    const auto end = document.find("<w:sectPr>");
    if (start == std::string::npos || end == std::string::npos) {
        ADD_FAILURE() << document;
        return {};
    }
    // 8 is the length of "<w:body>": it moves the start past the tag and is taken off the length
    // as well.
    return document.substr(start + 8, end - start - 8);
}

constexpr std::string_view kEmpty = R"(<w:p><w:pPr><w:spacing w:after="0"/></w:pPr></w:p>)";

TEST(Docx, FixtureGivesTheGoldenPartsThenItsPicturesInOrder)
{
    const Package package = build(test::docxFixtureText());
    std::vector<std::string> expected = kPartNames;
    for (const char* media : {"word/media/image1.png", "word/media/image2.jpg", "word/media/image3.png"}) {
        expected.push_back(media);
    }
    // An ASSERT, since the lookups below would only repeat the failure for each missing entry.
    ASSERT_EQ(package.names(), expected);
    expectGolden("content_types.xml", package.part("[Content_Types].xml"));
    expectGolden("package_rels.xml", package.part("_rels/.rels"));
    expectGolden("document.xml", package.part("word/document.xml"));
    expectGolden("styles.xml", package.part("word/styles.xml"));
    expectGolden("document_rels.xml", package.part("word/_rels/document.xml.rels"));
    EXPECT_EQ(package.part("word/media/image1.png"), test::pngBytes());
    EXPECT_EQ(package.part("word/media/image2.jpg"), test::jpegBytes());
    // The fixture's second PNG has the same bytes as the first but gets a part of its own: equal
    // pictures are not merged.
    EXPECT_EQ(package.part("word/media/image3.png"), test::pngBytes());

    const auto raw = test::parseZipHeaders(package.bytes);
    ASSERT_TRUE(raw.valid);
    for (const auto& entry : raw.entries) {
        // Method 8 is Deflate, and it is expected for the pictures too, although their formats are
        // already compressed.
        EXPECT_EQ(entry.method, 8) << entry.name;
        // None of these lengths can be negative, so a sum of zero means that the entry has no
        // extra field and no comment.
        EXPECT_EQ(entry.localExtraLength + entry.centralExtraLength + entry.commentLength, 0) << entry.name;
    }
}

TEST(Docx, EmptyTextGivesOneEmptyParagraphAndOnlyTheStylesRelationship)
{
    const Package package = build("");
    EXPECT_EQ(package.names(), kPartNames);
    EXPECT_EQ(package.part("word/document.xml"),
              std::string(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                          R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main" )"
                          R"(xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships">)"
                          R"(<w:body>)") +
                  std::string(kEmpty) + std::string(kSectionProperties));
    // The styles take rId1 even when the text has no links, which is why hyperlink ids start at
    // rId2.
    EXPECT_EQ(package.part("word/_rels/document.xml.rels"),
              R"(<?xml version="1.0" encoding="UTF-8"?>)"
              R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
              R"(<Relationship Id="rId1" )"
              R"(Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" )"
              R"(Target="styles.xml"/></Relationships>)");
}

constexpr std::string_view kTitlePPr =
    R"(<w:pPr><w:jc w:val="left"/><w:spacing w:before="0" w:after="120"/><w:ind w:left="0" w:firstLine="0"/></w:pPr>)";
// The negative indent puts body text about 12.5 mm (709 twentieths of a point) to the left of the
// margin; the title stays on the margin and has 6 points of space below it.
constexpr std::string_view kBodyPPr =
    R"(<w:pPr><w:jc w:val="left"/><w:spacing w:before="0" w:after="0"/><w:ind w:left="-709" w:firstLine="0"/></w:pPr>)";

std::string paragraph(std::string_view pPr, std::string_view runs)
{
    return "<w:p>" + std::string(pPr) + std::string(runs) + "</w:p>";
}

TEST(Docx, LineRulesAtTheEdges)
{
    // Lines are split at each line feed, so a text ending in one has an empty last line. Only the
    // very first line can be the title: a marker or an empty line there uses up the place. In the
    // last case the bytes C2 A0 are a no-break space, which is trimmed like a blank.
    const struct {
        const char* what;
        const char* text;
        std::string body;
    } cases[] = {
        {"a line and a line feed: the title, then the empty last line", "Отчёт\n",
         paragraph(kTitlePPr, plainRun("Отчёт", RunStyle::Title)) + std::string(kEmpty)},
        {"a first line that is a marker leaves no title", "[[PAGE_BREAK]]\nОтчёт",
         paragraph(kBodyPPr, plainRun("Отчёт", RunStyle::Body))},
        {"a first empty line leaves no title", "\nОтчёт",
         std::string(kEmpty) + paragraph(kBodyPPr, plainRun("Отчёт", RunStyle::Body))},
        {"the title holds no hyperlink", "https://example.com/ отчёт",
         paragraph(kTitlePPr, plainRun("https://example.com/ отчёт", RunStyle::Title))},
        {"white space around a marker and a carriage return are trimmed", " \t[[SEO_SPLIT]]\r\n\xC2\xA0",
         std::string(kEmpty)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bodyOf(build(c.text)), c.body) << c.what;
    }
}

// Scores and their colours as the table cells show them, in order.
std::vector<std::string> scoreCells(const Package& package)
{
    const std::string body = bodyOf(package);
    // The size of 28 half-points next to bold and a colour is what picks out the score cells. The
    // pattern is static so that it is compiled once for all calls.
    static const std::regex cell(
        R"re(<w:b/><w:color w:val="([0-9A-F]{6})"/><w:sz w:val="28"/></w:rPr><w:t>(-?[0-9]+)</w:t>)re");
    std::vector<std::string> out;
    // The matches point into body, so it has to be a named variable that outlives the loop.
    for (auto it = std::sregex_iterator(body.begin(), body.end(), cell); it != std::sregex_iterator(); ++it) {
        // The groups are swapped: the XML has the colour first, while the expected values read
        // score, then colour, as in "95 22C55E".
        out.push_back((*it)[2].str() + " " + (*it)[1].str());
    }
    return out;
}

TEST(Docx, ScoresReadTheirLeadingDigitsAndTakeTheirColour)
{
    // From 90 up a score is green, from 50 to 89 amber and below that red, as 89, 90, 49 and 50
    // show. Reading stops at the first non-digit, so 72.6 gives 72 without rounding and "abc"
    // gives 0. Missing fields are 0, a fifth one is ignored, and a number too large ends at the
    // 64-bit maximum.
    const struct {
        const char* marker;
        std::vector<std::string> cells;
    } cases[] = {
        {"95|72|abc|30", {"95 22C55E", "72 F59E0B", "0 E53535", "30 E53535"}},
        {"88", {"88 F59E0B", "0 E53535", "0 E53535", "0 E53535"}},
        {"72.6|50|89|90", {"72 F59E0B", "50 F59E0B", "89 F59E0B", "90 22C55E"}},
        {" 49 |+91|-5|99999999999999999999|100", {"49 E53535", "91 22C55E", "-5 E53535", "9223372036854775807 22C55E"}},
        {"", {"0 E53535", "0 E53535", "0 E53535", "0 E53535"}},
    };
    for (const auto& c : cases) {
        // The line "x" takes the title's place, so the marker is tested as an ordinary later line.
        const Package package = build(std::string("x\n[[PAGESPEED_SCORES:") + c.marker + "]]");
        EXPECT_EQ(scoreCells(package), c.cells) << c.marker;
    }
}

TEST(Docx, PicturesThatDoNotDecodeAreDroppedWithoutTrace)
{
    const std::string png = test::base64Encode(test::pngBytes());
    const char* const broken[] = {
        "data:image/png;base64",       // no comma
        "Data:image/png;base64,",      // scheme case
        "data:text/plain;base64,QUJD", // not an image
        "data:image/png;base64,",      // nothing to decode
        "data:image/png;base64,QUJ",   // no padding
        "data:image/png;base64,QU=D",  // padding inside
    };
    for (const char* marker : broken) {
        // A good picture follows the broken one and must still be number 1, so a dropped picture
        // uses up no number. Its bytes are a PNG, yet the part is named .webp: the extension
        // follows the declared type. It also shows that ";base64" may be left out.
        const Package package =
            build(std::string("x\n[[IMAGE_DATA:") + marker + "]]\n[[IMAGE_DATA:data:image/webp," + png + "]]");
        std::vector<std::string> expected = kPartNames;
        expected.push_back("word/media/image1.webp");
        EXPECT_EQ(package.names(), expected) << marker;
        EXPECT_EQ(bodyOf(package).find("rImg2"), std::string::npos) << marker;
        EXPECT_NE(package.part("word/_rels/document.xml.rels").find(R"(Id="rImg1")"), std::string::npos) << marker;
    }
}

TEST(Docx, SinkErrorIsTheResult)
{
    int calls = 0;
    const Status status = generateDocxToWriter(
        [&](std::string_view) -> Status {
            ++calls;
            return makeError("disk full");
        },
        "Отчёт");
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().message, "disk full");
    // One call means that the writer stops at the first error and offers the sink no further
    // pieces.
    EXPECT_EQ(calls, 1);
}

TEST(DocxHyperlinks, UrlsLoseTrailingPunctuationAndKeepTheirFirstId)
{
    // One object serves all the cases, so ids carry over from row to row: the second row finds
    // rId2 again for the first row's address. Moving or adding a row changes the ids expected
    // after it.
    DocxHyperlinks links;
    const auto linkRun = [](std::string_view id, std::string_view url) {
        return R"(<w:hyperlink r:id=")" + std::string(id) +
               R"(" w:history="1"><w:r><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial"/><w:color w:val="0563C1"/>)"
               R"(<w:u w:val="single"/><w:sz w:val="18"/></w:rPr><w:t xml:space="preserve">)" +
               std::string(url) + "</w:t></w:r></w:hyperlink>";
    };
    const auto body = [](std::string_view text) { return plainRun(text, RunStyle::Body); };
    const struct {
        const char* text;
        std::string runs;
    } cases[] = {
        {"см. (https://a.ru/x).", body("см. (") + linkRun("rId2", "https://a.ru/x") + body(").")},
        {"https://a.ru/x и http://b.ru/?q=1&r=\"2\"",
         linkRun("rId2", "https://a.ru/x") + body(" и ") + linkRun("rId3", "http://b.ru/?q=1&amp;r=") + body("\"2\"")},
        {"<https://c.ru/п>'", body("<") + linkRun("rId4", "https://c.ru/п") + body(">'")},
        {"https://)", linkRun("rId5", "https://") + body(")")},
        {"HTTPS://A.RU ftp://a.ru https:/a.ru", body("HTTPS://A.RU ftp://a.ru https:/a.ru")},
        {"https://d.ru/a,b;c:!?]}", linkRun("rId6", "https://d.ru/a,b;c") + body(":!?]}")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(links.appendLinkedRuns(c.text, RunStyle::Body), c.runs) << c.text;
    }
    // Five different addresses were seen, with ids rId2 to rId6. The ASSERT guards the index
    // below.
    ASSERT_EQ(links.rels().size(), 5u);
    // The stored target has a plain "&"; the run text of the same address has it escaped for XML.
    EXPECT_EQ(links.rels()[1].target, "http://b.ru/?q=1&r=");
    EXPECT_EQ(links.hyperlinkRelID("https://a.ru/x"), "rId2");
    // An address not seen before gets the next free number.
    EXPECT_EQ(links.hyperlinkRelID("https://e.ru/"), "rId7");
}

TEST(DocxHyperlinks, TrailingPunctuationIsTheTenCharacters)
{
    std::string punct;
    // Code points are tried in rising order, so the expected string is sorted by code. A match
    // beyond ASCII would add a further character and fail the comparison too.
    for (char32_t c = 0; c < 0x3000; ++c) {
        if (isURLTrailingPunct(c)) {
            punct += static_cast<char>(c);
        }
    }
    EXPECT_EQ(punct, "!\"),.:;?]}");
    EXPECT_EQ(plainRun("", RunStyle::Heading), "");
}

} // namespace
} // namespace orv
