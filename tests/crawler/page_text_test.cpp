// The visible-text summary against the character-at-a-time reference it
// replaced (tests/crawler/visible_text_reference.h): counts, snippet and digest
// must be the same bytes for every input, valid or not, handed in whole or read
// from a page's tree.

#include "core/text.h"
#include "crawler/detail/html_tree.h"
#include "crawler/scrape.h"
#include "net/url.h"
#include "store/crawl_params.h"
#include "tests/crawler/visible_text_reference.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
namespace {

// The text with every byte outside printable ASCII as \xNN, for failure messages.
std::string escaped(std::string_view text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b < 0x7F && b != '\\') {
            out += c;
        }
        else {
            out += "\\x";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out.size() > 400 ? out.substr(0, 400) + "..." : out;
}

void expectSameAsReference(std::string_view text, std::size_t limit)
{
    const VisibleTextSummary fast = summarizeVisibleText(text, limit);
    const VisibleTextSummary slow = reference::summarizeVisibleText(text, limit);
    ASSERT_TRUE(reference::sameSummary(fast, slow))
        << "limit " << limit << ", " << text.size() << " bytes: " << escaped(text) << "\nwords " << fast.stats.words
        << "/" << slow.stats.words << " sentences " << fast.stats.sentences << "/" << slow.stats.sentences
        << " letters " << fast.stats.letters << "/" << slow.stats.letters << "\nhash " << fast.textHash << "/"
        << slow.textHash << "\nsnippet " << escaped(fast.snippet) << "\n    vs " << escaped(slow.snippet);
}

constexpr std::size_t kLimits[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 40, 8000};

// Pieces the texts are made of: every kind of white space the summary knows,
// characters that look like it but are not, letters whose lower case changes
// their length, the sentence ends, characters outside the basic plane and every
// kind of broken sequence.
const std::vector<std::string>& fragments()
{
    static const std::vector<std::string> all = {
        // ASCII
        "a", "Z", "Hello", "WORLD", "x1", "42", ".", "!", "?", ",", "-", "'", "\"", "@", std::string(1, '\0'), "\x1C",
        "\x1F", "\x7F",
        // white space
        " ", "  ", "\t", "\n", "\x0B", "\x0C", "\r", "\r\n", "\xC2\x85", "\xC2\xA0", "\xE1\x9A\x80", "\xE2\x80\x80",
        "\xE2\x80\x83", "\xE2\x80\x89", "\xE2\x80\x8A", "\xE2\x80\xA8", "\xE2\x80\xA9", "\xE2\x80\xAF", "\xE2\x81\x9F",
        "\xE3\x80\x80",
        // not white space
        "\xE2\x80\x8B", "\xEF\xBB\xBF", "\xE1\xA0\x8E", "\xE2\x80\x8C", "\xC2\xAD",
        // Cyrillic, basic block and beyond
        "Привет", "мир", "ЁЖ", "ёж", "Ѐ", "Џ", "ѐ", "џ", "Ѡ", "ѡ", "Ѿ", "ѿ", "Ґ", "ґ", "Ӂ", "Ԁ",
        // other scripts and case mappings that change length
        "Straße", "ÀÉÎ", "ΑΒΓ", "Σσς", "İ", "ı", "Ⱥ", "Ⱦ", "ẞ", "K", "Ω", "Å", "Ⅻ", "Ⓐ", "Ａ", "ǅ", "Ⴀ", "Ꭰ", "你好",
        "日本語", "\xEF\xBF\xBD",
        // sentence ends outside ASCII
        "\xE3\x80\x82", "\xD8\x9F", "\xEF\xBC\x8E",
        // outside the basic plane
        "\xF0\x9F\x98\x80", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8", "\xF0\x9D\x94\xB8", "\xF0\x9E\xA4\x80",
        "\xF4\x8F\xBF\xBF",
        // broken sequences
        "\x80", "\xBF", "\xC0", "\xC0\x80", "\xC1\xBF", "\xC2", "\xD0", "\xD1", "\xDF", "\xE0\x80\xAF", "\xE0\x9F\xBF",
        "\xE2\x82", "\xE2", "\xED\xA0\x80", "\xED\xBF\xBF", "\xF0\x80\x80\x80", "\xF0\x9F\x98", "\xF4\x90\x80\x80",
        "\xF5\x80\x80\x80", "\xF8", "\xFE", "\xFF"};
    return all;
}

std::string randomText(std::mt19937& rng, std::size_t pieces)
{
    const auto& all = fragments();
    std::uniform_int_distribution<std::size_t> pick(0, all.size() - 1);
    std::string text;
    for (std::size_t i = 0; i < pieces; ++i) {
        text += all[pick(rng)];
    }
    return text;
}

// Prose as most pages hold it, words of ASCII and Cyrillic letters (the whole
// two-byte block U+0400-U+047F) with single spaces, now and then broken by any
// other fragment: the texts the summary reads sixteen bytes at a time.
std::string randomProse(std::mt19937& rng, std::size_t words)
{
    static const std::vector<std::string> letters = [] {
        std::vector<std::string> all;
        for (char32_t cp = 0x0400; cp < 0x0480; ++cp) {
            std::string letter;
            appendUtf8(letter, cp);
            all.push_back(letter);
        }
        for (const char* ascii :
             {"a", "Z", "q", "M", "0", "9", ".", "!", "?", ",", "-", "@", "[", "`", "{", "~", "\x7F"}) {
            all.emplace_back(ascii);
        }
        return all;
    }();
    std::uniform_int_distribution<std::size_t> pickLetter(0, letters.size() - 1);
    std::uniform_int_distribution<std::size_t> wordLength(1, 12);
    std::uniform_int_distribution<int> odds(0, 99);
    std::string text;
    for (std::size_t w = 0; w < words; ++w) {
        if (w > 0) {
            text += ' ';
        }
        for (std::size_t n = wordLength(rng); n > 0; --n) {
            text += letters[pickLetter(rng)];
        }
        if (odds(rng) < 8) {
            text += randomText(rng, 1);
        }
    }
    return text;
}

TEST(PageText, SummaryMatchesTheReferenceOnTrickyTexts)
{
    std::vector<std::string> texts = {
        "",
        " ",
        " \t\n\x0B\x0C\r\xC2\x85\xC2\xA0\xE1\x9A\x80\xE2\x80\x80\xE2\x80\x8A\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF"
        "\xE2\x81\x9F\xE3\x80\x80",
        "  Hello,   WORLD.\nSecond LINE!  ",
        "Съешь же ЕЩЁ этих мягких ФРАНЦУЗСКИХ булок. Ё ё Ѐ Ђ Џ ѐ ђ џ",
        "Ѡѡ Ѣ Ґґ Ӂ Ѿѿ",
        "Straße ÀÉÎ ΑΒΓ Привет WORLD 你好。 Что？ ¿Qué? ما؟",
        "İstanbul ȺȾ ẞ KΩÅ Ⅻ Ⓐ Ａ ǅ Ⴀ Ꭰ",
        "\xF0\x9F\x98\x80 \xF0\x90\x90\x80\xF0\x90\x90\xA8 𝔸",
        "\xE3\x80\x80\xC2\xA0\xE2\x80\x89"
        "Ab Cd\xE2\x81\x9F\xC2\x85\xE1\x9A\x80",
        std::string("a\0b \0 c", 7),
        "a\x1C"
        "b\x1F"
        "c\xE2\x80\x8B"
        "d\xEF\xBB\xBF"
        "e",
        "A\xFF"
        "b \xD0 \xD0\x9F\xD0 \xE2\x82 \xC3",
        "Я\xE2\x80\xC2\xA0x \xE2\x80\t\t\x80",
        "\xE2\xC2\xA0z \xD0\xE3\x80\x80y \xD1\xC2\x85w",
        "\x80\xBF \xBFz \xC0\x80 \xC1\xBF",
        "\xED\xA0\x80 \xED\xBF\xBF \xC0\xAF \xE0\x80\xAF \xE0\x9F\xBF \xF0\x80\x80\x80 \xF4\x90\x80\x80 \xF5\x80",
        "ab\xE2\x82",
        "ab\xF0\x9F\x98",
        "ab\xD0",
        "abc def \xFF ghi",
        "ab\xFF"
        "cdef ghij",
        "ab пр ивет",
        "\xEF\xBF\xBD \xEF\xBF\xBDx",
    };
    // Around the snippet's limit and its head: a word, a two-byte letter, an
    // invalid byte or a space at each offset near 8,000 bytes.
    for (std::size_t before : {7990, 7995, 7997, 7998, 7999, 8000, 8001, 8002, 8006, 8007, 8008, 8009, 8012}) {
        const std::string run(before, 'a');
        texts.push_back(run + " bc de");
        texts.push_back(run + "я" + std::string(20, 'b'));
        texts.push_back(run + "\xFF" + std::string(20, 'b'));
        texts.push_back(run + "\xE2\x82 x");
        texts.push_back(std::string(before / 2, 'a') + " " + std::string(before - before / 2, 'b') + "\xC2\xA0z");
        texts.push_back(std::string(before / 2 * 2, ' ') + "Ёж");
    }
    // Across the digest buffer: texts that lower to more bytes than they hold
    // (stray bytes become three), long words and long runs of white space.
    texts.push_back(std::string(70000, '\xFF'));
    texts.push_back(std::string(30000, '\xFF') + " " + std::string(30000, '\x80'));
    std::string cyrillic;
    for (int i = 0; i < 40000; ++i) {
        cyrillic += (i % 7 == 6) ? "Ⱥ" : "Ж";
    }
    texts.push_back(cyrillic);
    texts.push_back(std::string(100000, ' ') + "x" + std::string(50000, '\t'));
    std::string nbsp;
    for (int i = 0; i < 30000; ++i) {
        nbsp += "\xC2\xA0"
                "a";
    }
    texts.push_back(nbsp);

    for (const std::string& text : texts) {
        for (std::size_t limit : kLimits) {
            expectSameAsReference(text, limit);
        }
    }
    // The reference pinned to the helpers it stands for, so both cannot drift together.
    EXPECT_EQ(reference::summarizeVisibleText(" Один\xC2\xA0 ДВА ", 10).textHash, sha256Hex("один два").substr(0, 16));
}

TEST(PageText, SummaryMatchesTheReferenceOnRandomTexts)
{
    std::mt19937 rng(20240617);
    std::uniform_int_distribution<std::size_t> smallLength(0, 40);
    std::uniform_int_distribution<std::size_t> anyLimit(1, 300);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = randomText(rng, smallLength(rng));
        expectSameAsReference(text, anyLimit(rng));
        expectSameAsReference(text, 1 + static_cast<std::size_t>(i) % 9);
        if (HasFatalFailure()) {
            return;
        }
    }
    std::uniform_int_distribution<std::size_t> proseWords(0, 30);
    for (int i = 0; i < 3000; ++i) {
        const std::string text = randomProse(rng, proseWords(rng));
        expectSameAsReference(text, anyLimit(rng));
        if (HasFatalFailure()) {
            return;
        }
    }
    // Long texts cross the snippet's limit, the digest buffer and its chunks at
    // every kind of character.
    std::uniform_int_distribution<std::size_t> largeLength(2000, 40000);
    for (int i = 0; i < 24; ++i) {
        const std::string text =
            i % 2 == 0 ? randomText(rng, largeLength(rng)) : randomProse(rng, largeLength(rng) / 4);
        expectSameAsReference(text, 8000);
        expectSameAsReference(text, anyLimit(rng));
        if (HasFatalFailure()) {
            return;
        }
    }
}

