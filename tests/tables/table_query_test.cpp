/*
 * Checks how a table's query string becomes one page of rows. The parse tests feed raw strings to
 * parseTableQuery and parseSortParam and compare the resulting fields, while the reader tests
 * convert single values to text, integers, numbers, flags and lists. The engine tests wrap records
 * in row views, pass them with a parsed query to filterSortPage, and get back positions into the
 * caller's rows plus the total of matches before paging. Since positions are plain indexes, the
 * row vector must stay unchanged between the query and the lookup. The last tests use enough rows
 * to bring in several threads, including one whose reader throws.
 */
#include "tables/table_query.h"

#include "store/audit_records.h"
#include "store/page_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace orv {
namespace {

// Numbers too large for 64 bits end up here rather than being rejected, for offsets in the query
// as well as for integer text in a row.
constexpr std::int64_t kMaxInt = std::numeric_limits<std::int64_t>::max();

// A limit that is absent, zero, negative or not a whole decimal integer falls back to 200, while
// one above 1000 is cut to 1000. A limit too long for 64 bits still counts as a large number, so
// it gives 1000 and not the fallback. A sign is accepted once decoded, so %2B7 reads as +7 and
// gives 7. Negative or unreadable offsets become 0.
TEST(TableQueryParse, NumbersFallBackAndClamp)
{
    struct Case {
        const char* query;
        std::int64_t offset;
        std::int64_t limit;
    };
    const Case cases[] = {
        {"", 0, 200},
        {"limit=0", 0, 200},
        {"limit=-3", 0, 200},
        {"limit=abc", 0, 200},
        {"limit=12x", 0, 200},
        {"limit=%2B7", 0, 7},
        {"limit=+7", 0, 200}, // "+" is a blank in form encoding
        {"limit=5000", 0, 1000},
        {"limit=1000", 0, 1000},
        {"limit=99999999999999999999999", 0, 1000},
        {"limit=%201", 0, 200}, // a blank before the digits is no decimal integer
        {"offset=-5", 0, 200},
        {"offset=letters", 0, 200},
        {"offset=99999999999999999999999", kMaxInt, 200},
        {"offset=30&offset=50&limit=10&limit=20", 30, 10}, // only the first value counts
    };
    for (const Case& c : cases) {
        const TableQuery q = parseTableQuery(c.query, "");
        EXPECT_EQ(q.offset, c.offset) << c.query;
        EXPECT_EQ(q.limit, c.limit) << c.query;
    }
}

// A fixed tab beats the one in the query, and with neither the tab is "internal". The search text
// comes from the first non-empty of q, search and filter_text, in that order, and is trimmed and
// lowercased only after that choice. So "q=&search=Foo" moves on to search and gives "foo". Filter
// and sort are trimmed as well, but the tab is not.
TEST(TableQueryParse, TabSearchFilterAndSort)
{
    struct Case {
        const char* query;
        const char* fixedTab;
        const char* tab;
        const char* q;
        const char* filter;
        const char* sort;
    };
    const Case cases[] = {
        {"", "", "internal", "", "", ""},
        {"tab=+errors", "", " errors", "", "", ""}, // the tab is taken as sent
        {"tab=errors", "links", "links", "", "", ""},
        {"q=&search=Foo", "", "internal", "foo", "", ""},
        {"filter_text=ПРИВЕТ", "", "internal", "привет", "", ""},
        {"q=%20%20&search=foo", "", "internal", "", "", ""}, // blanks win over search, then mean none
        {"q=A&search=B&filter_text=C", "", "internal", "a", "", ""},
        {"filter=%202xx%20&sort=%20status:desc%20", "", "internal", "", "2xx", "status:desc"},
    };
    for (const Case& c : cases) {
        const TableQuery q = parseTableQuery(c.query, c.fixedTab);
        EXPECT_EQ(q.tab, c.tab) << c.query;
        EXPECT_EQ(q.q, c.q) << c.query;
        EXPECT_EQ(q.filter, c.filter) << c.query;
        EXPECT_EQ(q.sort, c.sort) << c.query;
    }
}

// The direction is the text between the first and second colon, trimmed and compared without
// regard to case. Only desc, d and -1 occur here as descending; other words, or none, mean
// ascending. In "status: DESC :x" the direction is therefore "desc" and the x is ignored.
TEST(TableQueryParse, SortDirections)
{
    struct Case {
        const char* sort;
        const char* key;
        bool ascending;
    };
    const Case cases[] = {
        {"", "", true},
        {"status", "status", true},
        {"status:desc", "status", false},
        {"status:D", "status", false},
        {"status:-1", "status", false},
        {"status: DESC :x", "status", false},
        {"status:descending", "status", true},
        {"status:asc", "status", true},
        {"status:", "status", true},
        {":desc", "", false},
        {" Title :desc", "Title", false}, // the key keeps its letter case
    };
    for (const Case& c : cases) {
        const SortOrder order = parseSortParam(c.sort);
        EXPECT_EQ(order.key, c.key) << c.sort;
        EXPECT_EQ(order.ascending, c.ascending) << c.sort;
    }
}

// Callers hand the view to a reader within the same expression, so a temporary string made from a
// literal lives until the reader has finished.
ValueView textView(const std::string& text)
{
    return json::viewOf(text);
}

TEST(TableValueReaders, ReadEveryKind)
{
    EXPECT_EQ(stringValue(json::viewOf(std::int64_t{200})), "200");
    EXPECT_EQ(stringValue(json::viewOf(0.5)), "0.5");
    // Large and small numbers are written out in full, without an exponent, so a search or text
    // comparison sees plain digits.
    EXPECT_EQ(stringValue(json::viewOf(1e21)), "1000000000000000000000");
    EXPECT_EQ(stringValue(json::viewOf(1e-7)), "0.0000001");
    EXPECT_EQ(stringValue(json::viewOf(true)), "true");
    const std::vector<std::string> list{"a", "b c"};
    EXPECT_EQ(stringValue(json::viewOf(list)), "a b c");
    // A view with no value reads as empty text, and so does an object below, whose contents are
    // not spelled out.
    EXPECT_EQ(stringValue(ValueView{}), "");
    const json::Object object{{"k", "v"}};
    EXPECT_EQ(stringValue(json::viewOf(object)), "");

    // Surrounding blanks are dropped, then the whole text must be a decimal integer. "4x" and
    // "1.5" give 0 rather than their leading digits, and a value that is too large saturates.
    struct IntCase {
        const char* text;
        std::int64_t value;
    };
    for (const IntCase& c : {IntCase{" 42 ", 42}, IntCase{"-7", -7}, IntCase{"4x", 0}, IntCase{"", 0},
                             IntCase{"1.5", 0}, IntCase{"99999999999999999999", kMaxInt}}) {
        EXPECT_EQ(intValue(textView(c.text)), c.value) << c.text;
    }
    // Fractions are cut toward zero, so -2.9 gives -2 and not -3. A boolean is not treated as 0 or
    // 1: true also gives 0.
    EXPECT_EQ(intValue(json::viewOf(-2.9)), -2);
    EXPECT_EQ(intValue(json::viewOf(true)), 0);

    // An empty result means "not a number", which decides whether a sort may compare by value.
    // Hexadecimal, infinity and NaN spellings are refused, and so is 1e999, which is beyond the
    // range of a double.
    struct NumberCase {
        const char* text;
        bool numeric;
    };
    for (const NumberCase& c :
         {NumberCase{" 9 ", true}, NumberCase{"1e3", true}, NumberCase{"-.5", true}, NumberCase{"+2", true},
          NumberCase{"0x10", false}, NumberCase{"inf", false}, NumberCase{"NaN", false}, NumberCase{"1e999", false},
          NumberCase{"", false}, NumberCase{"12abc", false}, NumberCase{".", false}}) {
        EXPECT_EQ(numberValue(textView(c.text)).has_value(), c.numeric) << c.text;
    }

    // Letter case is ignored but blanks are not trimmed, unlike in the integer and number readers,
    // so " true" is false.
    struct BoolCase {
        const char* text;
        bool flag;
    };
    for (const BoolCase& c : {BoolCase{"true", true}, BoolCase{"YES", true}, BoolCase{"1", true},
                              BoolCase{" true", false}, BoolCase{"no", false}, BoolCase{"2", false}}) {
        EXPECT_EQ(boolValue(textView(c.text)), c.flag) << c.text;
    }
    EXPECT_EQ(arrayValue(json::viewOf(list)), list);
    // Plain text is not wrapped into a list of one item.
    EXPECT_TRUE(arrayValue(textView("a")).empty());
}

// Rows of one field table, the issue table's, that carry whatever a case needs.
RedirectIssue issueRow(std::string url, std::string issue = "", std::int64_t status = 0)
{
    RedirectIssue r;
    r.URL = std::move(url);
    r.Issue = SharedText(std::move(issue));
    r.Status = status;
    return r;
}

// Turns positions back into URLs, so a test can compare order by name. The rows must be the same
// vector, in the same order, that the page was computed from.
std::vector<std::string> pageURLs(const std::vector<RedirectIssue>& rows, const TablePage& page)
{
    std::vector<std::string> urls;
    for (std::size_t p : page.positions) {
        urls.push_back(rows[p].URL);
    }
    return urls;
}

// The fixed tab selects the table for these rows whatever the query says. The views exist only
// during the call; callers look the results up in rows by position.
TablePage run(const std::vector<RedirectIssue>& rows, const std::string& query)
{
    return filterSortPage(parseTableQuery(query, "redirect-chains"), viewRows(rows));
}

TEST(TableQueryEngine, SortsNumbersAsNumbersAndTextAsText)
{
    // The issue text stands in for any text field.
    std::vector<RedirectIssue> rows{issueRow("a", "10"), issueRow("b", "9"), issueRow("c", "abc"),
                                    issueRow("d", "Abd")};
    // Letter case is ignored between words: "abc" comes before "Abd", although a byte comparison
    // would put the capital A first.
    EXPECT_EQ(pageURLs(rows, run(rows, "sort=issue")), (std::vector<std::string>{"b", "a", "c", "d"}))
        << "9 before 10 as numbers, both before the words as text";
    std::vector<RedirectIssue> numeric{issueRow("a", "10"), issueRow("b", "9"), issueRow("c", "-1")};
    // With text order this would be -1, 10, 9, so the result shows that the values are compared as
    // numbers.
    EXPECT_EQ(pageURLs(numeric, run(numeric, "sort=issue")), (std::vector<std::string>{"c", "b", "a"}));

    std::vector<RedirectIssue> statuses{issueRow("a", "", 301), issueRow("b", "", 404), issueRow("c", "", 0),
                                        issueRow("d", "", 200)};
    EXPECT_EQ(pageURLs(statuses, run(statuses, "sort=status:desc")), (std::vector<std::string>{"b", "a", "d", "c"}));
    EXPECT_EQ(pageURLs(statuses, run(statuses, "sort=status:D")), (std::vector<std::string>{"b", "a", "d", "c"}));
    // "descending" is not a known direction word, so the order is ascending: 0, 200, 301, 404.
    EXPECT_EQ(pageURLs(statuses, run(statuses, "sort=status:descending")),
              (std::vector<std::string>{"c", "d", "a", "b"}));
    // Without a key there is nothing to compare, so the direction has no effect and the rows keep
    // store order.
    EXPECT_EQ(pageURLs(statuses, run(statuses, "sort=:desc")), (std::vector<std::string>{"a", "b", "c", "d"}));
    EXPECT_EQ(pageURLs(statuses, run(statuses, "sort=Status:desc")), (std::vector<std::string>{"a", "b", "c", "d"}))
        << "keys match exactly";
}

// "same" and "SAME" compare equal, so 40 rows tie. Descending order cannot be made by reversing an
// ascending result, as that would turn the tied rows around too.
TEST(TableQueryEngine, TiesKeepStoreOrderInBothDirections)
{
    std::vector<RedirectIssue> rows;
    for (int i = 0; i < 40; ++i) {
        rows.push_back(issueRow("u" + std::to_string(i), i % 2 == 0 ? "same" : "SAME"));
    }
    rows.push_back(issueRow("z", "a"));
    for (const char* sort : {"sort=issue", "sort=issue:desc", "sort=nosuchkey:desc"}) {
        const auto urls = pageURLs(rows, run(rows, std::string(sort) + "&limit=1000"));
        std::vector<std::string> tied;
        for (const auto& u : urls) {
            // Row z is left out because its place depends on the sort: first when ascending, last
            // when descending, and last in store order for the unknown key.
            if (u != "z") {
                tied.push_back(u);
            }
        }
        std::vector<std::string> expected;
        for (int i = 0; i < 40; ++i) {
            expected.push_back("u" + std::to_string(i));
        }
        EXPECT_EQ(tied, expected) << sort;
    }
}

TEST(TableQueryEngine, LengthKeysCountCodePoints)
{
    std::vector<PageResult> rows(3);
    rows[0].URL = "https://a/abcd";
    rows[0].Title = "abcd"; // 4 characters, 4 bytes
    rows[1].URL = "https://a/ж";
    rows[1].Title = "жжж";          // 3 characters, 6 bytes
    rows[2].URL = "https://a/\xff"; // an invalid byte counts as one character
    rows[2].Title = "zzzzz";
    auto order = [&](const char* sort) {
        std::vector<std::string> titles;
        const TablePage page = filterSortPage(parseTableQuery(sort, ""), viewRows(rows));
        for (std::size_t p : page.positions) {
            titles.push_back(rows[p].Title);
        }
        return titles;
    };
    // By bytes the titles measure 4, 6 and 5, which would put "abcd" first; by characters they
    // measure 4, 3 and 5.
    EXPECT_EQ(order("sort=_tlen"), (std::vector<std::string>{"жжж", "abcd", "zzzzz"}));
    EXPECT_EQ(order("sort=_tlen:desc"), (std::vector<std::string>{"zzzzz", "abcd", "жжж"}));
    // The URLs have 14, 11 and 11 characters, so the last two tie and keep store order. Counted in
    // bytes, the second would have 12 and fall behind the third.
    EXPECT_EQ(order("sort=_url_len"), (std::vector<std::string>{"жжж", "zzzzz", "abcd"}));
    EXPECT_EQ(order("sort=_dlen:desc"), (std::vector<std::string>{"abcd", "жжж", "zzzzz"})) << "all ties";
}

// The total counts matching rows before the page is cut, so it stays 450 even when the offset lies
// past the end. The filter matches part of the issue name, and "all" keeps every row. An oversized
// offset arrives as the largest 64-bit value, to which a limit cannot be added without overflow.
TEST(TableQueryEngine, PagesAndTotals)
{
    std::vector<RedirectIssue> rows;
    for (int i = 0; i < 450; ++i) {
        rows.push_back(issueRow("u" + std::to_string(i), "redirect_chain"));
    }
    rows.push_back(issueRow("other", "redirect_loop"));
    struct Case {
        const char* query;
        std::size_t rows;
        std::int64_t total;
        const char* first;
    };
    const Case cases[] = {
        {"filter=chain&offset=400&limit=200", 50, 450, "u400"},
        {"filter=chain&offset=200&limit=200", 200, 450, "u200"},
        {"filter=chain&offset=450", 0, 450, nullptr},
        {"filter=chain&offset=9999999999999999999999", 0, 450, nullptr},
        {"", 200, 451, "u0"},
        {"filter=all&offset=450", 1, 451, "other"},
    };
    for (const Case& c : cases) {
        const TablePage page = run(rows, c.query);
        EXPECT_EQ(page.positions.size(), c.rows) << c.query;
        EXPECT_EQ(page.total, c.total) << c.query;
        // The size check above does not stop the test on failure, so emptiness is tested again
        // before front(), which is undefined on an empty vector.
        if (c.first != nullptr && !page.positions.empty()) {
            EXPECT_EQ(rows[page.positions.front()].URL, c.first) << c.query;
        }
    }
}

// Both the search text and the values are lowercased, Cyrillic included. Numbers are searched as
// text, so 404 finds a status, and "long upper" matches across the join in "too_long uppercase".
TEST(TableQueryEngine, SearchLooksInValuesNotKeys)
{
    std::vector<PageResult> rows(4);
    rows[0].URL = "https://a/1";
    rows[0].Title = "Привет, Мир";
    rows[1].URL = "https://a/2";
    rows[1].Status = 404;
    rows[2].URL = "https://a/3";
    rows[2].URLIssues = {"too_long", "uppercase"};
    rows[3].URL = "https://a/4";
    rows[3].H1 = "HELLO World";
    struct Case {
        const char* q;
        std::vector<std::string> urls;
    };
    const Case cases[] = {
        {"q=%D0%BF%D0%A0%D0%B8%D0%B2%D0%B5%D0%A2", {"https://a/1"}}, // "пРиВеТ"
        {"q=404", {"https://a/2"}},
        {"q=hello%20world", {"https://a/4"}},
        {"q=long%20upper", {"https://a/3"}}, // a list's items joined by one space
        {"q=h2_count", {}},                  // a key is never searched
        {"q=https://a/", {"https://a/1", "https://a/2", "https://a/3", "https://a/4"}},
    };
    for (const Case& c : cases) {
        const TablePage page = filterSortPage(parseTableQuery(c.q, ""), viewRows(rows));
        std::vector<std::string> urls;
        for (std::size_t p : page.positions) {
            urls.push_back(rows[p].URL);
        }
        EXPECT_EQ(urls, c.urls) << c.q;
    }
}

// Large tables are matched and sorted on several threads: the result must be
// the one a plain stable sort of the matching rows gives.
TEST(TableQueryEngine, LargeTablesMatchThePlainResult)
{
    std::vector<RedirectIssue> rows;
    // Statuses run through all 600 values in a scattered order: 0, 119, 238 and so on. Two thirds
    // of the rows, 13333, match "chain" and share 400 distinct statuses, about 33 rows each, so
    // ties are common and a sort that is not stable would show.
    for (int i = 0; i < 20000; ++i) {
        RedirectIssue r =
            issueRow("u" + std::to_string(i), i % 3 == 0 ? "redirect_loop" : "redirect_chain", (i * 7919) % 600);
        r.FinalStatus = i % 5;
        rows.push_back(std::move(r));
    }
    std::vector<std::size_t> expected;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].Issue.find("chain") != std::string::npos) {
            expected.push_back(i);
        }
    }
    // The comparison must be strict: with >= equal rows would each come before the other, which
    // std::stable_sort does not allow. Ties stay in index order because the scan above added them
    // that way.
    std::stable_sort(expected.begin(), expected.end(),
                     [&](std::size_t a, std::size_t b) { return rows[a].Status > rows[b].Status; });
    const TablePage page = run(rows, "filter=chain&sort=status:desc&offset=5000&limit=1000");
    ASSERT_EQ(page.total, static_cast<std::int64_t>(expected.size()));
    // These assertions stop the test before std::equal, which reads as many expected entries as
    // the page has positions and would otherwise run past the end if the sizes were wrong.
    ASSERT_EQ(page.positions.size(), 1000u);
    EXPECT_TRUE(std::equal(page.positions.begin(), page.positions.end(), expected.begin() + 5000));

    const TablePage searched = run(rows, "q=u1999&limit=1000");
    EXPECT_EQ(searched.total, 11); // u1999 and u19990..u19999
}

