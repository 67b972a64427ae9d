#include "tables/audit_counts.h"

#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

// The audit's figures read while a crawl adds rows: each reading is one moment
// of the store, counted on several threads once the audit is large, and never
// counts fewer rows than an earlier reading.
TEST(AuditCountsConcurrency, FiguresReadWhileACrawlAddsRows)
{
    constexpr int kRows = 12000;
    AppState state;
    std::atomic<bool> writing{true};
    std::vector<std::int64_t> seen;
    {
        std::jthread writer([&] {
            for (int i = 0; i < kRows; ++i) {
                PageResult r;
                r.URL = "https://ex.com/d" + std::to_string(i % 3) + "/" + std::to_string(i);
                r.Status = i % 5 == 0 ? 404 : 200;
                r.ContentType = SharedText("text/html");
                r.Title = i % 2 == 0 ? "" : "T";
                state.addInternal(std::move(r));
            }
            writing = false;
        });
        while (writing) {
            seen.push_back(auditCounts(state).internal);
        }
    }
    for (std::size_t i = 1; i < seen.size(); ++i) {
        EXPECT_LE(seen[i - 1], seen[i]);
    }
    const AuditCounts last = auditCounts(state);
    EXPECT_EQ(last.internal, kRows);
    EXPECT_EQ(last.pages, kRows - kRows / 5);
    EXPECT_EQ(last.noTitle, 4800); // even rows that are pages
    EXPECT_EQ(last.directories.size(), 3u);
}

} // namespace
} // namespace orv
