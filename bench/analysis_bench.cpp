// Time and peak memory of each enrichment step on seeded synthetic audits: three
// sizes a tenfold apart and three shapes that stress one step each (60 hreflang
// alternates on every page, one title on every page, 40-hop redirect chains).
//
// Memory is counted by replacing the global allocation functions: "audit" is
// what the store holds before the run, "peak" the most the run held on top of it
// at any moment of a step.
//
// Each audit is enriched once cold and then several times warm, the warm runs
// taking turns across the audits, and the warm runs' fastest figure of each
// step is printed: on a virtual machine the first touch of fresh memory costs
// more than the work itself, and a shared host only ever slows a run down, so
// these are the figures that compare across sizes. The first run's total is
// printed beside them, and at the end the cost of each tenfold step of the
// typical audits.
//
//     orv_analysis_bench            1k and 10k pages, the shapes at 10k
//     orv_analysis_bench --large    also 100k pages with 5M links (minutes, ~10 GB)
//     ... --only "typical 100k"      one audit alone (with --large for the 100k one)
//     ... --runs N                   N warm runs of each audit (3)

#include "analysis/detail/enrich_run.h"
#include "analysis/enrich.h"
#include "analysis/issues_library.h"
#include "store/audit_store.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

// ---------------------------------------------------------------------------
// Counting allocator

namespace {

std::atomic<std::size_t> liveBytes{0};
std::atomic<std::size_t> peakBytes{0};

void* counted(void* p)
{
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    const std::size_t now = liveBytes.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
    std::size_t peak = peakBytes.load();
    while (now > peak && !peakBytes.compare_exchange_weak(peak, now)) {
    }
    return p;
}

void release(void* p) noexcept
{
    if (p != nullptr) {
        liveBytes.fetch_sub(malloc_usable_size(p));
        std::free(p);
    }
}

} // namespace

