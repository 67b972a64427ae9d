// Crafted crawl files against the process-wide tables of wide link numbers.
// The tables live as long as the process, so the test has a binary of its own
// and checks, after the crafted files, that they left nothing in the tables.

#include "analysis/crawl_file.h"

#include "tests/analysis/archive_fixture.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace orv {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// A file of one page whose links carry the given statuses and depths.
std::string fileWithLinks(const std::vector<std::int64_t>& statuses, const std::vector<std::int64_t>& depths)
{
    std::string text = R"({"version":"1","base_url":"https://wide.test/","internal":[{"url":"https://wide.test/"}],)"
                       R"("links":[)";
    const std::size_t count = std::max(statuses.size(), depths.size());
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += R"({"source":"https://wide.test/","target":"https://wide.test/)" + std::to_string(i) + '"';
        if (i < statuses.size()) {
            text += ",\"status\":" + std::to_string(statuses[i]);
        }
        if (i < depths.size()) {
            text += ",\"depth\":" + std::to_string(depths[i]);
        }
        text += ",\"is_internal\":true}";
    }
    return text + "]}";
}

std::vector<std::int64_t> distinct(std::int64_t first, std::size_t count)
{
    std::vector<std::int64_t> out;
    for (std::size_t i = 0; i < count; ++i) {
        out.push_back(first + static_cast<std::int64_t>(i));
    }
    return out;
}

class CraftedCrawlFileTest : public test::AuditsFolderTest {
protected:
    void fillPrevious(AppState& state)
    {
        PageResult row = test::page("https://before.test/", 200, "Before");
        test::storeCrawl(state, "https://before.test", {row}, {});
    }

    void expectPreviousKept(const AppState& state)
    {
        state.read([](const AuditData& d) {
            EXPECT_EQ(d.baseURL, "https://before.test");
            ASSERT_EQ(d.internal.size(), 1u);
            EXPECT_EQ(d.internal[0]->Title, "Before");
            EXPECT_TRUE(d.links.empty());
        });
    }
};

// The 16-bit table has room for 2^14 wide statuses and the 32-bit one for 2^16
// wide depths; a file may take a quarter of the room left.
TEST_F(CraftedCrawlFileTest, CraftedFilesFailWithTheReadersErrorAndLeaveTheStoreAndTablesAsTheyWere)
{
    struct Case {
        std::string name;
        std::string text;
        std::string error; // the start of the error text
    };
    const std::string truncated = fileWithLinks(distinct(70000, 10), {});
    const std::vector<Case> cases = {
        {"statuses", fileWithLinks(distinct(100000, 4097), {}),
         R"(cannot read number into "status" (integer in range expected) at offset )"},
        {"depths", fileWithLinks({}, distinct(std::int64_t{1} << 40, 16385)),
         R"(cannot read number into "depth" (integer in range expected) at offset )"},
        {"both", fileWithLinks(distinct(200000, 4000), distinct(-(std::int64_t{1} << 40), 16385)),
         R"(cannot read number into "depth" (integer in range expected) at offset )"},
        {"beyond64", R"({"links":[{"status":99999999999999999999}]})",
         R"(cannot read number into "status" (integer in range expected) at offset 20)"},
        {"below64", R"({"links":[{"depth":-99999999999999999999}]})",
         R"(cannot read number into "depth" (integer in range expected) at offset 19)"},
        {"fraction", R"({"links":[{"status":1e400}]})",
         R"(cannot read number into "status" (integer in range expected) at offset 20)"},
        {"truncated", truncated.substr(0, truncated.find("},{", truncated.size() / 2) + 2),
         "invalid JSON: unexpected end of input at offset "},
        {"instring", R"({"base_url":"https://wide.te)", "invalid JSON: unterminated string at offset 28"},
    };
    AppState state;
    fillPrevious(state);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(c.name + ".wrcrawl.json", c.text);
        std::optional<Result<std::string>> opened;
        EXPECT_NO_THROW(opened.emplace(loadCrawlFile(state, c.name + ".wrcrawl.json")));
        ASSERT_TRUE(opened.has_value());
        ASSERT_FALSE(*opened);
        EXPECT_THAT(opened->error().message, StartsWith(c.error));
        expectPreviousKept(state);
    }

    // Nothing the refused files brought was kept: a file may still take a full
    // quarter of each table, with values those files held and values never seen.
    std::vector<std::int64_t> statuses = distinct(100000, 4096);
    std::vector<std::int64_t> depths = distinct(std::int64_t{1} << 40, 16384);
    statuses.back() = -40000;
    depths.back() = std::int64_t{1} << 50;
    writeFile("wide.wrcrawl.json", fileWithLinks(statuses, depths));
    Result<std::string> opened = loadCrawlFile(state, "wide.wrcrawl.json");
    ASSERT_TRUE(opened) << opened.error().message;
    state.read([&](const AuditData& d) {
        ASSERT_EQ(d.links.size(), depths.size());
        std::size_t i = 0;
        d.links.forEach([&](const LinkView& view) {
            const LinkRecord link = view.record();
            if (i < statuses.size()) {
                EXPECT_EQ(static_cast<std::int64_t>(link.Status), statuses[i]);
            }
            EXPECT_EQ(static_cast<std::int64_t>(link.Depth), depths[i]);
            ++i;
        });
    });

    // The file it joined the tables with opens again at no further cost, and a
    // second file with a few new values still finds room.
    ASSERT_TRUE(loadCrawlFile(state, "wide.wrcrawl.json"));
    writeFile("few.wrcrawl.json", fileWithLinks({-50000, 99999}, {-(std::int64_t{1} << 45)}));
    ASSERT_TRUE(loadCrawlFile(state, "few.wrcrawl.json"));
    state.read([](const AuditData& d) {
        std::vector<std::int64_t> seen;
        d.links.forEach([&](const LinkView& view) {
            const LinkRecord link = view.record();
            seen.push_back(link.Status);
            seen.push_back(link.Depth);
        });
        EXPECT_EQ(seen, (std::vector<std::int64_t>{-50000, -(std::int64_t{1} << 45), 99999, 0}));
    });
}

} // namespace
} // namespace orv
