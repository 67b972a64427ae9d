/*
 * Exercises the handlers for the pages, font and icon by calling them as plain functions, with no
 * network in between. get builds a request from a path and a method, and the tests compare the
 * reply with the bytes that the web asset functions return. Assets are found by the last path
 * element and may be cached for a year, while pages ignore path and method and carry no cache
 * header. base64 gives the tests their own encoding of the icon to hold against the favicon inside
 * the page.
 */
#include "app/ui.h"

#include "web/assets.h"

#include <gtest/gtest.h>

#include <string>

namespace orv {
namespace {

// Fills in the method and path alone, so a handler tested this way must not need anything else
// from the request.
HttpReply get(void (*handler)(const HttpRequest&, HttpReply&), std::string path, std::string method = "GET")
{
    HttpRequest request;
    request.method = std::move(method);
    request.path = std::move(path);
    HttpReply reply;
    handler(request, reply);
    return reply;
}

// Bytes enter bits from the right and leave six bits at a time from the left. For the single byte
// 0x4D the loop emits 010011 (19, T) and keeps the two bits 01; these are shifted to 010000 (16,
// Q), and two padding signs complete the group: TQ==.
std::string base64(std::string_view bytes)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned bits = 0;
    int count = 0;
    for (const char c : bytes) {
        // The cast stops a byte above 0x7F from being sign-extended over the bits already held.
        // Used bits shift out at the top, which does no harm, as at most the low 12 are still
        // needed.
        bits = bits << 8 | static_cast<unsigned char>(c);
        count += 8;
        while (count >= 6) {
            count -= 6;
            out += kAlphabet[bits >> count & 63];
        }
    }
    if (count > 0) {
        out += kAlphabet[bits << (6 - count) & 63];
    }
    while (out.size() % 4 != 0) {
        out += '=';
    }
    return out;
}

// A failed ASSERT returns from this helper alone: it prevents the dereference of a missing header,
// and the calling test goes on.
void expectNotFound(const HttpReply& reply, const std::string& path)
{
    EXPECT_EQ(reply.status, 404) << path;
    EXPECT_EQ(reply.body, "404 page not found\n") << path;
    ASSERT_NE(reply.header("Content-Type"), nullptr) << path;
    EXPECT_EQ(*reply.header("Content-Type"), "text/plain; charset=utf-8") << path;
    ASSERT_NE(reply.header("X-Content-Type-Options"), nullptr) << path;
    EXPECT_EQ(*reply.header("X-Content-Type-Options"), "nosniff") << path;
    // A later version that adds the file must be fetched afresh.
    EXPECT_EQ(reply.header("Cache-Control"), nullptr) << path;
}

// Trailing slashes are dropped before the last element is taken. A path of slashes alone gives "/"
// and an empty path gives ".", so the result is not empty in either case.
TEST(LastPathElement, TrailingSlashesAndEdgeForms)
{
    const std::pair<const char*, const char*> cases[] = {
        {"", "."},
        {"/", "/"},
        {"///", "/"},
        {"/assets/icons/", "icons"},
        {"/assets/fonts/a.ttf//", "a.ttf"},
        {"/assets/fonts/x/y/a.ttf", "a.ttf"},
        {"name", "name"},
    };
    for (const auto& [path, element] : cases) {
        EXPECT_EQ(lastPathElement(path), element) << '"' << path << '"';
    }
}

// Folders in front of the name do not matter, but its letter case does. Each handler knows its own
// file only: the font handler refuses the icon's name, and the other way round.
TEST(AssetHandlers, ServeTheirFileByLastPathElementOnly)
{
    struct Case {
        void (*handler)(const HttpRequest&, HttpReply&);
        const char* path;
        bool served;
    };
    const Case cases[] = {
        {handleFontAsset, "/assets/fonts/SpaceGrotesk-VariableFont_wght.ttf", true},
        {handleFontAsset, "/assets/fonts/SpaceGrotesk-VariableFont_wght.ttf/", true},
        {handleFontAsset, "/assets/fonts/extra/dirs/SpaceGrotesk-VariableFont_wght.ttf", true},
        {handleFontAsset, "/assets/fonts/spacegrotesk-variablefont_wght.ttf", false},
        {handleFontAsset, "/assets/fonts/", false},
        {handleFontAsset, "/assets/fonts/wrenlet.svg", false},
        {handleIconAsset, "/assets/icons/wrenlet.svg", true},
        {handleIconAsset, "/assets/icons/wrenlet.svg//", true},
        {handleIconAsset, "/assets/icons/", false},
        {handleIconAsset, "/assets/icons/Wrenlet.svg", false},
        {handleIconAsset, "/assets/icons/SpaceGrotesk-VariableFont_wght.ttf", false},
    };
    for (const auto& c : cases) {
        // Sent as POST, so the replies also show that the asset handlers do not insist on GET.
        const HttpReply reply = get(c.handler, c.path, "POST");
        if (!c.served) {
            expectNotFound(reply, c.path);
            continue;
        }
        const bool font = c.handler == handleFontAsset;
        EXPECT_EQ(reply.status, 200) << c.path;
        ASSERT_NE(reply.header("Content-Type"), nullptr) << c.path;
        EXPECT_EQ(*reply.header("Content-Type"), font ? "font/ttf" : "image/svg+xml") << c.path;
        ASSERT_NE(reply.header("Cache-Control"), nullptr) << c.path;
        // 31536000 seconds are 365 days. Browsers may keep the reply that long without asking
        // again, so a changed asset needs a new path to reach them.
        EXPECT_EQ(*reply.header("Cache-Control"), "public, max-age=31536000, immutable") << c.path;
        EXPECT_EQ(reply.body, font ? web::fontFile() : web::iconFile()) << c.path;
    }
}

TEST(AssetHandlers, FontIsTheVariableTrueTypeFont)
{
#ifndef ORV_HAVE_FONT
    // Returns from the test, so the checks below run only in a build that has the font.
    GTEST_SKIP() << "built without the font package";
#endif
    const std::string_view font = web::fontFile();
    ASSERT_GT(font.size(), 12u);
    // The length has to be given: the bytes begin with a zero, and a string_view made from the
    // pointer alone would be empty.
    EXPECT_EQ(font.substr(0, 4), std::string_view("\x00\x01\x00\x00", 4)); // sfnt version 1.0
    // In a variable font, fvar describes the axes and gvar how the glyphs change along them.
    EXPECT_NE(font.find("fvar"), std::string_view::npos);
    EXPECT_NE(font.find("gvar"), std::string_view::npos);
}

TEST(AssetHandlers, IconIsAnSvgWithTheDeclaredForm)
{
    const std::string_view icon = web::iconFile();
    EXPECT_TRUE(icon.starts_with(R"(<?xml version="1.0" encoding="iso-8859-1"?>)"
                                 "\r\n"));
    EXPECT_NE(icon.find(R"(viewBox="0 0 512 512")"), std::string_view::npos);
    // Visits each line feed and looks at the byte before it. The test for at > 0 must come first,
    // since a line feed at byte 0 has no byte before it to read.
    for (std::size_t at = icon.find('\n'); at != std::string_view::npos; at = icon.find('\n', at + 1)) {
        ASSERT_GT(at, 0u);
        ASSERT_EQ(icon[at - 1], '\r') << "bare line feed at byte " << at;
    }
    EXPECT_TRUE(icon.ends_with("</svg>\r\n"));
}

TEST(PageHandlers, AnswerEveryPathAndMethodWithTheirDocument)
{
    for (const char* method : {"GET", "POST", "DELETE"}) {
        // "/report/x" is in the list too and still gets the main page: handleIndex does not choose
        // between documents by path.
        for (const char* path : {"/", "/index.html", "/x/y", "/report/x"}) {
            const HttpReply reply = get(handleIndex, path, method);
            EXPECT_EQ(reply.status, 200);
            EXPECT_EQ(reply.body, web::pageDocument()) << method << ' ' << path;
            ASSERT_NE(reply.header("Content-Type"), nullptr);
            EXPECT_EQ(*reply.header("Content-Type"), "text/html; charset=utf-8");
            EXPECT_EQ(reply.header("Cache-Control"), nullptr);
        }
        const HttpReply report = get(handleReport, "/report", method);
        EXPECT_EQ(report.status, 200);
        EXPECT_EQ(report.body, web::reportDocument());
        EXPECT_EQ(*report.header("Content-Type"), "text/html; charset=utf-8");
        EXPECT_EQ(report.header("Cache-Control"), nullptr);
    }
}

TEST(PageHandlers, DocumentsCarryTheirTitleFontAndFavicon)
{
    const std::string_view page = web::pageDocument();
    const std::string_view report = web::reportDocument();
    // The rule must appear unbroken in both documents, so even one changed blank fails the search.
    // Its address is the one handleFontAsset is tested with above.
    const std::string fontFace = "@font-face{font-family:'Space Grotesk';"
                                 "src:url('/assets/fonts/SpaceGrotesk-VariableFont_wght.ttf') format('truetype');"
                                 "font-weight:300 700;font-style:normal;font-display:swap}";
    EXPECT_NE(page.find(R"(<html lang="ru">)"), std::string_view::npos);
    EXPECT_NE(page.find("<title>Orvanta</title>"), std::string_view::npos);
    EXPECT_NE(page.find(fontFace), std::string_view::npos);
    EXPECT_NE(page.find("/assets/icons/wrenlet.svg"), std::string_view::npos);
    EXPECT_NE(report.find(R"(<html lang="ru">)"), std::string_view::npos);
    EXPECT_NE(report.find("<title>Orvanta Report</title>"), std::string_view::npos);
    EXPECT_NE(report.find(fontFace), std::string_view::npos);

    // The favicon is the served icon, byte for byte.
    const std::string favicon =
        R"(<link rel="icon" type="image/svg+xml" href="data:image/svg+xml;base64,)" + base64(web::iconFile()) + "\">";
    EXPECT_NE(page.find(favicon), std::string_view::npos);
    // Finding the favicon does not rule out a second, unfilled placeholder, so its absence is
    // checked separately.
    EXPECT_EQ(page.find("@WRENLET_ICON_BASE64@"), std::string_view::npos);
}

} // namespace
} // namespace orv
