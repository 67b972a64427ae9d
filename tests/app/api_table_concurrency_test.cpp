/*
 * Runs one writer thread that stores 2000 rows with their inlinks, links and errors against five
 * reader threads that ask handleTable for different tabs, filters and sorts. They share one
 * AppState, and an atomic flag tells the readers when the writer is done. Replies must parse as
 * JSON and stay within bounds while writing goes on; the exact row count is checked once the
 * threads have joined.
 */
#include "tables/table_pages.h"

#include "app/api_table.h"
#include "core/json_value.h"
#include "store/audit_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace orv {
namespace {

// Table pages are answered from the store while a crawl appends rows and links
// and counts inlinks: every reply is whole, and no page claims more rows than
// the store held when it answered.
TEST(TableConcurrency, PagesStayWholeWhileACrawlWrites)
{
    AppState state;
    static constexpr int kRows = 2000;
    std::atomic<bool> writing{true};
    std::jthread crawl([&] {
        for (int i = 0; i < kRows; ++i) {
            PageResult row;
            row.URL = "https://ex.com/" + std::to_string(i);
            row.Status = i % 9 == 0 ? 404 : 200;
            row.Title = "Page " + std::to_string(i % 13);
            row.InSitemap = i % 2 == 0;
            state.addInternal(row);
            if (row.Status >= 400) {
                state.addError(row);
            }
            state.inlinks().Add("https://ex.com/", row.URL);
            LinkRecord link;
            link.Source = SharedText("https://ex.com/");
            link.Target = SharedText(row.URL);
            state.addLinks({link});
        }
        writing = false;
    });
    const char* queries[] = {"tab=internal&q=page%201&sort=inlinks_count:desc", "tab=titles&sort=_tlen:desc",
                             "tab=sitemaps&filter=2xx", "tab=links&q=ex.com", "tab=errors&sort=url"};
    std::vector<std::jthread> readers;
    for (const char* query : queries) {
        readers.emplace_back([&state, &writing, query] {
            int rounds = 0;
            // The second condition gives a reader at least two rounds, even when the writer ends
            // before that reader's thread has started.
            while (writing || rounds < 2) {
                HttpRequest request;
                request.query = query;
                HttpReply reply;
                handleTable(state, request, reply);
                collectBody(reply);
                const json::Value body = json::Value::parse(reply.body);
                // One bound fits the five queries: the writer adds one row and one link per step,
                // and an error row for each ninth.
                EXPECT_LE(body["total"].get<std::int64_t>(), kRows) << query;
                EXPECT_LE(body["rows"].size(), 200u) << query;
                (void)tableTotalsSnapshot(state);
                ++rounds;
            }
        });
    }
    crawl.join();
    readers.clear();
    EXPECT_EQ(state.counts().internal, kRows);
}

} // namespace
} // namespace orv
