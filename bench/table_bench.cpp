// One page of /api/table over a store of 100,000 internal pages, the way the
// page asks for it: plain, sorted, on a sub-tab with a filter, and searched;
// plus the table totals, the audit's figures and the light report that come
// with every refresh.

#include "app/api_report.h"
#include "app/api_table.h"
#include "bench/generated_store.h"
#include "store/audit_store.h"
#include "tables/audit_counts.h"
#include "tables/table_pages.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kRows = 100000;

orv::AppState& store()
{
    static const std::unique_ptr<orv::AppState> state = orv::bench::generatedStore(kRows);
    return *state;
}

// A page is answered on several threads: the times are wall-clock times, and
// "CPU" is what every thread of the process spent on it.
void tablePage(benchmark::State& bench, const char* query)
{
    orv::AppState& state = store();
    orv::HttpRequest request;
    request.method = "GET";
    request.query = query;
    for (auto _ : bench) {
        orv::HttpReply reply;
        orv::handleTable(state, request, reply);
        orv::collectBody(reply);
        benchmark::DoNotOptimize(reply.body.data());
    }
}

void BM_TablePlain(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&offset=50000&limit=200");
}
BENCHMARK(BM_TablePlain)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableSortTitleDesc(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&sort=title:desc&limit=200");
}
BENCHMARK(BM_TableSortTitleDesc)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableSortStatus(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&sort=status:desc&limit=200");
}
BENCHMARK(BM_TableSortStatus)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableSortInlinks(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&sort=inlinks_count:desc&limit=200");
}
BENCHMARK(BM_TableSortInlinks)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableSubTabFilter(benchmark::State& bench)
{
    tablePage(bench, "tab=security&filter=missingHsts&sort=_url_len&limit=200");
}
BENCHMARK(BM_TableSubTabFilter)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same sorted, filtered page with and without a search text that almost
// no row holds, so the search reads every column of every filtered row.
void BM_TableFilterSorted(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&filter=2xx&sort=title:desc&limit=200");
}
BENCHMARK(BM_TableFilterSorted)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableFilterSortedSearch(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&filter=2xx&sort=title:desc&q=p1&limit=200");
}
BENCHMARK(BM_TableFilterSortedSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableSubTabFilterSearch(benchmark::State& bench)
{
    tablePage(bench, "tab=security&filter=missingHsts&sort=_url_len&q=p1&limit=200");
}
BENCHMARK(BM_TableSubTabFilterSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableSearch(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&q=%D1%82%D0%BE%D0%B2%D0%B0%D1%80%20%D0%BD%D0%BE%D0%BC%D0%B5%D1%80%2012&limit=200");
}
BENCHMARK(BM_TableSearch)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableSearchNoHit(benchmark::State& bench)
{
    tablePage(bench, "tab=internal&q=zzzz-not-there&limit=200");
}
BENCHMARK(BM_TableSearchNoHit)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TableTotals(benchmark::State& bench)
{
    orv::AppState& state = store();
    for (auto _ : bench) {
        auto totals = orv::tableTotalsSnapshot(state);
        benchmark::DoNotOptimize(totals);
    }
}
BENCHMARK(BM_TableTotals)->Unit(benchmark::kMillisecond);

// The audit's figures that the light report carries beside the totals.
void BM_AuditCounts(benchmark::State& bench)
{
    orv::AppState& state = store();
    for (auto _ : bench) {
        auto counts = orv::auditCounts(state);
        benchmark::DoNotOptimize(counts);
    }
}
BENCHMARK(BM_AuditCounts)->Unit(benchmark::kMillisecond);

void BM_LightReport(benchmark::State& bench)
{
    orv::AppState& state = store();
    orv::HttpRequest request;
    request.method = "GET";
    request.query = "light=1";
    for (auto _ : bench) {
        orv::HttpReply reply;
        orv::handleFullReport(state, request, reply);
        orv::collectBody(reply);
        benchmark::DoNotOptimize(reply.body.data());
    }
}
BENCHMARK(BM_LightReport)->Unit(benchmark::kMillisecond);

} // namespace