void* operator new(std::size_t n)
{
    return counted(std::malloc(n == 0 ? 1 : n));
}
void* operator new[](std::size_t n)
{
    return counted(std::malloc(n == 0 ? 1 : n));
}
void* operator new(std::size_t n, std::align_val_t a)
{
    const auto align = static_cast<std::size_t>(a);
    return counted(std::aligned_alloc(align, (n + align - 1) / align * align));
}
void* operator new[](std::size_t n, std::align_val_t a)
{
    return operator new(n, a);
}
void operator delete(void* p) noexcept
{
    release(p);
}
void operator delete[](void* p) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::align_val_t) noexcept
{
    release(p);
}
void operator delete(void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept
{
    release(p);
}

namespace {

using orv::LinkRecord;
using orv::PageResult;

// ---------------------------------------------------------------------------
// Synthetic audits

enum class Shape { Typical, Hreflang60, OneTitle, Chains40 };

struct Spec {
    const char* name;
    Shape shape;
    std::size_t pages;
    std::size_t linksPerPage;
};

std::string pageURL(std::size_t i)
{
    return "https://shop.example.test/catalog/section-" + std::to_string(i % 97) + "/item-" + std::to_string(i) + "/";
}

std::string externalURL(std::size_t i)
{
    return "https://partner-" + std::to_string(i % 50) + ".example.net/ref/" + std::to_string(i);
}

const char* const kLanguages[] = {"en", "de", "fr", "es", "it", "pt", "nl", "sv", "da", "fi", "no", "pl",
                                  "cs", "sk", "hu", "ro", "bg", "el", "tr", "ru", "uk", "be", "kk", "uz",
                                  "ka", "hy", "az", "he", "ar", "fa", "hi", "bn", "ta", "te", "mr", "ur",
                                  "th", "vi", "id", "ms", "tl", "zh", "ja", "ko", "mn", "ne", "si", "km",
                                  "lo", "my", "sw", "am", "yo", "ig", "zu", "xh", "af", "sq", "sr", "hr"};

struct Audit {
    std::vector<PageResult> rows;
    std::vector<PageResult> external;
    std::vector<LinkRecord> links;
    std::vector<std::string> sitemap;
};

Audit generate(const Spec& spec, std::uint64_t seed)
{
    std::mt19937_64 rng(seed);
    auto below = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
    const std::size_t n = spec.pages;
    const std::size_t externals = std::max<std::size_t>(n / 10, 1);
    Audit audit;
    audit.rows.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        PageResult row;
        row.URL = pageURL(i);
        row.Depth = static_cast<std::int64_t>(1 + i % 6);
        row.ParentURL = pageURL(i / 20);
        row.ContentType = orv::SharedText("text/html; charset=utf-8");
        row.Title = spec.shape == Shape::OneTitle
                        ? "One title for the whole shop"
                        : "Item " + std::to_string(i) + " in section " + std::to_string(i % 97);
        row.Desc = "Buy item " + std::to_string(i % (n / 3 + 1)) + " with delivery across the country today";
        row.H1 = "Item " + std::to_string(i);
        row.Indexed = "yes";
        row.WordCount = 300;
        const std::size_t roll = below(100);
        row.Status = roll < 90 ? 200 : roll < 94 ? 301 : roll < 97 ? 404 : roll < 98 ? 0 : 500;
        if (row.Status == 301) {
            row.RedirectTo = orv::SharedText(pageURL(below(n)));
        }
        const std::size_t canon = below(100);
        if (canon < 90) {
            row.Canonical = row.URL;
        }
        else if (canon < 95) {
            row.Canonical = pageURL(below(n));
        }
        if (below(10) == 0) {
            const std::size_t base = i - i % 3;
            std::string text;
            for (std::size_t k = 0; k < 3 && base + k < n; ++k) {
                text += std::string(k ? "|" : "") + kLanguages[k] + " " + pageURL(base + k);
            }
            row.Hreflang = orv::SharedText(std::move(text));
        }
        audit.rows.push_back(std::move(row));
    }
    if (spec.shape == Shape::Hreflang60) {
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t base = i - i % 60;
            std::string text;
            for (std::size_t k = 0; k < 60 && base + k < n; ++k) {
                text += std::string(k ? "|" : "") + kLanguages[k] + " " + pageURL(base + k);
            }
            audit.rows[i].Hreflang = orv::SharedText(std::move(text));
        }
    }
    if (spec.shape == Shape::Chains40) {
        // Groups of 41 pages, each redirecting to the next; the last one answers.
        for (std::size_t i = 0; i < n; ++i) {
            PageResult& row = audit.rows[i];
            if (i % 41 != 40 && i + 1 < n) {
                row.Status = 301;
                row.RedirectTo = orv::SharedText(pageURL(i + 1));
                row.Canonical.clear();
            }
            else {
                row.Status = 200;
                row.RedirectTo.clear();
            }
        }
    }

    for (std::size_t i = 0; i < externals; ++i) {
        PageResult row;
        row.URL = externalURL(i);
        row.IsExternal = true;
        row.Status = below(10) == 0 ? 404 : 200;
        audit.external.push_back(std::move(row));
    }

    audit.links.reserve(n * spec.linksPerPage);
    for (std::size_t i = 0; i < n; ++i) {
        for (std::size_t k = 0; k < spec.linksPerPage; ++k) {
            LinkRecord l;
            l.Source = orv::SharedText(audit.rows[i].URL);
            const std::size_t kind = k % 25;
            if (kind < 10) {
                l.Target = orv::SharedText(pageURL(k % 20)); // the menu every page repeats
                l.IsInternal = true;
            }
            else if (kind < 23) {
                l.Target = orv::SharedText(pageURL(below(n)));
                l.IsInternal = true;
            }
            else {
                l.Target = orv::SharedText(externalURL(below(externals)));
            }
            l.Type = orv::SharedText(kind == 22 ? "image" : "html");
            l.Nofollow = below(50) == 0;
            l.Anchor = orv::SharedText("Link " + std::to_string(k));
            l.Depth = audit.rows[i].Depth + 1;
            audit.links.push_back(std::move(l));
        }
    }

    audit.sitemap.reserve(n + n / 10);
    for (std::size_t i = 0; i < n; ++i) {
        if (below(10) != 0) {
            audit.sitemap.push_back(pageURL(i));
        }
        if (below(50) == 0) {
            audit.sitemap.push_back(pageURL(n + i)); // listed, never crawled
        }
        if (below(100) == 0) {
            audit.sitemap.push_back(pageURL(below(n))); // listed twice
        }
    }
    return audit;
}

// ---------------------------------------------------------------------------
// Measuring

using Clock = std::chrono::steady_clock;

struct Stage {
    const char* name;
    double ms;
    double cpuMs;          // this thread's CPU time: steadier than the wall clock on a busy machine
    std::size_t peakAbove; // bytes held at the peak of the step beyond the audit
};

double mb(std::size_t bytes)
{
    return static_cast<double>(bytes) / (1024.0 * 1024.0);
}

double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) * 1000.0 + static_cast<double>(ts.tv_nsec) / 1e6;
}

template <class Fn> Stage measure(const char* name, std::size_t auditBytes, Fn&& fn)
{
    peakBytes.store(liveBytes.load());
    const double cpuStart = threadCpuMs();
    const auto start = Clock::now();
    fn();
    const auto end = Clock::now();
    const double cpuEnd = threadCpuMs();
    const std::size_t peak = peakBytes.load();
    return Stage{name, std::chrono::duration<double, std::milli>(end - start).count(), cpuEnd - cpuStart,
                 peak > auditBytes ? peak - auditBytes : 0};
}

