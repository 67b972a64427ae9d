// A crawl file saved while a crawl writes into the store shows one moment of
// it: as many rows as link batches and log lines, which the crawl adds together.
#include "analysis/crawl_file.h"

#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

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
            link.Source = row.URL;
            link.Target = "https://ex.test/";
            state.inlinks().Add(row.URL, "https://ex.test/");
            const std::string line = std::to_string(i + 1) + "  HTTP 200  " + row.URL;
            state.addCrawledPage(std::make_shared<const PageResult>(std::move(row)), {link}, line);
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

} // namespace
} // namespace orv
