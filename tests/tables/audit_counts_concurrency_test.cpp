#include "tables/audit_counts.h"

#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

// The audit's figures read while a crawl adds rows and their link records: each
// reading is one moment of the store, counted on several threads once the audit
// is large, and never counts fewer rows or nofollow links than an earlier reading.
TEST(AuditCountsConcurrency, FiguresReadWhileACrawlAddsRows)
{
    constexpr int kRows = 12000;
    AppState state;
    std::atomic<bool> writing{true};
    std::vector<std::int64_t> seen;
    std::vector<std::int64_t> seenNofollow;
    {
        std::jthread writer([&] {
            for (int i = 0; i < kRows; ++i) {
                PageResult r;
                r.URL = "https://ex.com/d" + std::to_string(i % 3) + "/" + std::to_string(i);
                r.Status = i % 5 == 0 ? 404 : 200;
                r.ContentType = SharedText("text/html");
                r.Title = i % 2 == 0 ? "" : "T";
                LinkRecord link;
                link.Source = SharedText(r.URL);
                link.Target = SharedText("https://ex.com/");
                link.Type = SharedText("html");
                link.IsInternal = true;
                link.Nofollow = i % 2 == 0;
                state.addInternal(std::move(r));
                state.addLinks({link});
            }
            writing = false;
        });
        while (writing) {
            const AuditCounts counts = auditCounts(state);
            seen.push_back(counts.internal);
            seenNofollow.push_back(counts.nofollowLinks);
        }
    }
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i - 1], seen[i]);
        EXPECT_LE(seenNofollow[i - 1], seenNofollow[i]);
    }
    const AuditCounts last = auditCounts(state);
    EXPECT_EQ(last.internal, kRows);
    EXPECT_EQ(last.pages, kRows - kRows / 5);
    EXPECT_EQ(last.noTitle, 4800); // even rows that are pages
    EXPECT_EQ(last.directories.size(), 3u);
    EXPECT_EQ(last.nofollowLinks, kRows / 2);
}

} // namespace
} // namespace orv