struct Run {
    std::vector<Stage> stages;
    Stage whole{};
    Stage library{};
    std::size_t auditBytes = 0;
    std::size_t storedBytes = 0;
    std::size_t rows = 0;
    orv::LinkApplyStats applied;

    double total() const
    {
        double sum = 0;
        for (const auto& s : stages) {
            sum += s.ms;
        }
        return sum;
    }
};

Run runSpec(const Spec& spec)
{
    Run result;
    const std::size_t before = liveBytes.load();
    orv::AppState state;
    {
        Audit audit = generate(spec, 20261215);
        for (auto& row : audit.rows) {
            state.addInternal(std::move(row));
        }
        for (auto& row : audit.external) {
            state.addExternal(std::move(row));
        }
        state.addLinks(std::move(audit.links));
        state.write([&](orv::AuditData& d) { d.report.SitemapURLs = std::move(audit.sitemap); });
    }
    result.auditBytes = liveBytes.load() - before;
    const std::size_t base = liveBytes.load();

    std::vector<Stage>& stages = result.stages;
    std::vector<PageResult> rows;
    orv::LinkList links;
    orv::PageRows external;
    std::vector<std::string> sitemap;
    stages.push_back(measure("snapshot", base, [&] {
        rows = state.snapInternal();
        state.read([&](const orv::AuditData& d) {
            links = d.links;
            external = d.external;
            sitemap = d.report.SitemapURLs;
        });
    }));
    std::vector<const PageResult*> externalRows;
    for (const auto& row : external) {
        externalRows.push_back(row.get());
    }
    orv::IssueTables tables;
    orv::LinkCompletions completions;
    {
        orv::detail::LinkBatches spans;
        for (std::size_t i = 0; i < links.batchCount(); ++i) {
            spans.push_back(&links.batch(i));
        }
        std::vector<const PageResult*> rowsRead;
        for (const auto& row : rows) {
            rowsRead.push_back(&row);
        }
        orv::detail::EnrichRun run(rowsRead, externalRows, std::move(spans), sitemap);
        stages.push_back(measure("indexes", base, [&] { run.buildIndexes(); }));
        stages.push_back(measure("link records", base, [&] { run.completeLinks(); }));
        stages.push_back(measure("link scores", base, [&] { run.computeScores(); }));
        stages.push_back(measure("sitemap, hreflang sets", base, [&] { run.buildSitemapIndexes(); }));
        stages.push_back(measure("page pass", base, [&] { run.pagePass(); }));
        stages.push_back(measure("sitemap checks", base, [&] { run.sitemapChecks(); }));
        tables = run.takeTables();
        completions = run.takeLinkCompletions();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            run.applyTo(i, rows[i]);
        }
    }
    // The store step in two: rows and tables swapped in, link records completed.
    stages.push_back(measure("store rows, tables", base, [&] {
        state.replaceInternalRows(std::move(rows));
        state.replaceIssueTables(std::move(tables.redirect), std::move(tables.canonical), std::move(tables.hreflang),
                                 std::move(tables.sitemap));
    }));
    stages.push_back(measure("store links", base,
                             [&] { result.applied = state.completeLinks(std::move(links), std::move(completions)); }));
    external.clear();

    // The entry point as the end of a crawl calls it, over the enriched store,
    // whose rows it enriches where they lie.
    result.storedBytes = liveBytes.load() - before;
    result.whole = measure("enrichStoredAudit", liveBytes.load(), [&] {
        const orv::EnrichedAudit enriched = orv::enrichStoredAudit(state);
        result.rows = enriched.Rows.size();
    });
    // What the end of a crawl builds next from the enriched store.
    result.library = measure("issues library", liveBytes.load(), [&] { orv::rebuildIssuesFromState(state); });
    return result;
}

// The fastest of several warm runs, stage by stage: on a shared machine a run
// is only ever slowed by others, never sped up.
Run fastest(const std::vector<Run>& runs)
{
    Run best = runs.front();
    for (const Run& run : runs) {
        for (std::size_t i = 0; i < best.stages.size(); ++i) {
            best.stages[i].ms = std::min(best.stages[i].ms, run.stages[i].ms);
            best.stages[i].cpuMs = std::min(best.stages[i].cpuMs, run.stages[i].cpuMs);
        }
        best.whole.ms = std::min(best.whole.ms, run.whole.ms);
        best.whole.cpuMs = std::min(best.whole.cpuMs, run.whole.cpuMs);
        best.library.ms = std::min(best.library.ms, run.library.ms);
        best.library.cpuMs = std::min(best.library.cpuMs, run.library.cpuMs);
    }
    return best;
}

