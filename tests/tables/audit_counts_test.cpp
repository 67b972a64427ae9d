/*
 * Checks the summary figures of an audit, from the counting itself to the JSON form they are sent
 * in. Rows are counted either through a filled store, which also knows errors, external rows and
 * duplicate groups, or straight from a shared list of rows, where those figures stay at zero.
 * Small hand-made rows fix what counts as a page, how an address becomes a directory and how
 * directories are ranked. A generated audit and a list of 20002 rows then check that the sums hold
 * at size.
 */
#include "tables/audit_counts.h"

#include "core/json_writer.h"
#include "store/audit_store.h"
#include "tests/support/figures_audit.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace orv {
namespace {

// Writes the figures as JSON and parses the text back, so that a comparison looks at values and
// not at spacing.
json::Value encodedCounts(const AuditCounts& counts)
{
    std::string text;
    json::Writer w(text);
    writeAuditCounts(w, counts);
    return json::Value::parse(text);
}

// The generated audit's figures, worked out from its construction (see
// tests/support/figures_audit.h). A count over the first 500 rows would give
// other values for almost every one of them.
const char* const kFiguresAuditCounts = R"({
    "internal": 565, "errors": 2, "external": 3, "title_dupes": 16, "desc_dupes": 4,
    "redirects": 1, "no_response": 1, "links_found": 1680, "slow": 6, "mean_load_ms": 125.30973451327434,
    "schema_pages": 56, "image_pages": 560, "images": 1120, "images_no_alt": 28, "no_alt_pages": 28,
    "not_https": 0, "mixed_content": 0, "missing_hsts": 5, "no_canonical": 0, "url_issues": 0,
    "directories": [{"count": 560, "path": "/docs/"}, {"count": 5, "path": "/other/"}],
    "nofollow_links": 0,
    "pages": 560, "no_title": 11, "no_description": 14, "noindex": 1, "mean_words": 100,
    "titled": 549, "mean_title_length": 11.967213114754099, "title_short": 6, "title_long": 0,
    "described": 546, "mean_description_length": 60, "description_short": 0, "description_long": 0
})";

// The expected figures can be checked against each other: 560 rows under /docs/ and 5 under
// /other/ make the 565 internal ones, and both 549 titled with 11 untitled and 546 described with
// 14 undescribed make the 560 pages.
TEST(AuditCounts, TheWholeAuditInTheStoreGivesItsKnownFigures)
{
    AppState state;
    state.replaceInternalRows(test::figuresAuditRows());
    for (PageResult& row : test::figuresExternalRows()) {
        state.addExternal(std::move(row));
    }
    const AuditCounts counts = auditCounts(state);
    EXPECT_EQ(encodedCounts(counts), json::Value::parse(kFiguresAuditCounts));

    // The rows alone know nothing of the store's other lists.
    const AuditCounts rowsOnly = auditCountsOfRows(shareRows(test::figuresAuditRows()));
    // Through the store the same rows came with 2 errors and 16 title duplicates; here both must
    // be 0.
    EXPECT_EQ(rowsOnly.internal, 565);
    EXPECT_EQ(rowsOnly.errors, 0);
    EXPECT_EQ(rowsOnly.titleDupes, 0);
}

