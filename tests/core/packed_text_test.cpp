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
    EXPECT_EQ(PackedText(noise).storedBytes(), noise.size()); // kept as is when packing does not pay
    EXPECT_FALSE(PackedText(repeatedHtml(8000)) == PackedText(repeatedHtml(7999)));
    EXPECT_FALSE(PackedText(std::string(300, 'a')) == std::string(300, 'b'));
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
