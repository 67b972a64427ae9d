// The writers of the store's shared rows and link batches give, byte for byte,
// the files of plain copies of the same audit: each page shows the inlink count
// handed beside its row (the store's rows keep the count they were stored
// with), and each link record reads where it lies. The workbook is written
// under a small row limit, so every sheet continues on further worksheets and
// the links sheet starts some of them inside a batch, some at a batch's edge.
#include "exports/exports.h"
#include "exports/xlsx_workbook.h"
#include "tests/exports/xlsx_fixture.h"
#include "tests/support/sandbox_dir.h"
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orv {
namespace {

// Batches of 1, 5, 3 and 6 records: sources change inside a batch (runs), and
// some records keep fields of their own (a target URL, text, image alt, rel
// or status that differ from what the record's other fields give).
std::vector<std::vector<LinkRecord>> linkBatches()
{
    std::vector<std::vector<LinkRecord>> batches;
    int n = 0;
    for (const int size : {1, 5, 3, 6}) {
        std::vector<LinkRecord> batch;
        for (int i = 0; i < size; ++i, ++n) {
            LinkRecord link;
            const std::string source = "https://example.com/s" + std::to_string(n / 2);
            link.Source = SharedText(source);
            link.SourceURL = link.Source;
            link.SourceTitle = SharedText("Страница " + std::to_string(n / 2));
            link.SourceStatus = n % 7 == 0 ? 404 : 200;
            link.SourceDepth = n / 2;
            link.Depth = n / 2 + 1;
            link.Target = SharedText("https://example.com/t" + std::to_string(n));
            link.TargetURL = n % 4 == 0 ? SharedText("https://example.com/other" + std::to_string(n)) : link.Target;
            link.NormalizedTarget = link.Target;
            link.Anchor = SharedText(n % 3 == 0 ? "=ссылка \"" + std::to_string(n) + "\"" : "ссылка");
            link.Text = n % 5 == 0 ? SharedText("другой текст") : link.Anchor;
            link.ImageAlt = n % 6 == 0 ? SharedText("alt") : SharedText();
            link.Rel = n % 2 == 0 ? SharedText("nofollow") : SharedText();
            link.Type = SharedText(n % 3 == 0 ? "image" : "html");
            link.LinkType = link.Type;
            link.TargetStatus = n % 5 == 0 ? 301 : 200;
            link.Status = n % 8 == 0 ? 500 : 200;
            link.TargetDepth = n;
            link.IsInternal = n % 3 != 1;
            link.Nofollow = n % 2 == 0;
            link.Sponsored = n % 4 == 1;
            link.UGC = n % 5 == 2;
            link.FromJS = n % 6 == 3;
            batch.push_back(std::move(link));
        }
        batches.push_back(std::move(batch));
    }
    return batches;
}

LinkList linkList(const std::vector<std::vector<LinkRecord>>& batches)
{
    LinkList list;
    for (const auto& batch : batches) {
        list.append(batch);
    }
    return list;
}

std::vector<LinkRecord> flat(const std::vector<std::vector<LinkRecord>>& batches)
{
    std::vector<LinkRecord> links;
    for (const auto& batch : batches) {
        links.insert(links.end(), batch.begin(), batch.end());
    }
    return links;
}

// A count that differs from the one the row was stored with, except on every
// third row.
std::int64_t freshCount(const PageResult& page, std::size_t i)
{
    return i % 3 == 0 ? page.Inlinks : 100 + static_cast<std::int64_t>(i);
}

// The fixture's pages as the store keeps them, with fresh counts beside them,
// and the same pages as plain copies that hold those counts.
struct TwoForms {
    CountedPageRows shared;
    std::vector<PageResult> copies;
};

TwoForms twoForms(std::vector<PageResult> pages)
{
    TwoForms forms;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        pages[i].Inlinks = static_cast<std::int64_t>(i % 4);
        forms.shared.inlinks.push_back(freshCount(pages[i], i));
    }
    forms.copies = pages;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        forms.copies[i].Inlinks = forms.shared.inlinks[i];
    }
    forms.shared.rows = shareRows(std::move(pages));
    return forms;
}

class SharedRowsExport : public ::testing::Test {
protected:
    test::SandboxDir folder_;
};

