/*
 * Runs one table of inputs through both xmlEsc and xmlText, whose results differ in two ways.
 * xmlEsc drops control characters that XML forbids and keeps outer white space, while xmlText puts
 * U+FFFD in their place and trims. A separate test covers appending to a string that already has
 * content.
 */
#include "core/xml_escape.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

struct EscapeCase {
    const char* what;
    std::string input;
    std::string esc;  // xmlEsc
    std::string text; // xmlText
};

// A surrogate gives three replacements, one for each invalid byte, but FFFE and FFFF are
// well-formed UTF-8 and give one per character. The NUL row passes its length, as a plain literal
// would end at the NUL, and splits its result so that the letter b is not read as another hex
// digit.
const EscapeCase kCases[] = {
    {"empty", "", "", ""},
    {"control between letters", "a\x01z", "az", "a\xEF\xBF\xBDz"},
    {"line feed", "a\nz", "a&#xA;z", "a&#xA;z"},
    {"tab and carriage return inside", "a\tb\rc", "a&#x9;b&#xD;c", "a&#x9;b&#xD;c"},
    {"ampersand and quoted word", "& \"word\"", "&amp; &#34;word&#34;", "&amp; &#34;word&#34;"},
    {"apostrophe and angle brackets", "'<b>'", "&#39;&lt;b&gt;&#39;", "&#39;&lt;b&gt;&#39;"},
    {"spaces around a URL", "  https://ex.com/?a=1&b=2  ", "  https://ex.com/?a=1&amp;b=2  ",
     "https://ex.com/?a=1&amp;b=2"},
    {"invalid byte", "\xFF", "\xEF\xBF\xBD", "\xEF\xBF\xBD"},
    {"one replacement per byte of a cut sequence", "a\xE2\x82z", "a\xEF\xBF\xBD\xEF\xBF\xBDz",
     "a\xEF\xBF\xBD\xEF\xBF\xBDz"},
    {"encoded surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
     "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"noncharacters FFFE and FFFF", "\xEF\xBF\xBE\xEF\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    {"replacement character and astral letter kept", "\xEF\xBF\xBD\xF0\x9F\x98\x80", "\xEF\xBF\xBD\xF0\x9F\x98\x80",
     "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    {"Cyrillic byte for byte", "Сводка аудита", "Сводка аудита", "Сводка аудита"},
    {"DEL and C1 controls are XML characters", "\x7F\xC2\x85x", "\x7F\xC2\x85x", "\x7F\xC2\x85x"},
    {"NUL dropped or replaced", std::string("a\0b", 3), "ab",
     "a\xEF\xBF\xBD"
     "b"},
    {"Unicode white space trimmed only by xmlText", "\xC2\xA0\n x \xE3\x80\x80", "\xC2\xA0&#xA; x \xE3\x80\x80", "x"},
    {"control at an end is not white space", "\x01 x", " x", "\xEF\xBF\xBD x"},
    {"no other references", "é ~ \\ ] = ;", "é ~ \\ ] = ;", "é ~ \\ ] = ;"},
};

TEST(XmlEscape, CaseTable)
{
    for (const auto& c : kCases) {
        EXPECT_EQ(xmlEsc(c.input), c.esc) << c.what;
        EXPECT_EQ(xmlText(c.input), c.text) << c.what;
    }
}

TEST(XmlEscape, AppendKeepsWhatIsThere)
{
    std::string out = "<t>";
    // The markup already in the string must not be escaped again; only the new piece is, and its
    // control character disappears as in xmlEsc.
    appendXmlEsc(out, "a&b\x02");
    EXPECT_EQ(out, "<t>a&amp;b");
}

} // namespace
} // namespace orv