// Markup the random pages are made of, between the random texts: elements whose
// text is read or skipped, entities, comments and what the parser repairs.
const std::vector<std::string>& markup()
{
    static const std::vector<std::string> all = {"<p>",
                                                 "</p>",
                                                 "<b>",
                                                 "</b>",
                                                 "<i>",
                                                 "</i>",
                                                 "<br>",
                                                 "<div>",
                                                 "</div>",
                                                 "<span>",
                                                 "</span>",
                                                 "<h1>",
                                                 "</h1>",
                                                 "<a href=\"/x\">",
                                                 "</a>",
                                                 "<ul><li>",
                                                 "</li></ul>",
                                                 "<table><tr><td>",
                                                 "</td></tr></table>",
                                                 "<script>var A = 'Б';</script>",
                                                 "<style>P { color: red }</style>",
                                                 "<svg><text>S</text></svg>",
                                                 "<template>T<b>U</b></template>",
                                                 "<noscript>N<img src=x></noscript>",
                                                 "<textarea>Ta</textarea>",
                                                 "<title>Т</title>",
                                                 "<!-- c -->",
                                                 "<![CDATA[x y]]>",
                                                 "&nbsp;",
                                                 "&amp;",
                                                 "&#x3000;",
                                                 "&#8239;",
                                                 "&#0;",
                                                 "&ldquo;",
                                                 "<pre>\n  a\n</pre>",
                                                 "</body>",
                                                 "<body>",
                                                 "</html>",
                                                 "<math><mi>x</mi></math>"};
    return all;
}