// Rows read through a schema whose reader fails on one given row, as a row
// too large to copy would.
class FailingSchema final : public RowSchema {
public:
    // The key has to be registered for "sort=url" to read values; an unknown key would leave the
    // rows in store order.
    explicit FailingSchema(std::size_t failingRow) : failingRow_(failingRow) { setKeys({"url"}); }

    // Several threads may call this at once on the same schema, so it only reads members that were
    // set before the query. The other arguments are ignored, and the value is the row's string
    // itself.
    ValueView value(const void* row, const void*, std::size_t) const override
    {
        const auto& text = *static_cast<const std::string*>(row);
        // The row's index is its distance from the first string. That is defined only when the row
        // lies in the array given to setBase, so setBase must come before any query and the vector
        // must not reallocate afterwards.
        if (&text - base_ == static_cast<std::ptrdiff_t>(failingRow_)) {
            throw std::runtime_error("row unreadable");
        }
        ValueView view;
        view.kind = ValueView::Kind::String;
        view.text = text;
        return view;
    }
    void setBase(const std::string* base) { base_ = base; }

private:
    std::size_t failingRow_;
    const std::string* base_ = nullptr;
};

// A failure on one of the query's threads reaches the caller (the route turns
// it into its 500) rather than ending the program, and the next query works.
TEST(TableQueryEngine, FailureOnAWorkerThreadReachesTheCaller)
{
    std::vector<std::string> urls;
    for (int i = 0; i < 20000; ++i) {
        urls.push_back("https://a/" + std::to_string(i));
    }
    // The last row fails first, then the very first one, so the error arises at both ends of the
    // data.
    for (const std::size_t failing : {urls.size() - 1, std::size_t{0}}) {
        SCOPED_TRACE(failing);
        FailingSchema schema(failing);
        schema.setBase(urls.data());
        std::vector<RowView> views;
        // The loop variable must be a reference: each view takes the address of the string, and
        // the schema computes the index from that address.
        for (const std::string& url : urls) {
            views.emplace_back(&url, schema);
        }
        // One query reads values to match rows and the other to sort them, so a failure is
        // provoked in both stages.
        for (const char* query : {"q=a/1", "sort=url"}) {
            SCOPED_TRACE(query);
            try {
                (void)filterSortPage(parseTableQuery(query, ""), views);
                ADD_FAILURE() << "the failure was lost";
            }
            catch (const std::runtime_error& e) {
                // The message is compared to show that the original exception arrives, not a
                // general replacement.
                EXPECT_STREQ(e.what(), "row unreadable");
            }
        }
    }
    // An index one past the last row matches no row, so this schema never throws.
    FailingSchema none(urls.size());
    none.setBase(urls.data());
    std::vector<RowView> views;
    for (const std::string& url : urls) {
        views.emplace_back(&url, none);
    }
    // The matches are 1999 and 19990 to 19999, which makes 11.
    EXPECT_EQ(filterSortPage(parseTableQuery("q=a/1999", ""), views).total, 11);
}

} // namespace
} // namespace orv
