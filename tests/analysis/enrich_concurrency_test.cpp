/*
 * Enriches a store of 9000 pages and 108000 link records on the test's own thread while three
 * reader threads keep taking snapshots of it. Each reader copies the rows and the link list inside
 * state.read, then reads them twice outside it and raises a shared flag if the two readings
 * differ. A latch lets all four threads start together, and a second flag tells the readers when
 * to stop. The final checks run after the readers have been joined.
 */
#include "analysis/enrich.h"
#include "analysis/issues_library.h"

#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

std::string pageURL(int i)
{
    return "https://ex.test/p" + std::to_string(i);
}

// The end of a crawl's enrichment and issues library over enough rows and
// link records to run in parallel chunks, while readers take the store's rows
// and link batches under its lock and read them after it, some keeping theirs
// a while. A snapshot never changes while it is held (ThreadSanitizer watches
// every row and record the changer touches), and the store ends enriched.
TEST(EnrichConcurrency, StoredRowsEnrichedWhereTheyLieWhileReadersReadThem)
{
    constexpr int kPages = 9000;
    constexpr int kLinks = 12;
    constexpr int kReaders = 3;
    AppState state;
    {
        std::vector<PageResult> rows;
        for (int i = 0; i < kPages; ++i) {
            PageResult row;
            row.URL = pageURL(i);
            row.Status = i % 31 == 7 ? 404 : 200;
            row.ContentType = SharedText("text/html");
            // Page i and page i + 500 get the same title, so each of the 500 titles falls on 18
            // pages; the titleDupes check at the end needs these repeats.
            row.Title = "Title " + std::to_string(i % 500);
            row.TextSnippet = "слово " + std::to_string(i % 700) + " и ещё несколько слов на странице";
            rows.push_back(std::move(row));
        }
        state.replaceInternalRows(std::move(rows));
    }
    for (int i = 0; i < kPages; ++i) {
        std::vector<LinkRecord> batch;
        for (int k = 0; k < kLinks; ++k) {
            LinkRecord link;
            link.Source = SharedText(pageURL(i));
            // Indexes run up to 9299 but pages stop at 8999, so some links point at URLs with no
            // row.
            link.Target = SharedText(pageURL((i * 13 + k * 101) % (kPages + 300)));
            link.Type = SharedText("html");
            link.IsInternal = true;
            batch.push_back(std::move(link));
        }
        state.addLinks(std::move(batch));
    }

    std::atomic<bool> enriching{true};
    std::atomic<bool> changedWhileHeld{false};
    std::latch start(kReaders + 1);
    {
        std::vector<std::jthread> readers;
        for (int r = 0; r < kReaders; ++r) {
            // r is captured by value because the loop changes it while the thread runs; everything
            // captured by reference outlives the threads.
            readers.emplace_back([&, r] {
                start.arrive_and_wait();
                PageRows kept;
                while (enriching.load()) {
                    PageRows rows;
                    LinkList links;
                    state.read([&](const AuditData& d) {
                        rows = d.internal;
                        links = d.links;
                    });
                    std::vector<double> scores;
                    for (const PageRow& row : rows) {
                        scores.push_back(row->LinkScore + static_cast<double>(row->Inlinks));
                    }
                    std::int64_t statuses = 0;
                    links.forEach([&](const LinkView& view) { statuses += view.record().TargetStatus; });
                    std::this_thread::yield();
                    for (std::size_t i = 0; i < rows.size(); ++i) {
                        if (rows[i]->LinkScore + static_cast<double>(rows[i]->Inlinks) != scores[i]) {
                            changedWhileHeld = true;
                        }
                    }
                    std::int64_t again = 0;
                    links.forEach([&](const LinkView& view) { again += view.record().TargetStatus; });
                    if (again != statuses) {
                        changedWhileHeld = true;
                    }
                    if (r == 0) {
                        // The move leaves rows empty, so it has to follow both comparisons. It
                        // also lets go of the set kept from the round before.
                        kept = std::move(rows); // held across the next round
                    }
                }
            });
        }
        start.arrive_and_wait();
        (void)enrichStoredAudit(state);
        refreshStoredIssues(state);
        // This must come before the closing brace: the jthread destructors join there, and a
        // reader leaves its loop only once this flag is false.
        enriching = false;
    }
    EXPECT_FALSE(changedWhileHeld);
    state.read([&](const AuditData& d) {
        ASSERT_EQ(d.internal.size(), static_cast<std::size_t>(kPages));
        for (const PageRow& row : d.internal) {
            EXPECT_GT(row->LinkScore, 0.0) << row->URL;
        }
        EXPECT_FALSE(d.issues.empty());
        EXPECT_FALSE(d.titleDupes.empty());
    });
}

} // namespace
} // namespace orv
