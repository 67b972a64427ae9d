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

std::string noise(std::size_t bytes, unsigned state)
{
    std::string text;
    while (text.size() < bytes) {
        state = state * 1103515245u + 12345u;
        text += static_cast<char>(state >> 16);
    }
    return text;
}

// Words drawn at random from a small vocabulary, with numbers among them: a
// page's markup and words, longer than any window of recent text.
std::string wordSalad(std::size_t bytes)
{
    std::string words;
    unsigned state = 7;
    const char* vocabulary[] = {"аудит ", "сайт ", "<a href=\"/p", "\">", "</a> ", "title ", "x", "\n"};
    for (int i = 0; words.size() < bytes; ++i) {
        state = state * 1103515245u + 12345u;
        words += vocabulary[(state >> 16) % 8];
        if (i % 7 == 0) {
            words += std::to_string(state % 10000);
        }
    }
    return words;
}

// Every text reads back byte for byte: empty, short (kept as is), long and
// packable, long and unpackable, a UTF-8 sequence cut in the middle, NUL
// bytes, long runs, repeats far apart, and the sizes around the head block.
TEST(PackedText, ReadsBackEveryTextAsStored)
{
    const std::string cut = repeatedHtml(8000).substr(0, 7999);
    const std::string distinct = noise(1000, 3);
    const std::vector<std::string> texts = {"",
                                            "x",
                                            std::string(255, 'a'),
                                            std::string(256, 'a'),
                                            repeatedHtml(1023),
                                            repeatedHtml(1024),
                                            repeatedHtml(1025),
                                            repeatedHtml(8000),
                                            noise(9000, 12345),
                                            cut,
                                            std::string("a\0b", 3) + std::string(600, '\0'),
                                            std::string(300, 'q') + std::string(100000, 'r') + "tail",
                                            distinct + noise(200000, 5) + distinct,
                                            wordSalad(200000)};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::string& text = texts[i];
        const PackedText packed(text);
        EXPECT_EQ(packed.str(), text) << "text " << i;
        EXPECT_EQ(packed.size(), text.size());
        EXPECT_EQ(packed.empty(), text.empty());
        EXPECT_TRUE(packed == text);
        const PackedText copy = packed;
        EXPECT_TRUE(copy == packed);
    }
}

// Packing pays where the text repeats itself, and what does not pay is kept
// as it is.
TEST(PackedText, KeepsTextsPlainWherePackingDoesNotPay)
{
    EXPECT_EQ(PackedText("").storedBytes(), 0u);
    EXPECT_EQ(PackedText(std::string(255, 'a')).storedBytes(), 255u); // short: kept as is
    EXPECT_LT(PackedText(std::string(256, 'a')).storedBytes(), 64u);
    const std::string incompressible = noise(9000, 12345);
    EXPECT_EQ(PackedText(incompressible).storedBytes(), incompressible.size());
    EXPECT_EQ(PackedText(noise(300, 9)).storedBytes(), 300u);
    EXPECT_LT(PackedText(repeatedHtml(8000)).storedBytes(), 2000u);
    EXPECT_LT(PackedText(std::string(100000, 'z')).storedBytes(), 500u);
    const std::string words = wordSalad(200000);
    EXPECT_LT(PackedText(words).storedBytes(), words.size() / 3);
    EXPECT_FALSE(PackedText(repeatedHtml(8000)) == PackedText(repeatedHtml(7999)));
    EXPECT_FALSE(PackedText(std::string(300, 'a')) == std::string(300, 'b'));
    EXPECT_FALSE(PackedText(repeatedHtml(8000)) == PackedText(repeatedHtml(8000).replace(7000, 1, "!")));
}

// A text is packed as soon as its frame is shorter, not only once it is
// shorter by zstd's own margin of room: noise with a run after it that grows
// a byte at a time turns from plain to packed while the frame saves a byte or
// two, on either side of the head block.
TEST(PackedText, PacksOnceTheFrameIsShorterAtAll)
{
    for (const std::size_t noiseBytes : {std::size_t{300}, std::size_t{1000}, std::size_t{1024}, std::size_t{1100}}) {
        std::size_t firstSaving = 0;
        for (std::size_t run = 0; run < 200 && firstSaving == 0; ++run) {
            const std::string text = noise(noiseBytes, 7) + std::string(run, 'a');
            const PackedText packed(text);
            ASSERT_EQ(packed.str(), text) << noiseBytes << " + " << run;
            ASSERT_LE(packed.storedBytes(), text.size());
            firstSaving = text.size() - packed.storedBytes();
        }
        EXPECT_GE(firstSaving, 1u) << noiseBytes;
        EXPECT_LE(firstSaving, 3u) << noiseBytes;
    }
}