// The walk reads the body's visible text in its own pass over the tree: what it
// gathers and summarizes must be, byte for byte, what reading the body apart
// gives.
void expectWalkReadsTheBodyAsApart(std::string_view html)
{
    auto document = parseHTML(html);
    ASSERT_TRUE(document.has_value());
    const ParsedURL page = *parseURL("https://example.com/a/");
    PageResult row;
    RobotsFlags flags;
    CrawlOptions options;
    PageWalk walk(row, flags, page, "https://example.com", options);
    walk.keepVisibleText = true;
    walkHTML(document->document(), walk);
    const GumboNode* body = reference::walkedBody(document->document());
    std::string apart;
    const VisibleTextSummary expected =
        body != nullptr ? detail::summarizeVisibleNodes(body, kTextSnippetLimit, &apart) : VisibleTextSummary{};
    ASSERT_EQ(walk.visibleText, apart);
    ASSERT_TRUE(reference::sameSummary(walk.visibleSummary, expected))
        << walk.visibleSummary.stats.words << "/" << expected.stats.words << " " << walk.visibleSummary.textHash << "/"
        << expected.textHash;
}

TEST(PageText, TreeSummaryMatchesTheReferenceOnRandomPages)
{
    std::mt19937 rng(7);
    std::uniform_int_distribution<std::size_t> parts(0, 60);
    std::uniform_int_distribution<std::size_t> textLength(0, 6);
    std::uniform_int_distribution<std::size_t> pickMarkup(0, markup().size() - 1);
    const ParsedURL page = *parseURL("https://example.com/a/");
    for (int i = 0; i < 600; ++i) {
        std::string html = i % 3 == 0 ? "" : "<!DOCTYPE html><html><head><title>x</title></head><body>";
        const std::size_t count = i < 590 ? parts(rng) : 4000; // a few pages past the snippet's limit
        for (std::size_t k = 0; k < count; ++k) {
            html += markup()[pickMarkup(rng)];
            html += randomText(rng, textLength(rng));
        }
        SCOPED_TRACE(escaped(html));
        expectWalkReadsTheBodyAsApart(html);
        auto document = parseHTML(html);
        ASSERT_TRUE(document.has_value());
        const GumboNode* body = reference::walkedBody(document->document());
        const std::string text = body != nullptr ? reference::visibleText(body) : std::string();
        for (std::size_t limit : {std::size_t{3}, std::size_t{8000}}) {
            if (body != nullptr) {
                std::string gathered = "kept ";
                const VisibleTextSummary fast = detail::summarizeVisibleNodes(body, limit, &gathered);
                ASSERT_TRUE(reference::sameSummary(fast, reference::summarizeVisibleText(text, limit)));
                ASSERT_EQ(gathered, "kept " + text);
                ASSERT_EQ(visibleText(body), text);
            }
        }
        // The row as the extraction fills it, with and without a custom search
        // (which keeps the gathered text for its patterns).
        const VisibleTextSummary expected = reference::summarizeVisibleText(text, kTextSnippetLimit);
        for (const char* search : {"", "[a-z]+ [a-z]+"}) {
            CrawlOptions options;
            options.CustomSearch = search;
            PageResult row;
            RobotsFlags flags;
            (void)extractPage(*document, html, page, "https://example.com", options, row, flags);
            ASSERT_EQ(row.WordCount, static_cast<std::int64_t>(expected.stats.words));
            ASSERT_EQ(row.TextSnippet, expected.snippet);
            ASSERT_EQ(row.TextHash, expected.textHash);
            ASSERT_EQ(row.Readability, readabilityScore(expected.stats));
        }
    }
}