// A page is a row with an HTML or XHTML type and a 2xx status; 204 and 299 still count, 301 does
// not. A row that is no page adds nothing to the missing titles, missing descriptions or noindex
// rows, even when it lacks a title or says noindex, but it still counts as internal.
TEST(AuditCounts, ContentFiguresCountPagesOnly)
{
    // Title and description stay empty, so each row that is a page must count once as missing
    // both.
    auto row = [](std::int64_t status, std::string type, std::string indexed) {
        PageResult p;
        p.URL = "https://s.test/x";
        p.Status = status;
        p.ContentType = SharedText(std::move(type));
        p.Indexed = std::move(indexed);
        return p;
    };
    const struct {
        const char* name;
        PageResult row;
        std::int64_t pages, noTitle, noDescription, noindex;
    } cases[] = {
        {"an HTML 200 without title or description", row(200, "text/html", "yes"), 1, 1, 1, 0},
        {"HTML in capitals with a charset", row(204, "TEXT/HTML; charset=UTF-8", ""), 1, 1, 1, 0},
        {"XHTML", row(200, "application/xhtml+xml", "no"), 1, 1, 1, 1},
        {"a noindex page", row(299, "text/html", "no"), 1, 1, 1, 1},
        {"a 404 error page", row(404, "text/html", "yes"), 0, 0, 0, 0},
        {"a noindex redirect", row(301, "text/html", "no"), 0, 0, 0, 0},
        {"a download", row(200, "text/plain", "yes"), 0, 0, 0, 0},
        {"no content type", row(200, "", "yes"), 0, 0, 0, 0},
        {"no response", row(0, "", ""), 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        std::vector<PageResult> rows{c.row};
        const AuditCounts counts = auditCountsOfRows(shareRows(std::move(rows)));
        EXPECT_EQ(counts.internal, 1) << c.name;
        EXPECT_EQ(counts.pages, c.pages) << c.name;
        EXPECT_EQ(counts.noTitle, c.noTitle) << c.name;
        EXPECT_EQ(counts.noDescription, c.noDescription) << c.name;
        EXPECT_EQ(counts.noindex, c.noindex) << c.name;
        // Where the row is no page, the mean has no pages to divide by and must still be 0.0 and
        // not NaN, which would compare unequal.
        EXPECT_EQ(counts.meanWords, 0.0) << c.name;
    }
}

TEST(AuditCounts, AnEmptyAuditIsZerosWithAnEmptyDirectoryList)
{
    const AuditCounts counts = auditCounts(AppState());
    EXPECT_EQ(counts, AuditCounts{});
    const json::Value encoded = encodedCounts(counts);
    // An empty list must be written as an empty array, not left out or sent as null.
    EXPECT_TRUE(encoded["directories"].is_array() && encoded["directories"].empty());
    EXPECT_EQ(encoded["mean_load_ms"], 0);
    // The same 35 keys as in kFiguresAuditCounts; a figure added to the writer has to be added in
    // both places.
    EXPECT_EQ(encoded.size(), 35u);
}

// The key is the first non-empty part of the path between two slashes. Query and fragment are cut
// off before the path is split, so the /a/ in ?x=/a/ is no directory, and a file at the root gets
// a key of its own, /page.html/. Anything without a path falls back to a single slash.
TEST(AuditCounts, DirectoryKeys)
{
    const struct {
        const char* url;
        const char* key;
    } cases[] = {
        {"https://s.test/docs/a/b.html", "/docs/"},
        {"https://s.test//docs//a", "/docs/"},
        {"https://s.test/page.html", "/page.html/"},
        {"https://s.test/", "/"},
        {"https://s.test", "/"},
        {"https://s.test?x=/a/", "/"},
        {"https://s.test/#/a/", "/"},
        {"https://s.test/a?b=/c/", "/a/"},
        {"https://user@s.test:8080/x/y", "/x/"},
        {"not a url", "/"},
        {"", "/"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(directoryKey(c.url), c.key) << c.url;
    }
}

TEST(AuditCounts, DirectoriesRankLargestFirstTiesInFirstAppearanceAndKeepTwenty)
{
    std::vector<PageResult> rows;
    auto add = [&rows](const std::string& path, int times) {
        for (int i = 0; i < times; ++i) {
            PageResult p;
            p.URL = "https://s.test/" + path + "/" + std::to_string(i);
            rows.push_back(std::move(p));
        }
    };
    // This makes 28 directories: one with 3 rows, 25 with 2 and two with 1. After /a/ come /d0/ to
    // /d18/, which fills the twenty places; /b/ was seen first but is too small to stay.
    add("b", 1);
    add("a", 3);
    add("c", 1);
    for (int d = 0; d < 25; ++d) {
        add("d" + std::to_string(d), 2);
    }
    const AuditCounts counts = auditCountsOfRows(shareRows(std::move(rows)));
    // Stops the test here if the list is short, since the lines below index up to 19.
    ASSERT_EQ(counts.directories.size(), kDirectoryLines);
    EXPECT_EQ(counts.directories[0], (DirectoryCount{"/a/", 3}));
    EXPECT_EQ(counts.directories[1], (DirectoryCount{"/d0/", 2}));
    EXPECT_EQ(counts.directories[19], (DirectoryCount{"/d18/", 2}));
}

TEST(AuditCounts, ALargeAuditCountedInSlicesKeepsItsSumsAndDirectoryOrder)
{
    // Past the size at which the rows are counted on several threads: the slices'
    // sums add up, and directories of equal size keep their first appearance
    // across the slices' borders.
    std::vector<PageResult> rows;
    // Each of the four directories gets 5000 rows. Every fifth title is empty, so 4000 are missing
    // and 16000 remain, each of 9 letters but 18 bytes, which shows that the mean counts letters.
    // Load times run from 0 to 9 and sum to 45 per ten rows, 90000 in all.
    for (int i = 0; i < 20000; ++i) {
        PageResult p;
        p.URL = "https://s.test/d" + std::to_string(i % 4) + "/" + std::to_string(i);
        p.Status = 200;
        p.ContentType = SharedText("text/html");
        p.Title = i % 5 == 0 ? "" : "Заголовок";
        p.LoadTime = i % 10;
        rows.push_back(std::move(p));
    }
    // These two stand at the very end, in one-row directories that must keep their order. As 404
    // rows they are internal but no pages, and they still enter the load time mean, which is why
    // it divides by 20002.
    for (const char* late : {"https://s.test/late1/", "https://s.test/late2/"}) {
        PageResult p;
        p.URL = late;
        p.Status = 404;
        rows.push_back(std::move(p));
    }
    const AuditCounts counts = auditCountsOfRows(shareRows(std::move(rows)));
    EXPECT_EQ(counts.internal, 20002);
    EXPECT_EQ(counts.pages, 20000);
    EXPECT_EQ(counts.noTitle, 4000);
    EXPECT_EQ(counts.titled, 16000);
    EXPECT_EQ(counts.meanTitleLength, 9.0);
    EXPECT_DOUBLE_EQ(counts.meanLoadMs, 90000.0 / 20002.0);
    EXPECT_EQ(counts.directories,
              (std::vector<DirectoryCount>{
                  {"/d0/", 5000}, {"/d1/", 5000}, {"/d2/", 5000}, {"/d3/", 5000}, {"/late1/", 1}, {"/late2/", 1}}));
}

} // namespace
} // namespace orv
