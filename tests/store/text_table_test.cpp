#include "store/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

std::string textNumber(std::size_t i)
{
    return "https://site.test/page-" + std::to_string(i);
}

// Starts far too small, so the table doubles many times while texts go in; the
// slot handed back by add must follow the text each time.
TEST(TextTable, KeepsNumbersAndValuesThroughRegrowth)
{
    TextTable table(1, 0);
    const std::size_t count = 5000;
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = textNumber(i);
        const std::size_t hash = TextTable::hashOf(text);
        std::size_t slot = table.probe(text, hash);
        ASSERT_EQ(table.idAt(slot), TextTable::kNone);
        EXPECT_EQ(table.add(slot, text, hash, 0), i);
        table.setValueAt(slot, static_cast<std::uint32_t>(i * 3));
    }
    EXPECT_EQ(table.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::string text = textNumber(i);
        const std::size_t slot = table.probe(text, TextTable::hashOf(text));
        ASSERT_EQ(table.idAt(slot), i) << text;
        EXPECT_EQ(table.valueAt(slot), i * 3) << text;
    }
}

// Texts that differ only in length, or are empty, or hold a zero byte, are
// different texts; with a shared prefix kept apart, so are texts that are the
// prefix, begin with part of it, or hold it further on. Every text gets the
// same hash, so each lookup has to compare it with every text before it.
TEST(TextTable, ComparesWholeTexts)
{
    constexpr std::size_t kHash = 0x9e3779b97f4a7c15;
    const std::string prefix = "https://site.test/";
    const std::vector<std::string> texts = {"",
                                            "a",
                                            "ab",
                                            std::string("a\0b", 3),
                                            std::string("a\0", 2),
                                            prefix,
                                            prefix + "a",
                                            prefix + "ab",
                                            "https://site.test",
                                            "https://site.tesT/a",
                                            "a" + prefix,
                                            prefix + prefix};
    for (const std::string& shared : {std::string(), prefix}) {
        TextTable table(4, 16, shared);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            std::size_t slot = table.probe(texts[i], kHash);
            ASSERT_EQ(table.idAt(slot), TextTable::kNone) << i << " with prefix '" << shared << "'";
            table.add(slot, texts[i], kHash, 0);
        }
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(table.idAt(table.probe(texts[i], kHash)), i) << i << " with prefix '" << shared << "'";
        }
        for (const std::string& absent : {std::string("abc"), prefix + "abc", prefix.substr(1)}) {
            EXPECT_EQ(table.idAt(table.probe(absent, kHash)), TextTable::kNone) << absent;
        }
    }
}

} // namespace
} // namespace orv