// The fixture pages and pages shaped like a crawled site's: words and
// anchors in paragraphs, sections with images, and the markup whose text the
// visible text skips (scripts, styles, svg, templates, noscript) in the body.
TEST(PageText, WalkReadsTheBodyOfFixtureAndGeneratedPagesAsApart)
{
    for (const char* name : {"all_tags.html", "broken.html", "cp1251.html", "typical.html"}) {
        SCOPED_TRACE(name);
        std::ifstream in(std::string(ORV_TEST_DATA_DIR) + "/fixtures/scrape/" + name, std::ios::binary);
        const std::string html{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        ASSERT_FALSE(html.empty());
        expectWalkReadsTheBodyAsApart(html);
    }
    static const char* const kWords[] = {"аудит", "сайт",     "страница", "ссылка", "Заголовок", "robots",
                                         "ТЕКСТ", "sitemap.", "title!",   "мета?",  "footer"};
    static const char* const kHidden[] = {
        "<script>var a = 'скрипт';</script>",       "<style>p { x: 1 }</style>",
        "<svg><text>рисунок</text></svg>",          "<template><p>шаблон</p></template>",
        "<noscript><p>без скриптов</p></noscript>", "<!-- комментарий -->"};
    std::mt19937 rng(42);
    std::uniform_int_distribution<std::size_t> pickWord(0, std::size(kWords) - 1);
    std::uniform_int_distribution<std::size_t> pickHidden(0, std::size(kHidden) - 1);
    std::uniform_int_distribution<int> links(30, 80);
    for (int n = 0; n < 20; ++n) {
        std::string html = "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Страница " +
                           std::to_string(n) + "</title></head><body><h1>Страница " + std::to_string(n) + "</h1>";
        const auto words = [&](int count) {
            std::string text;
            for (int i = 0; i < count; ++i) {
                text += (i > 0 ? " " : "");
                text += kWords[pickWord(rng)];
            }
            return text;
        };
        for (int k = links(rng); k > 0; --k) {
            html += "<p>" + words(6) + " <a href=\"/p" + std::to_string(k) + ".html\">ссылка " + std::to_string(k) +
                    "</a>" + kHidden[pickHidden(rng)] + "</p>";
        }
        while (html.size() < 30000) {
            html += "<h2>Раздел</h2><p>" + words(60) + "</p><img src=\"/img.png\" alt=\"\">\n";
        }
        html += "</body></html>";
        expectWalkReadsTheBodyAsApart(html);
    }
}

} // namespace
} // namespace orv
