// One page of /api/table over a store of 100,000 internal pages, the way the
// page asks for it: plain, sorted, on a sub-tab with a filter, and searched;
// plus the table totals and the light report that come with every refresh.

#include "app/api_report.h"
#include "core/state.h"
#include "core/table_pages.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;

orv::PageResult generatedPage(int i)
{
    orv::PageResult p;
    p.URL = "https://example.com/catalog/section-" + std::to_string(i % 97) + "/item-" + std::to_string(i);
    p.Status = i % 50 == 0 ? 404 : (i % 31 == 0 ? 301 : 200);
    p.Depth = i % 7;
    p.Title = (i % 3 == 0 ? "Купить товар номер " : "Product page number ") + std::to_string(i % 20000);
    p.Desc = "Описание страницы каталога с товаром и его свойствами, номер " + std::to_string(i);
    p.H1 = "Товар " + std::to_string(i);
    p.H2Count = i % 4;
    p.ContentType = "text/html; charset=utf-8";
    p.Indexed = i % 11 == 0 ? "no" : "yes";
    p.Links = 40 + i % 60;
    p.InSitemap = i % 2 == 0;
    p.LoadTime = 100 + i % 900;
    p.Size = 20000 + i % 50000;
    p.Canonical = p.URL;
    p.Viewport = "width=device-width, initial-scale=1";
    p.IsHTTPS = true;
    p.HSTS = i % 5 == 0 ? "" : "max-age=31536000";
    p.ImgCount = i % 12;
    p.ImgNoAlt = i % 3;
    p.WordCount = 150 + i % 900;
    p.CrawlPath = {"https://example.com/", "https://example.com/catalog/"};
    for (int k = 0; k < 30; ++k) {
        p.Outlinks.push_back("https://example.com/catalog/item-" + std::to_string((i + k) % kRows));
    }
    p.HeaderText = std::string(600, 'h');
    p.SourceHTML = std::string(2000, 's');
    p.TextSnippet = std::string(400, 't');
    p.Readability = 30 + i % 60;
    return p;
}

orv::AppState& store()
{
    static const std::unique_ptr<orv::AppState> state = [] {
        auto s = std::make_unique<orv::AppState>();
        std::vector<orv::PageResult> rows;
        rows.reserve(kRows);
        for (int i = 0; i < kRows; ++i) {
            rows.push_back(generatedPage(i));
            if (i > 0) {
                s->inlinks().Add(rows[static_cast<std::size_t>(i - 1)].URL, rows.back().URL);
            }
        }
        s->write([](orv::AuditData& d) {
            d.baseURL = "https://example.com";
            d.report.SiteURL = "https://example.com";
        });
        s->replaceInternalRows(std::move(rows));
        return s;
    }();
    return *state;
}

void tablePage(benchmark::State& bench, const char* query)
{
    orv::AppState& state = store();
    orv::HttpRequest request;
    request.method = "GET";
    request.query = query;
    for (auto _ : bench) {
        orv::HttpReply reply;
        orv::handleTable(state, request, reply);
        benchmark::DoNotOptimize(reply.body.data());
    }
}

void BM_TablePlain(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&offset=50000&limit=200");
}
BENCHMARK(BM_TablePlain)->Unit(benchmark::kMillisecond);

void BM_TableSortTitleDesc(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&sort=title:desc&limit=200");
}
BENCHMARK(BM_TableSortTitleDesc)->Unit(benchmark::kMillisecond);

void BM_TableSortStatus(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&sort=status:desc&limit=200");
}
BENCHMARK(BM_TableSortStatus)->Unit(benchmark::kMillisecond);

void BM_TableSortInlinks(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&sort=inlinks_count:desc&limit=200");
}
BENCHMARK(BM_TableSortInlinks)->Unit(benchmark::kMillisecond);

void BM_TableSubTabFilter(benchmark::State& bench)
{
    tablePage(bench, "tab=security&filter=missingHsts&sort=_url_len&limit=200");
}
BENCHMARK(BM_TableSubTabFilter)->Unit(benchmark::kMillisecond);

void BM_TableSearch(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&q=%D1%82%D0%BE%D0%B2%D0%B0%D1%80%20%D0%BD%D0%BE%D0%BC%D0%B5%D1%80%2012&limit=200");
}
BENCHMARK(BM_TableSearch)->Unit(benchmark::kMillisecond);

void BM_TableSearchNoHit(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&q=zzzz-not-there&limit=200");
}
BENCHMARK(BM_TableSearchNoHit)->Unit(benchmark::kMillisecond);

void BM_TableTotals(benchmark::State& bench)
{
    orv::AppState& state = store();
    for (auto _ : bench) {
        auto totals = orv::tableTotalsSnapshot(state);
        benchmark::DoNotOptimize(totals);
    }
}
BENCHMARK(BM_TableTotals)->Unit(benchmark::kMillisecond);

void BM_LightReport(benchmark::State& bench)
{
    orv::AppState& state = store();
    orv::HttpRequest request;
    request.method = "GET";
    request.query = "light=1";
    for (auto _ : bench) {
        orv::HttpReply reply;
        orv::handleFullReport(state, request, reply);
        benchmark::DoNotOptimize(reply.body.data());
    }
}
BENCHMARK(BM_LightReport)->Unit(benchmark::kMillisecond);

} // namespace
