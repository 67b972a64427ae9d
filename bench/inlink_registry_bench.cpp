// The inlink registry as the crawl's results thread fills it: every page adds
// its internal targets (the crawl's own handles of them) under one lock, then
// asks for its own count. A site of 5,000 pages where each links to the same
// 30 menu pages and to 25 others, so a few targets gather thousands of sources
// and most a few dozen. Time per page added.
//
//     orv_inlink_registry_bench
//     orv_inlink_registry_bench --benchmark_repetitions=5

#include "store/inlink_registry.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int kPages = 5000;
constexpr int kMenu = 30;
constexpr int kOthers = 25;

struct Site {
    std::vector<orv::SharedText> urls;
    std::vector<std::vector<orv::SharedText>> outlinks;
};

const Site& site()
{
    static const Site built = [] {
        Site s;
        for (int i = 0; i < kPages; ++i) {
            s.urls.emplace_back("https://shop.example.ru/catalog/section-" + std::to_string(i % 40) + "/item-" +
                                std::to_string(i) + ".html");
        }
        std::mt19937 rng(7);
        std::uniform_int_distribution<int> any(0, kPages - 1);
        for (int i = 0; i < kPages; ++i) {
            std::vector<orv::SharedText>& links = s.outlinks.emplace_back();
            for (int m = 0; m < kMenu; ++m) {
                links.push_back(s.urls[m]);
            }
            for (int k = 0; k < kOthers; ++k) {
                links.push_back(s.urls[any(rng)]);
            }
        }
        return s;
    }();
    return built;
}

void BM_AddPages(benchmark::State& state)
{
    const Site& s = site();
    for (auto _ : state) {
        orv::InlinkRegistry registry;
        std::size_t counted = 0;
        for (int i = 0; i < kPages; ++i) {
            registry.Add(s.urls[i], s.outlinks[i]);
            counted += registry.Count(s.urls[i].str());
        }
        benchmark::DoNotOptimize(counted);
    }
    // Seconds a page, printed with its unit prefix ("u" for microseconds).
    state.counters["per_page"] = benchmark::Counter(static_cast<double>(state.iterations()) * kPages,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_AddPages)->Unit(benchmark::kMillisecond);

} // namespace