// A prefix is the text's first bytes, at every length, whether the text is
// packed or kept as it is: inside and at the edges of the head block, past
// the end, and through a two-byte letter; also when unpacked into one buffer
// reused from text to text and cut to cut, longer and shorter in turn.
TEST(PackedText, PrefixIsTheTextsFirstBytes)
{
    const std::string packable = repeatedHtml(8000);
    const std::vector<std::string> texts = {
        "", "short", std::string(300, 'a') + "b", noise(3000, 4), packable, repeatedHtml(1024), wordSalad(200000)};
    std::vector<std::size_t> cuts = {0,    1,    4,    243,  299,  300,     301,    1023,   1024,  1025,
                                     2048, 4000, 7999, 8000, 9000, 0x20000, 150000, 200000, 300000};
    // The cuts either side of the first Cyrillic letter (two bytes in UTF-8).
    const std::size_t letter = packable.find("Строка");
    ASSERT_NE(letter, std::string::npos);
    cuts.push_back(letter);
    cuts.push_back(letter + 1);
    cuts.push_back(letter + 2);
    std::string buffer = "left over";
    for (const std::string& text : texts) {
        const PackedText packed(text);
        for (std::size_t bytes : cuts) {
            EXPECT_EQ(packed.prefix(bytes), text.substr(0, bytes)) << text.size() << " bytes, prefix " << bytes;
            EXPECT_EQ(packed.prefix(bytes, buffer), text.substr(0, bytes)) << text.size() << " bytes, into " << bytes;
        }
        for (auto bytes = cuts.rbegin(); bytes != cuts.rend(); ++bytes) {
            EXPECT_EQ(packed.prefix(*bytes, buffer), text.substr(0, *bytes))
                << text.size() << " bytes, into " << *bytes;
        }
    }
    // Prefixes taken one after another in any order, as light rows are.
    const PackedText packed(packable);
    for (std::size_t bytes : {std::size_t{100}, std::size_t{8000}, std::size_t{5}, std::size_t{1500}}) {
        EXPECT_EQ(packed.prefix(bytes), packable.substr(0, bytes));
        EXPECT_EQ(packed.str(), packable);
    }
}

// With packing off every text is kept as it is and still reads back.
TEST(PackedText, PackingOffKeepsTextsAsTheyAre)
{
    const std::string text = repeatedHtml(8000);
    const PackedText packedBefore(text);
    setTextPacking(false);
    const PackedText plain(text);
    setTextPacking(true);
    EXPECT_EQ(plain.storedBytes(), text.size());
    EXPECT_EQ(plain.str(), text);
    EXPECT_EQ(plain.prefix(243), text.substr(0, 243));
    EXPECT_TRUE(plain == packedBefore);
    EXPECT_LT(PackedText(text).storedBytes(), text.size());
}

// Texts made while a thread holds packing back stay as they are until packed
// later, then read back the same; what the rule keeps plain stays plain.
TEST(PackedText, PacksLaterWhatWasKeptPlain)
{
    const std::string text = repeatedHtml(8000);
    const std::string incompressible = noise(2000, 8);
    std::vector<PackedText> texts;
    {
        const PackedText::PlainOnThisThread plain;
        texts = {PackedText(text), PackedText(incompressible), PackedText("short"), PackedText()};
    }
    EXPECT_EQ(texts[0].storedBytes(), text.size());
    const PackedText copy = texts[0];
    PackLearner learner;
    for (PackedText& t : texts) {
        learner.pack(t);
    }
    EXPECT_LT(texts[0].storedBytes(), 2000u);
    EXPECT_EQ(texts[0].str(), text);
    EXPECT_EQ(texts[0].prefix(243), text.substr(0, 243));
    EXPECT_EQ(copy.storedBytes(), text.size()); // a copy keeps what it shared
    EXPECT_TRUE(copy == texts[0]);
    EXPECT_EQ(texts[1].storedBytes(), incompressible.size());
    EXPECT_EQ(texts[1].str(), incompressible);
    EXPECT_EQ(texts[2].str(), "short");
    EXPECT_TRUE(texts[3].empty());
    EXPECT_LT(PackedText(text).storedBytes(), 2000u); // packing back only while held
}

// A page of one site: the frame every page shares (random bytes, so that a
// page packed alone stays as it is) around a part of its own.
std::string sitePage(unsigned page, std::size_t ownBytes = 1000)
{
    static const std::string frame = noise(4000, 99);
    return frame.substr(0, 2500) + noise(ownBytes, 1000 + page) + frame.substr(2500);
}

// Texts made by a learner read back byte for byte before, while and after it
// trains, and once trained it packs a page to little more than the page's own
// part, where packed alone the page would not shrink at all.
TEST(PackLearner, PacksLaterPagesWithWhatTheFirstOnesShare)
{
    PackLearner learner;
    std::vector<std::pair<std::string, PackedText>> made;
    for (unsigned page = 0; page < 100; ++page) {
        std::string text = sitePage(page);
        PackedText packed = learner.make(text);
        made.emplace_back(std::move(text), std::move(packed));
    }
    ASSERT_TRUE(learner.trained());
    const std::string later = sitePage(500);
    EXPECT_EQ(PackedText(later).storedBytes(), later.size());
    const PackedText withDictionary = learner.make(later);
    EXPECT_LT(withDictionary.storedBytes(), 1400u);
    EXPECT_EQ(made.front().second.storedBytes(), made.front().first.size()); // a sample packs alone
    // The thread's context goes from texts packed with the dictionary to texts
    // packed alone and back: each must read as it was packed.
    const std::string alone = repeatedHtml(8000);
    const PackedText packedAlone(alone);
    for (int round = 0; round < 3; ++round) {
        for (const auto& [text, packed] : made) {
            EXPECT_EQ(packed.str(), text);
            EXPECT_EQ(packed.prefix(3000), text.substr(0, 3000));
            EXPECT_EQ(packedAlone.prefix(1500), alone.substr(0, 1500));
            EXPECT_EQ(packedAlone.str(), alone);
        }
    }
    EXPECT_TRUE(withDictionary == later);
    EXPECT_TRUE(withDictionary == PackedText(later));
    EXPECT_FALSE(withDictionary == PackedText(sitePage(501)));
}

// A trained learner packs texts of every size with its dictionary, which zstd
// searches in place for a small text and copies in for a large one: on either
// side of that switch and of the head block, each text reads back whole and by
// its head.
TEST(PackLearner, TextsOfEverySizeReadBackWithTheDictionary)
{
    PackLearner learner;
    for (unsigned page = 0; page < 100; ++page) {
        learner.make(sitePage(page));
    }
    ASSERT_TRUE(learner.trained());
    for (const std::size_t bytes : {256u, 1000u, 1024u, 1025u, 8192u, 8193u, 20000u, 300000u}) {
        std::string text;
        for (unsigned page = 700; text.size() < bytes; ++page) {
            text += sitePage(page);
        }
        text.resize(bytes);
        const PackedText packed = learner.make(text);
        EXPECT_LT(packed.storedBytes(), bytes) << bytes;
        EXPECT_EQ(packed.str(), text) << bytes;
        for (const std::size_t cut :
             {std::size_t{1}, std::size_t{300}, std::size_t{1024}, std::size_t{1025}, bytes - 1}) {
            EXPECT_EQ(packed.prefix(cut), text.substr(0, cut)) << bytes << " bytes, prefix " << cut;
        }
    }
}

// What is not packed is not learnt from: short texts, texts made while packing
// is held back or off. pack() through a learner packs what was kept plain,
// with the dictionary once there is one; samples that teach nothing leave the
// learner packing alone.
TEST(PackLearner, FollowsTheRulesOfEveryText)
{
    PackLearner learner;
    EXPECT_EQ(learner.make("short").str(), "short");
    std::vector<PackedText> plain;
    {
        const PackedText::PlainOnThisThread hold;
        for (unsigned page = 0; page < 100; ++page) {
            plain.push_back(learner.make(sitePage(page)));
        }
    }
    setTextPacking(false);
    const PackedText off = learner.make(sitePage(200));
    setTextPacking(true);
    EXPECT_FALSE(learner.trained());
    EXPECT_EQ(off.storedBytes(), off.size());
    EXPECT_EQ(plain[0].storedBytes(), plain[0].size());
    for (PackedText& text : plain) {
        learner.pack(text);
    }
    EXPECT_TRUE(learner.trained());
    EXPECT_LT(plain.back().storedBytes(), 1400u);
    for (unsigned page = 0; page < plain.size(); ++page) {
        EXPECT_EQ(plain[page].str(), sitePage(page)) << page;
    }

    PackLearner tooAlike;
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(tooAlike.make(std::string(300, 'a')).str(), std::string(300, 'a'));
    }
    const std::string page = repeatedHtml(8000);
    EXPECT_EQ(tooAlike.make(page).str(), page);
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
    EXPECT_LT(read.text.storedBytes(), read.text.size());
    EXPECT_EQ(json::toCompact(Holder{}), "{}");
    const json::ValueView view = json::fieldView(jsonFields(json::Tag<Holder>{}).specs()[0], holder);
    EXPECT_EQ(view.kind, json::ValueView::Kind::String);
    EXPECT_EQ(view.text, holder.text.str());
}

} // namespace
} // namespace orv
