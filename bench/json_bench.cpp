// Writing and reading page rows the way a large crawl file holds them.

#include "core/json.h"
#include "store/page_records.h"

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

namespace {

// Times turning a vector of page rows into indented JSON and decoding such JSON back into rows.
// Both benchmarks take their input from one deterministic generator, run before the timed loop, so
// each run handles the same rows. Throughput is reported in bytes of JSON text, which makes the
// two directions comparable.
std::vector<orv::PageResult> makeRows(int count)
{
    std::vector<orv::PageResult> rows;
    rows.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        orv::PageResult r;
        const std::string url = "https://example.com/catalog/item-" + std::to_string(i) + "/";
        r.URL = url;
        r.Status = 200;
        r.Depth = i % 7;
        r.ParentURL = "https://example.com/catalog/";
        r.DiscoveredFrom = r.ParentURL;
        r.CrawlPath = {orv::SharedText("https://example.com/"), orv::SharedText(r.ParentURL)};
        r.LinkScore = 0.125 * (i % 9);
        r.Title = "Товар номер " + std::to_string(i) + " & <скидка>";
        r.Desc = "Описание товара с доставкой по всей стране, номер " + std::to_string(i);
        r.H1 = "Товар " + std::to_string(i);
        r.H2Count = 3;
        r.ContentType = orv::SharedText("text/html; charset=utf-8");
        r.Indexed = "yes";
        r.Links = 60;
        r.LoadTime = 120 + i % 300;
        r.Size = 40000 + i;
        r.Canonical = url;
        r.Lang = "ru";
        r.Charset = "UTF-8";
        r.WordCount = 800;
        r.IsHTTPS = true;
        r.Inlinks = 12;
        for (int k = 0; k < 40; ++k) {
            // The modulo wraps the targets past the last row to the start: with 10,000 rows, row
            // 9,990 links to items 9,990 to 9,999, then 0 to 29. The first link is the row's own
            // URL.
            r.Outlinks.push_back(
                orv::SharedText("https://example.com/catalog/item-" + std::to_string((i + k) % count) + "/"));
        }
        r.HeaderText = orv::HeaderLines("Content-Type: text/html\nServer: nginx");
        r.TextSnippet = std::string(2000, 'x');
        r.ContentHash = "0123456789abcdef";
        r.Readability = 61.5;
        rows.push_back(std::move(r));
    }
    return rows;
}

void writeRows(benchmark::State& state)
{
    const auto rows = makeRows(static_cast<int>(state.range(0)));
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto text = orv::json::toIndented(rows);
        // The rows don't change between passes, so the last size times the iteration count gives
        // the total bytes.
        bytes = text->size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(writeRows)->Arg(10000)->Unit(benchmark::kMillisecond);

void readRows(benchmark::State& state)
{
    const auto text = *orv::json::toIndented(makeRows(static_cast<int>(state.range(0))));
    for (auto _ : state) {
        // A fresh vector each pass makes decoding pay for its allocations; freeing the rows is
        // timed too.
        std::vector<orv::PageResult> rows;
        if (!orv::json::decodeStrict(text, rows)) {
            state.SkipWithError("decode failed");
            // SkipWithError doesn't leave the loop by itself, hence the break.
            break;
        }
        benchmark::DoNotOptimize(rows);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(text.size() * state.iterations()));
}
BENCHMARK(readRows)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace
