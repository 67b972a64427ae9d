// The flat XLSX export and the audit workbook over generated audits of 10,000
// and 100,000 pages (5 link records a page, external URLs and issue tables in
// proportion): wall time, file size and the resident memory each step added.
//
//     orv_xlsx_bench [pages...]     default: 10000 100000
//
// Memory is read from /proc/self/status. Before each step freed memory goes
// back and the peak restarts at what is resident (/proc/self/clear_refs), so a
// step's figure is its own peak minus what was resident before it. The audit's
// own memory is what the generated store added to the process.
//
// For comparison the workbook's sheets are also built with their rows as texts
// (buildAuditWorkbookSheets), as a writer holding every sheet would need.

#include "bench/generated_store.h"
#include "bench/resident_memory.h"
#include "exports/xlsx.h"
#include "exports/xlsx_workbook.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using orv::bench::startMeasure;
using orv::bench::statusKiB;
using Clock = std::chrono::steady_clock;

double mib(long kib)
{
    return static_cast<double>(kib) / 1024.0;
}

struct Figures {
    double ms = 0;
    long addedKiB = 0;
};

Figures measure(const std::function<void()>& step)
{
    const long before = startMeasure();
    const auto start = Clock::now();
    step();
    Figures f;
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.addedKiB = statusKiB("VmHWM") - before;
    return f;
}

void print(const char* what, const Figures& f, std::uintmax_t bytes)
{
    std::printf("  %-22s %9.1f ms  added %8.1f MiB", what, f.ms, mib(f.addedKiB));
    if (bytes > 0) {
        std::printf("  file %7.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    std::printf("\n");
}

void fail(const char* what, const orv::Status& status)
{
    if (!status) {
        std::fprintf(stderr, "%s: %s\n", what, status.error().message.c_str());
        std::exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {10000, 100000};
    }
    const auto folder = std::filesystem::temp_directory_path() / ("orv_xlsx_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);

    for (const int pages : sizes) {
        const long empty = startMeasure();
        auto state = orv::bench::generatedStore(pages, 5);
        orv::bench::addGeneratedIssueTables(*state, pages);
        const long audit = startMeasure() - empty;
        std::printf("%d pages, the audit's own memory %.1f MiB\n", pages, mib(audit));

        // The crawl hands the flat export the rows it already holds.
        const std::vector<orv::PageResult> rows = state->snapInternal();
        const auto flatPath = folder / "flat_full.xlsx";
        const Figures flat = measure([&] { fail("flat export", orv::exportXLSX(flatPath, rows)); });
        print("flat export", flat, std::filesystem::file_size(flatPath));

        orv::auditWorkbookData data;
        const Figures snapshot = measure([&] {
            data.SiteInfo = state->read([](const orv::AuditData& d) { return d.siteInfo; });
            data.Internal = state->snapInternal();
            data.External = state->snapExternal();
            data.Links = state->snapLinks();
            data.Issues = state->snapIssues();
            orv::IssueTables tables = state->snapIssueTables();
            data.RedirectIssues = std::move(tables.redirect);
            data.CanonicalIssues = std::move(tables.canonical);
            data.HreflangIssues = std::move(tables.hreflang);
            data.SitemapIssues = std::move(tables.sitemap);
            // One page in twenty shares its content with another.
            for (std::size_t i = 0; i < data.Internal.size(); ++i) {
                data.Internal[i].ContentHash = "hash-" + std::to_string(i % (data.Internal.size() * 19 / 20 + 1));
            }
        });
        print("workbook data copied", snapshot, 0);

        const auto workbookPath = folder / "audit_full.xlsx";
        const Figures workbook = measure([&] { fail("workbook", orv::exportAuditXLSX(workbookPath, data)); });
        print("audit workbook", workbook, std::filesystem::file_size(workbookPath));

        const Figures built = measure([&] {
            const auto sheets = orv::buildAuditWorkbookSheets(data);
            std::size_t count = 0;
            for (const auto& sheet : sheets) {
                count += sheet.Rows.size();
            }
            std::printf("  (%zu sheets, %zu rows)\n", sheets.size(), count);
        });
        print("sheets held as texts", built, 0);
        std::printf("  workbook added / audit: %.2f\n",
                    static_cast<double>(workbook.addedKiB) / static_cast<double>(audit));
    }
    std::filesystem::remove_all(folder);
    return 0;
}
