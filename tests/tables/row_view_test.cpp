/*
 * Checks that a list of shared texts, seen through the JSON view, behaves just like a list of
 * plain strings: same kind, size, elements and membership. Table code can then read either list
 * type without telling them apart.
 */
#include "core/json_fields.h"
#include "core/shared_text.h"
#include "tables/row_view.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

TEST(SharedText, ListsOfSharedTextsReadAsStringLists)
{
    const std::vector<SharedText> outlinks{SharedText("https://ex.com/a"), SharedText("https://ex.com/b")};
    const json::ValueView view = json::viewOf(outlinks);
    ASSERT_EQ(view.kind, json::ValueView::Kind::StringList);
    EXPECT_EQ(listSize(view), 2U);
    EXPECT_EQ(arrayValue(view), (std::vector<std::string>{"https://ex.com/a", "https://ex.com/b"}));
    EXPECT_TRUE(listContains(view, "https://ex.com/b"));
    EXPECT_FALSE(listContains(view, "https://ex.com/c"));
    // Compares with the view of a plain string list, so the joined form itself is not fixed here,
    // only that both lists give the same one.
    EXPECT_EQ(stringValue(view),
              stringValue(json::viewOf(std::vector<std::string>{"https://ex.com/a", "https://ex.com/b"})));
}

} // namespace
} // namespace orv
