// The click depths settled at the end of a crawl: one walk over every page's
// links, once per crawl. Pages as a catalogue crawl leaves them, each linking
// to 30 others through the crawl's shared texts, with the link records of the
// store beside them.

#include "crawler/crawler.h"
#include "store/audit_store.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

constexpr const char* kBase = "https://example.com";

std::string pageURL(int i)
{
    return std::string(kBase) + "/catalog/section-" + std::to_string(i % 97) + "/item-" + std::to_string(i);
}

void BM_SettleClickDepths(benchmark::State& state)
{
    const int pages = static_cast<int>(state.range(0));
    orv::TextPool pool;
    std::vector<orv::PageResult> crawled;
    crawled.reserve(static_cast<std::size_t>(pages));
    orv::AppState store;
    for (int i = 0; i < pages; ++i) {
        orv::PageResult page;
        page.URL = pageURL(i);
        page.CrawlPath = {orv::SharedText(page.URL)};
        std::vector<orv::LinkRecord> links;
        for (int k = 1; k <= 30; ++k) {
            orv::LinkRecord link;
            link.Source = pool.intern(page.URL);
            link.Target = pool.intern(pageURL((i * 7 + k * 13) % pages));
            link.SourceDepth = 0;
            link.Depth = 1;
            page.Outlinks.push_back(link.Target);
            links.push_back(std::move(link));
        }
        store.addLinks(std::move(links));
        crawled.push_back(std::move(page));
    }
    const orv::CrawlStart start{{crawled.front().URL}, true};
    std::vector<orv::PageResult> rows;
    for (auto _ : state) {
        state.PauseTiming();
        rows = crawled; // the rows before, and the copy, outside the time
        state.ResumeTiming();
        orv::settleClickDepths(store, rows, start, kBase, orv::CrawlOptions{});
        benchmark::DoNotOptimize(rows.back().Depth);
    }
    state.SetItemsProcessed(state.iterations() * pages * 30);
}
BENCHMARK(BM_SettleClickDepths)->Arg(100000)->Unit(benchmark::kMillisecond);

} // namespace
