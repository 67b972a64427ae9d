/*
 * Checks how buildDupeTable picks and orders the rows that share a key, with titles or
 * descriptions as the key. Small literal tables become PageResult rows through pages(), run
 * through the table, and urls() reduces the result to its URLs, so one list comparison covers both
 * membership and order. The grouping cases run over plain rows and over shared ones and must
 * agree.
 */
#include "store/dupe_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orv {
namespace {

struct Page {
    const char* url;
    const char* title;
};

std::vector<PageResult> pages(std::initializer_list<Page> list)
{
    std::vector<PageResult> rows;
    for (const auto& p : list) {
        PageResult r;
        r.URL = p.url;
        r.Status = 200;
        // Status 200 and an HTML type make the row a page; with another type such as text/plain it
        // would not group and the cases would come out empty.
        r.ContentType = SharedText("text/html");
        r.Title = p.title;
        rows.push_back(r);
    }
    return rows;
}

std::vector<std::string> urls(const std::vector<PageResult>& rows)
{
    std::vector<std::string> out;
    for (const auto& r : rows) {
        out.push_back(r.URL);
    }
    return out;
}

TEST(DupeTable, GroupsByTrimmedCaseSensitiveKeyLargestFirst)
{
    struct Case {
        const char* name;
        std::vector<PageResult> rows;
        std::vector<std::string> expected;
    };
    // In the second case A holds rows 2, 4 and 5 and B holds 1 and 3, so A leads although B
    // appeared first. With two rows each, in the third case, B leads because row 1 came first.
    const std::vector<Case> cases = {
        {"trimmed, case kept", pages({{"1", "Home"}, {"2", " Home "}, {"3", "Home"}, {"4", "home"}}), {"1", "2", "3"}},
        {"larger group first, crawl order within",
         pages({{"1", "B"}, {"2", "A"}, {"3", "B"}, {"4", "A"}, {"5", "A"}}),
         {"2", "4", "5", "1", "3"}},
        {"equal sizes by first appearance",
         pages({{"1", "B"}, {"2", "A"}, {"3", "A"}, {"4", "B"}}),
         {"1", "4", "2", "3"}},
        {"blank titles never group", pages({{"1", ""}, {"2", " "}, {"3", ""}}), {}},
        {"same URL twice is a group", pages({{"1", "T"}, {"1", "T"}}), {"1", "1"}},
        {"no shared key", pages({{"1", "A"}, {"2", "B"}}), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(urls(buildDupeTable(c.rows, titleDupeKey)), c.expected) << c.name;
        // The cases are const and shareRows takes its rows by move, so it gets a copy.
        std::vector<PageResult> copies = c.rows;
        EXPECT_EQ(urls(copyRows(buildDupeTable(shareRows(std::move(copies)), titleDupeKey))), c.expected) << c.name;
    }
}

// Error bodies, redirects and downloads answer with the server's own text, the
// same on every such URL; only pages may be duplicates of each other.
TEST(DupeTable, OnlyPagesGroup)
{
    struct Row {
        const char* url;
        std::int64_t status;
        const char* type;
    };
    std::vector<PageResult> rows;
    for (const Row& r : {Row{"page", 200, "text/html; charset=utf-8"}, Row{"404a", 404, "text/html"},
                         Row{"404b", 404, "text/html"}, Row{"moved", 301, "text/html"}, Row{"plain", 200, "text/plain"},
                         Row{"none", 0, ""}, Row{"xhtml", 203, "application/xhtml+xml"}}) {
        PageResult row;
        row.URL = r.url;
        row.Status = r.status;
        row.ContentType = SharedText(r.type);
        row.Title = "404 Not Found";
        rows.push_back(row);
    }
    // All seven rows share one title, yet just the 200 with a charset parameter and the 203 XHTML
    // row count as pages.
    EXPECT_EQ(urls(buildDupeTable(rows, titleDupeKey)), (std::vector<std::string>{"page", "xhtml"}));
    // The last row is "xhtml"; as a 404 it leaves "page" alone, and a group of one is not listed.
    rows.back().Status = 404;
    EXPECT_TRUE(buildDupeTable(shareRows(std::move(rows)), titleDupeKey).empty());
}

TEST(DupeTable, DescriptionKeyReadsTheDescription)
{
    std::vector<PageResult> rows = pages({{"1", "A"}, {"2", "B"}});
    rows[0].URL = "1";
    rows[0].Title = "A";
    rows[0].Desc = "D";
    rows[1].URL = "2";
    rows[1].Title = "B";
    rows[1].Desc = "D";
    EXPECT_EQ(urls(buildDupeTable(rows, descriptionDupeKey)), (std::vector<std::string>{"1", "2"}));
    // The same rows have different titles, so the key function alone decides whether they group.
    EXPECT_TRUE(buildDupeTable(rows, titleDupeKey).empty());
}

} // namespace
} // namespace orv