void print(const Spec& spec, const Run& run, std::size_t warmRuns, double cold)
{
    std::printf("\n%s: %zu pages, %zu links, audit %.1f MB (fastest of %zu warm runs)\n", spec.name, spec.pages,
                spec.pages * spec.linksPerPage, mb(run.auditBytes), warmRuns);
    double totalCpu = 0;
    std::size_t peak = 0;
    for (const auto& s : run.stages) {
        std::printf("  %-24s %10.1f ms %10.1f ms cpu  peak +%8.1f MB\n", s.name, s.ms, s.cpuMs, mb(s.peakAbove));
        totalCpu += s.cpuMs;
        peak = std::max(peak, s.peakAbove);
    }
    std::printf("  %-24s %10.1f ms %10.1f ms cpu  peak +%8.1f MB (%.2f x audit)\n", "all steps", run.total(), totalCpu,
                mb(peak), static_cast<double>(peak) / static_cast<double>(run.auditBytes));
    std::printf("  %-24s %zu batches in place, %zu copied%s\n", "link records stored", run.applied.inPlace,
                run.applied.copied, run.applied.replaced ? ", list replaced" : "");
    std::printf("  %-24s %10.1f ms %10.1f ms cpu  peak +%8.1f MB (%.2f x enriched audit of %.1f MB, %zu rows)\n",
                run.whole.name, run.whole.ms, run.whole.cpuMs, mb(run.whole.peakAbove),
                static_cast<double>(run.whole.peakAbove) / static_cast<double>(run.storedBytes), mb(run.storedBytes),
                run.rows);
    std::printf("  %-24s %10.1f ms %10.1f ms cpu  peak +%8.1f MB\n", run.library.name, run.library.ms,
                run.library.cpuMs, mb(run.library.peakAbove));
    std::printf("  %-24s %10.1f ms\n", "all steps, first run", cold);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv)
{
    bool large = false;
    std::string_view only;    // --only NAME: that audit alone, for profiling one size
    std::size_t warmRuns = 3; // --runs N
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--large") {
            large = true;
        }
        else if (arg == "--only" && i + 1 < argc) {
            only = argv[++i];
        }
        else if (arg == "--runs" && i + 1 < argc) {
            warmRuns = std::max<std::size_t>(1, std::strtoul(argv[++i], nullptr, 10));
        }
    }
    std::vector<Spec> specs = {
        {"typical 1k", Shape::Typical, 1000, 50},
        {"typical 10k", Shape::Typical, 10000, 50},
    };
    if (large) {
        specs.push_back({"typical 100k", Shape::Typical, 100000, 50});
    }
    specs.push_back({"60 hreflang languages, 10k", Shape::Hreflang60, 10000, 50});
    specs.push_back({"one title, 10k", Shape::OneTitle, 10000, 50});
    specs.push_back({"40-hop chains, 10k", Shape::Chains40, 10000, 50});
    // Freed memory stays with the process, so the second run reuses pages the
    // first one touched.
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, -1);
    std::erase_if(specs, [&](const Spec& spec) { return !only.empty() && only != spec.name; });
    std::vector<double> cold;
    for (const auto& spec : specs) {
        cold.push_back(runSpec(spec).total());
    }
    // Round by round over all the audits rather than audit by audit, so that a
    // slow spell on a shared host falls on every size alike.
    std::vector<std::vector<Run>> warm(specs.size());
    for (std::size_t round = 0; round < warmRuns; ++round) {
        for (std::size_t i = 0; i < specs.size(); ++i) {
            warm[i].push_back(runSpec(specs[i]));
        }
    }
    // The typical audits' totals, for the cost of each tenfold step.
    std::vector<std::pair<const Spec*, double>> typical;
    for (std::size_t i = 0; i < specs.size(); ++i) {
        const Run best = fastest(warm[i]);
        print(specs[i], best, warmRuns, cold[i]);
        if (specs[i].shape == Shape::Typical) {
            typical.emplace_back(&specs[i], best.total());
        }
    }
    for (std::size_t i = 1; i < typical.size(); ++i) {
        std::printf("\n%s -> %s: all steps cost %.1f times more for %.0f times the audit\n", typical[i - 1].first->name,
                    typical[i].first->name, typical[i].second / typical[i - 1].second,
                    static_cast<double>(typical[i].first->pages) / static_cast<double>(typical[i - 1].first->pages));
    }
    return 0;
}
