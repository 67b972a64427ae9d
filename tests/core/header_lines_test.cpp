#include "core/header_lines.h"

#include "core/json_fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

// Each line's text and whether it came back as a shared handle.
std::vector<std::pair<std::string, bool>> linesOf(const HeaderLines& text)
{
    std::vector<std::pair<std::string, bool>> lines;
    text.forEachLine(
        [&](std::string_view line, const SharedText* shared) { lines.emplace_back(line, shared != nullptr); });
    return lines;
}

std::string nameOfCase(const testing::TestParamInfo<std::string>& info)
{
    return "case" + std::to_string(info.index);
}

class HeaderLinesRoundTrip : public testing::TestWithParam<std::string> {};

// Every form reads back byte for byte: plain, through a pool, and shared
// again through a second pool, the way a crawl file's rows are.
TEST_P(HeaderLinesRoundTrip, ReadsBackExactly)
{
    const std::string& text = GetParam();
    TextPool pool;
    ConcurrentTextPool crawlPool;
    const HeaderLines plain(text);
    const HeaderLines pooled(text, pool);
    const HeaderLines crawled(text, crawlPool);
    HeaderLines reshared = plain;
    TextPool other;
    reshared.shareWith(other);
    HeaderLines resharedPooled = pooled;
    resharedPooled.shareWith(other);

    for (const HeaderLines* made :
         std::initializer_list<const HeaderLines*>{&plain, &pooled, &crawled, &reshared, &resharedPooled}) {
        EXPECT_EQ(made->str(), text);
        EXPECT_EQ(made->size(), text.size());
        EXPECT_EQ(made->empty(), text.empty());
        EXPECT_TRUE(*made == text);
        EXPECT_TRUE(*made == plain);
        // One more line than line feeds, except the empty text, which has none.
        std::string joined;
        std::size_t count = 0;
        made->forEachLine([&](std::string_view line, const SharedText*) {
            joined += (count++ > 0 ? "\n" : "");
            joined += line;
        });
        EXPECT_EQ(joined, text);
        EXPECT_EQ(count, text.empty() ? 0 : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
    }
    EXPECT_EQ(plain.str(), HeaderLines(plain).str());
    // Made at once from the text or line by line when shared again, a block
    // holds the same: the same lines shared and no byte more.
    EXPECT_EQ(pooled.storedBytes(), reshared.storedBytes());
    EXPECT_EQ(crawled.storedBytes(), reshared.storedBytes());
    EXPECT_EQ(linesOf(crawled), linesOf(reshared));
}

INSTANTIATE_TEST_SUITE_P(
    Texts, HeaderLinesRoundTrip,
    testing::Values(std::string(), std::string("Server: nginx"), std::string("X-Unknown: 1"),
                    std::string("Content-Type: text/html\nDate: Mon, 01 Jan 2024 00:00:00 GMT\nServer: nginx"),
                    std::string("Date: a\nEtag: \"1\"\nLast-Modified: b"), // nothing shared
                    std::string("Server: nginx\nVary: Accept"),            // everything shared
                    std::string("Server: nginx\n"),                        // a trailing line feed
                    std::string("\nServer: nginx"), std::string("\n"), std::string("\n\n\n"),
                    std::string("Server: nginx\n\nDate: x\n\nVary: y\n"), // empty lines between
                    std::string("Server: a\r\nVary: \t b \x01\xff\xfe"),  // odd bytes stay as they are
                    std::string("Server: \xd0\xbf\xd1\x80\xd0\xb8\nDate: \0x", 23),
                    std::string("server nginx\n:\nServer:\nServer"), std::string(7000, 'h')),
    nameOfCase);

TEST(HeaderLines, SharesOnlyTheSiteWideLines)
{
    TextPool pool;
    const HeaderLines text("Content-Length: 12\nContent-Type: text/html\nDate: x\nSERVER: nginx\nX-Request-Id: 7\n"
                           "Content-Security-Policy: script-src 'nonce-abc'\nStrict-Transport-Security: max-age=1",
                           pool);
    const std::vector<std::pair<std::string, bool>> expected = {
        {"Content-Length: 12", false},
        {"Content-Type: text/html", true},
        {"Date: x", false},
        {"SERVER: nginx", true}, // names in any letter case, as a crawl file may hold them
        {"X-Request-Id: 7", false},
        {"Content-Security-Policy: script-src 'nonce-abc'", false}, // new on every reply
        {"Strict-Transport-Security: max-age=1", true},
    };
    EXPECT_EQ(linesOf(text), expected);
    EXPECT_EQ(pool.size(), 3u);
}

TEST(HeaderLines, PagesOfOneSiteHoldTheirRepeatedLinesOnce)
{
    ConcurrentTextPool pool;
    const HeaderLines first("Date: 1\nServer: nginx\nVary: Accept", pool);
    const HeaderLines second("Date: 2\nServer: nginx\nVary: Accept", pool);
    std::vector<const char*> firstShared;
    std::vector<const char*> secondShared;
    first.forEachLine([&](std::string_view, const SharedText* s) {
        if (s != nullptr) {
            firstShared.push_back(s->data());
        }
    });
    second.forEachLine([&](std::string_view, const SharedText* s) {
        if (s != nullptr) {
            secondShared.push_back(s->data());
        }
    });
    ASSERT_EQ(firstShared.size(), 2u);
    EXPECT_EQ(firstShared, secondShared);
    EXPECT_EQ(pool.size(), 2u);
    EXPECT_FALSE(first == second);
}

// Rows read one by one take the handles of the pool they are shared through;
// a text already holding that pool's handles keeps its block.
TEST(HeaderLines, ShareWithGivesThePoolsHandles)
{
    TextPool pool;
    HeaderLines a("Date: 1\nServer: nginx");
    HeaderLines b("Date: 2\nServer: nginx");
    a.shareWith(pool);
    b.shareWith(pool);
    EXPECT_EQ(linesOf(a), (std::vector<std::pair<std::string, bool>>{{"Date: 1", false}, {"Server: nginx", true}}));
    const char* handleA = nullptr;
    const char* handleB = nullptr;
    a.forEachLine([&](std::string_view, const SharedText* s) { handleA = s != nullptr ? s->data() : handleA; });
    b.forEachLine([&](std::string_view, const SharedText* s) { handleB = s != nullptr ? s->data() : handleB; });
    EXPECT_EQ(handleA, handleB);

    const std::size_t stored = a.storedBytes();
    const HeaderLines copy = a;
    a.shareWith(pool);
    EXPECT_EQ(a.storedBytes(), stored);
    EXPECT_TRUE(a == copy);
}

TEST(HeaderLines, SharedLinesOutliveThePoolAndTheCopies)
{
    HeaderLines kept;
    {
        TextPool pool;
        const HeaderLines made("Server: nginx\nDate: 1", pool);
        HeaderLines copy = made;
        kept = std::move(copy);
        EXPECT_TRUE(copy.empty()); // NOLINT(bugprone-use-after-move): a moved-from text is empty
    }
    EXPECT_EQ(kept.str(), "Server: nginx\nDate: 1");
    kept.clear();
    EXPECT_TRUE(kept.empty());
    EXPECT_EQ(kept.str(), "");
}

// The JSON form is the plain string; reading takes the reader's pool.
TEST(HeaderLines, JsonFormIsTheText)
{
    const std::string text = "Content-Type: text/html\nDate: x <&>\nServer: nginx\n";
    std::string written;
    {
        json::Writer w(written);
        json::writeValue(w, HeaderLines(text));
    }
    std::string plainWritten;
    {
        json::Writer w(plainWritten);
        json::writeValue(w, text);
    }
    EXPECT_EQ(written, plainWritten);

    TextPool pool;
    json::Reader r(written, json::Mode::Strict);
    r.setTextPool(&pool);
    HeaderLines read;
    ASSERT_TRUE(json::readInto(r, read));
    EXPECT_EQ(read.str(), text);
    EXPECT_EQ(pool.size(), 2u);

    const json::ValueView view = json::viewOf(read);
    EXPECT_EQ(view.kind, json::ValueView::Kind::String);
    EXPECT_EQ(view.text, text);
    EXPECT_TRUE(json::isEmptyValue(HeaderLines()));
    EXPECT_FALSE(json::isEmptyValue(read));
}

} // namespace
} // namespace orv
