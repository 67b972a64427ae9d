#include "analysis/crawl_file.h"

#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

// A crawl file saved while a crawl writes into the store shows one moment of
// it: as many rows as link batches and log lines, which the crawl adds together.
TEST(CrawlFileConcurrency, FileSavedDuringACrawlIsOneMoment)
{
    AppState state;
    constexpr int kPages = 900; // every line stays in the log
    std::atomic<bool> writing{true};
    std::jthread crawl([&] {
        for (int i = 0; i < kPages; ++i) {
            PageResult row;
            row.URL = "https://ex.test/p" + std::to_string(i);
            row.Status = 200;
            LinkRecord link;
            link.Source = SharedText(row.URL);
            link.Target = SharedText("https://ex.test/");
            state.inlinks().Add(row.URL, "https://ex.test/");
            const std::string line = std::to_string(i + 1) + "  HTTP 200  " + row.URL;
            state.addCrawledPage(std::make_shared<const PageResult>(std::move(row)), LinkBatch({link}), line);
        }
        writing = false;
    });
    int saves = 0;
    do {
        const CrawlFile file = currentCrawlFile(state);
        ASSERT_EQ(file.Links.size(), file.Internal.size()) << "after " << saves << " saves";
        ASSERT_EQ(file.Logs.size(), file.Internal.size()) << "after " << saves << " saves";
        ++saves;
    } while (writing.load());
    crawl.join();
    const CrawlFile last = currentCrawlFile(state);
    EXPECT_EQ(last.Internal.size(), static_cast<std::size_t>(kPages));
    EXPECT_EQ(last.Logs.size(), static_cast<std::size_t>(kPages));
}

std::string snippetOf(int page, const char* kind)
{
    std::string text;
    for (int line = 0; text.size() < 600 + static_cast<std::size_t>(page % 5) * 700; ++line) {
        text += "<p>" + std::string(kind) + " страницы " + std::to_string(page) + ", строка " + std::to_string(line) +
                "</p>\n";
    }
    return text;
}

std::string fileWithPages(int pages)
{
    CrawlFile file;
    file.BaseURL = "https://ex.test/";
    for (int i = 0; i < pages; ++i) {
        PageResult row;
        row.URL = "https://ex.test/p" + std::to_string(i);
        row.Status = 200;
        row.SourceHTML = snippetOf(i, "код");
        row.TextSnippet = i % 3 == 0 ? std::string("short") : snippetOf(i, "текст");
        file.Internal.push_back(std::make_shared<const PageResult>(std::move(row)));
    }
    std::ostringstream out;
    EXPECT_TRUE(writeCrawlFile(out, file).has_value());
    return out.str();
}

// The snippets of rows read from a file are packed on other threads while
// the reading goes on: every row comes back in the file's order with its own
// snippets, packed, across many batches and a last partial one.
TEST(CrawlFileConcurrency, RowsReadFromAFileKeepTheirOrderAndSnippets)
{
    constexpr int kPages = 1000;
    const Result<CrawlFile> read = decodeCrawlFile(fileWithPages(kPages));
    ASSERT_TRUE(read.has_value()) << read.error().message;
    ASSERT_EQ(read->Internal.size(), static_cast<std::size_t>(kPages));
    for (int i = 0; i < kPages; ++i) {
        const PageResult& row = *read->Internal[static_cast<std::size_t>(i)];
        ASSERT_EQ(row.URL, "https://ex.test/p" + std::to_string(i));
        EXPECT_EQ(row.SourceHTML.str(), snippetOf(i, "код"));
        EXPECT_LT(row.SourceHTML.storedBytes(), row.SourceHTML.size());
        if (i % 3 == 0) {
            EXPECT_EQ(row.TextSnippet.str(), "short");
        }
        else {
            EXPECT_EQ(row.TextSnippet.prefix(243), snippetOf(i, "текст").substr(0, 243));
            EXPECT_LT(row.TextSnippet.storedBytes(), row.TextSnippet.size());
        }
    }
}

// A file that breaks after many rows (batches still being packed) fails with
// the reader's error, and the next file reads whole.
TEST(CrawlFileConcurrency, AFileBrokenAfterManyRowsFailsCleanly)
{
    std::string text = fileWithPages(500);
    const std::size_t late = text.find("\"https://ex.test/p450\"");
    ASSERT_NE(late, std::string::npos);
    text.replace(late, 1, "{");
    EXPECT_FALSE(decodeCrawlFile(text).has_value());
    text.resize(text.find("\"https://ex.test/p300\""));
    EXPECT_FALSE(decodeCrawlFile(text).has_value());
    const Result<CrawlFile> whole = decodeCrawlFile(fileWithPages(70));
    ASSERT_TRUE(whole.has_value());
    EXPECT_EQ(whole->Internal.size(), 70u);
}

} // namespace
} // namespace orv