TEST_F(SharedRowsExport, TheWorkbookOfSharedRowsIsTheWorkbookOfTheirCopies)
{
    auditWorkbookData copies = test::ruleFixture(true);
    const auto batches = linkBatches();
    copies.Links = flat(batches);
    TwoForms internal = twoForms(copies.Internal);
    copies.Internal = internal.copies;

    AuditWorkbookRows rows;
    rows.SiteInfo = copies.SiteInfo;
    rows.Internal = internal.shared;
    rows.External = shareRows(std::vector<PageResult>(copies.External));
    rows.Links = linkList(batches);
    rows.RedirectIssues = copies.RedirectIssues;
    rows.CanonicalIssues = copies.CanonicalIssues;
    rows.HreflangIssues = copies.HreflangIssues;
    rows.SitemapIssues = copies.SitemapIssues;
    ASSERT_GT(rows.Links.batchCount(), 2u);

    for (const std::size_t sheetRows : {std::size_t{1'048'576}, std::size_t{4}, std::size_t{6}}) {
        SCOPED_TRACE(sheetRows);
        const XLSXLimits limits{sheetRows, 32'767};
        rows.IssueRows = issueSheetRows(copies.Issues, limits);
        rows.Limits = limits;
        const auto fromCopies = folder_.path() / "copies.xlsx";
        const auto fromRows = folder_.path() / "rows.xlsx";
        ASSERT_TRUE(exportAuditXLSX(fromCopies, copies, limits));
        ASSERT_TRUE(exportAuditXLSX(fromRows, rows));
        std::string error;
        const auto expected = test::unzipFile(fromCopies, error);
        ASSERT_TRUE(error.empty()) << error;
        const auto written = test::unzipFile(fromRows, error);
        ASSERT_TRUE(error.empty()) << error;
        EXPECT_EQ(written, expected);
        if (sheetRows == 4) {
            // 15 link records, 3 a worksheet: the links sheet fills five.
            const std::string& book = expected.at("xl/workbook.xml");
            EXPECT_NE(book.find("name=\"Links (5)\""), std::string::npos);
            EXPECT_EQ(book.find("name=\"Links (6)\""), std::string::npos);
        }
    }
}

TEST_F(SharedRowsExport, TheCsvAndJsonFilesOfSharedRowsAreThoseOfTheirCopies)
{
    const TwoForms pages = twoForms(test::ruleFixture(true).Internal);
    const std::vector<CountedPage> counted = pages.shared.pages();
    const auto batches = linkBatches();
    const struct {
        const char* name;
        Status (*fromCopies)(const std::filesystem::path&, const TwoForms&, const decltype(batches)&);
        Status (*fromShared)(const std::filesystem::path&, const TwoForms&, const decltype(batches)&);
    } cases[] = {
        {"pages.csv", [](const auto& p, const auto& f, const auto&) { return exportCSV(p, f.copies); },
         [](const auto& p, const auto& f, const auto&) { return exportCountedCSV(p, f.shared.pages()); }},
        {"links.csv", [](const auto& p, const auto&, const auto& b) { return exportLinksCSV(p, flat(b)); },
         [](const auto& p, const auto&, const auto& b) { return exportLinkListCSV(p, linkList(b)); }},
        {"pages.json", [](const auto& p, const auto& f, const auto&) { return exportJSON(p, f.copies); },
         [](const auto& p, const auto& f, const auto&) { return exportCountedJSON(p, f.shared.pages()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto expected = folder_.path() / (std::string("copies_") + c.name);
        const auto written = folder_.path() / (std::string("shared_") + c.name);
        ASSERT_TRUE(c.fromCopies(expected, pages, batches));
        ASSERT_TRUE(c.fromShared(written, pages, batches));
        EXPECT_EQ(test::readFile(written), test::readFile(expected));
    }
    // The counts the files show are the fresh ones, not those the rows keep.
    ASSERT_NE(counted[1].inlinks, counted[1].page->Inlinks);
    const std::string csv = test::readFile(folder_.path() / "shared_pages.csv");
    EXPECT_NE(csv.find("\"" + std::to_string(counted[1].inlinks) + "\""), std::string::npos);
}

} // namespace
} // namespace orv
