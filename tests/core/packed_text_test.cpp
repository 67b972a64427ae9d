#include "core/json.h"
#include "core/packed_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

std::string repeatedHtml(std::size_t bytes)
{
    std::string html;
    for (int i = 0; html.size() < bytes; ++i) {
        html += "<p class=\"row\">Строка " + std::to_string(i) + " текста страницы</p>\n";
    }
    html.resize(bytes);
    return html;
}

// Every text reads back byte for byte: empty, short (kept as is), long and
// packable, long and unpackable, a UTF-8 sequence cut in the middle, NUL bytes.
TEST(PackedText, ReadsBackEveryTextAsStored)
{
    std::string noise;
    unsigned state = 12345;
    for (int i = 0; i < 9000; ++i) {
        state = state * 1103515245u + 12345u;
        noise += static_cast<char>(state >> 16);
    }
    const std::string cut = repeatedHtml(8000).substr(0, 7999);
    const std::vector<std::string> texts = {"",
                                            "x",
                                            std::string(255, 'a'),
                                            std::string(256, 'a'),
                                            repeatedHtml(8000),
                                            noise,
                                            cut,
                                            std::string("a\0b", 3) + std::string(600, '\0')};
    for (const std::string& text : texts) {
        const PackedText packed(text);
        EXPECT_EQ(packed.str(), text);
        EXPECT_EQ(packed.size(), text.size());
        EXPECT_EQ(packed.empty(), text.empty());
        EXPECT_TRUE(packed == text);
        const PackedText copy = packed;
        EXPECT_TRUE(copy == packed);
    }
    EXPECT_LT(PackedText(repeatedHtml(8000)).storedBytes(), 2000u);
    EXPECT_LT(PackedText(std::string(100000, 'z')).storedBytes(), 500u);
    EXPECT_EQ(PackedText(noise).storedBytes(), noise.size()); // kept as is when packing does not pay
    EXPECT_FALSE(PackedText(repeatedHtml(8000)) == PackedText(repeatedHtml(7999)));
    EXPECT_FALSE(PackedText(std::string(300, 'a')) == std::string(300, 'b'));
}

// The lengths and distances at the edges of the packed form: literal runs and
// matches that need extra length bytes (15, 15 + 255 and beyond), matches
// that overlap what they copy, repeats further back than a match can reach,
// and texts whose last bytes are too few to start a match.
TEST(PackedText, ReadsBackAtTheFormsEdges)
{
    std::string words;
    unsigned state = 7;
    const char* vocabulary[] = {"аудит ", "сайт ", "<a href=\"/p", "\">", "</a> ", "title ", "x", "\n"};
    for (int i = 0; words.size() < 200000; ++i) {
        state = state * 1103515245u + 12345u;
        words += vocabulary[(state >> 16) % 8];
        if (i % 7 == 0) {
            words += std::to_string(state % 10000);
        }
    }
    std::string distinct; // every 4-byte piece new: all literals
    for (unsigned i = 0; distinct.size() < 4000; ++i) {
        distinct += static_cast<char>(i & 0xff);
        distinct += static_cast<char>((i >> 8) & 0xff);
        distinct += static_cast<char>(i * 7 & 0xff);
    }
    std::string far = distinct.substr(0, 1000);
    for (unsigned i = 0; far.size() < 70000; ++i) {
        far += static_cast<char>(i * 2654435761u >> 24);
    }
    far += distinct.substr(0, 1000); // repeated only beyond the reach of a match
    std::vector<std::string> texts = {std::string(256, 'a'),
                                      std::string(256 + 15, 'b') + "xyz",
                                      "ab" + std::string(4 + 15, 'c') + "abcd",
                                      std::string(300, 'q') + std::string(15 + 255 + 255, 'r') + "tail",
                                      distinct,
                                      distinct + distinct,
                                      far,
                                      words,
                                      repeatedHtml(8000) + "abc"};
    for (std::size_t literals : {14u, 15u, 16u, 269u, 270u, 271u, 525u}) {
        texts.push_back(distinct.substr(0, literals + 300) + distinct.substr(0, 300));
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const PackedText packed(texts[i]);
        EXPECT_EQ(packed.str(), texts[i]) << "text " << i;
    }
    EXPECT_LT(PackedText(words).storedBytes(), words.size() / 3);
}

// A prefix is the text's first bytes, at every length, whether the text is
// packed or kept as it is.
TEST(PackedText, PrefixIsTheTextsFirstBytes)
{
    const std::string packable = repeatedHtml(8000);
    const std::vector<std::string> texts = {"", "short", std::string(300, 'a') + "b", packable};
    for (const std::string& text : texts) {
        const PackedText packed(text);
        for (std::size_t bytes :
             {std::size_t{0}, std::size_t{1}, std::size_t{4}, std::size_t{243}, std::size_t{299}, std::size_t{300},
              std::size_t{301}, std::size_t{4000}, std::size_t{7999}, std::size_t{8000}, std::size_t{9000}}) {
            EXPECT_EQ(packed.prefix(bytes), text.substr(0, bytes)) << text.size() << " bytes, prefix " << bytes;
        }
    }
}

struct Holder {
    PackedText text;
    friend bool operator==(const Holder&, const Holder&) = default;
};

const json::Fields<Holder>& jsonFields(json::Tag<Holder>)
{
    using namespace json;
    static const Fields<Holder> fields{field<&Holder::text, Presence::OmitEmpty>("text")};
    return fields;
}

// As a record field it writes, reads and views as the plain text would.
TEST(PackedText, IsAStringFieldInJson)
{
    const Holder holder{repeatedHtml(5000) + "\"\\\n"};
    const std::string written = json::toCompact(holder);
    EXPECT_EQ(written, "{\"text\":" + json::toCompact(holder.text.str()) + "}");
    Holder read;
    ASSERT_TRUE(json::decodeStrict(written, read));
    EXPECT_EQ(read, holder);
    EXPECT_EQ(json::toCompact(Holder{}), "{}");
    const json::ValueView view = json::fieldView(jsonFields(json::Tag<Holder>{}).specs()[0], holder);
    EXPECT_EQ(view.kind, json::ValueView::Kind::String);
    EXPECT_EQ(view.text, holder.text.str());
}

} // namespace
} // namespace orv
