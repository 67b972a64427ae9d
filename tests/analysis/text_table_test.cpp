#include "analysis/detail/text_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv::detail {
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
// different texts.
TEST(TextTable, ComparesWholeTexts)
{
    TextTable table(4, 16);
    const std::vector<std::string> texts = {"", "a", "ab", std::string("a\0b", 3), std::string("a\0", 2)};
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const std::size_t hash = TextTable::hashOf(texts[i]);
        std::size_t slot = table.probe(texts[i], hash);
        ASSERT_EQ(table.idAt(slot), TextTable::kNone) << i;
        table.add(slot, texts[i], hash, 0);
    }
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(table.idAt(table.probe(texts[i], TextTable::hashOf(texts[i]))), i);
    }
    EXPECT_EQ(table.idAt(table.probe("abc", TextTable::hashOf("abc"))), TextTable::kNone);
}

} // namespace
} // namespace orv::detail
