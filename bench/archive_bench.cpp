// Save and open of generated audits: wall time and memory. Not a Google
// Benchmark: the figures that matter are the resident-set peaks of one save
// and one open, which repeated iterations would blur.
//
//     orv_archive_bench [pages...]     (default: 10000 100000)
//
// Memory is read from /proc/self/status; the peak is reset before each step
// through /proc/self/clear_refs, so each step's peak is its own.

#include "analysis/crawl_file.h"
#include "store/audit_store.h"

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

long statusKiB(const char* key)
{
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(key, 0) == 0) {
            return std::strtol(line.c_str() + std::string(key).size(), nullptr, 10);
        }
    }
    return -1;
}

void resetPeak()
{
    ::malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
}

double mib(long kib)
{
    return static_cast<double>(kib) / 1024.0;
}

// One page with the texts a real page carries and ten internal links.
void fill(orv::AppState& state, int pages)
{
    const std::string base = "https://bench.test";
    std::vector<orv::PageResult> rows;
    rows.reserve(static_cast<std::size_t>(pages));
    for (int i = 0; i < pages; ++i) {
        orv::PageResult row;
        row.URL = base + "/catalog/section-" + std::to_string(i % 100) + "/item-" + std::to_string(i);
        row.Status = i % 50 == 0 ? 404 : 200;
        row.Depth = 1 + i % 6;
        row.ParentURL = base + "/catalog/section-" + std::to_string(i % 100);
        row.CrawlPath = {base + "/", row.ParentURL, row.URL};
        row.LinkScore = (i % 1000) / 10.0;
        row.Title = "Товар номер " + std::to_string(i) + " — купить недорого в интернет-магазине";
        row.Desc = "Описание товара " + std::to_string(i) + ": доставка по всей стране, гарантия, отзывы.";
        row.H1 = "Товар " + std::to_string(i);
        row.ContentType = "text/html; charset=utf-8";
        row.Indexed = "yes";
        row.LoadTime = 120 + i % 300;
        row.Size = 40000 + i % 9000;
        row.Canonical = row.URL;
        row.Lang = "ru";
        row.Charset = "utf-8";
        row.Viewport = "width=device-width, initial-scale=1";
        row.WordCount = 300 + i % 700;
        row.IsHTTPS = true;
        row.HeaderText = "content-type: text/html; charset=utf-8\nserver: nginx\ncache-control: max-age=600";
        row.ContentHash = "3f2a9c0d41e8b7a6";
        row.TextHash = "9b8c7d6e5f4a3b2c";
        row.Readability = 55.5;
        for (int k = 1; k <= 10; ++k) {
            row.Outlinks.push_back(base + "/catalog/section-" + std::to_string((i + k) % 100) + "/item-" +
                                   std::to_string((i + k * 7) % pages));
        }
        row.Links = static_cast<std::int64_t>(row.Outlinks.size());
        std::vector<orv::LinkRecord> links;
        for (const auto& target : row.Outlinks) {
            state.inlinks().Add(row.URL, target);
            orv::LinkRecord link;
            link.Source = row.URL;
            link.Target = target;
            link.Anchor = "Товар";
            link.Type = "html";
            link.LinkType = "html";
            link.IsInternal = true;
            link.Status = 200;
            link.SourceStatus = row.Status;
            link.Depth = row.Depth + 1;
            link.SourceDepth = row.Depth;
            link.SourceTitle = row.Title;
            links.push_back(std::move(link));
        }
        state.addLinks(std::move(links));
        rows.push_back(std::move(row));
    }
    state.write([&](orv::AuditData& d) {
        d.baseURL = base;
        d.siteInfo.BaseURL = base;
        d.report.SiteURL = base; // a finished crawl keeps its rows in the report too
        d.params.URL = base;
    });
    state.replaceInternalRows(std::move(rows));
}

template <class Fn> double seconds(Fn&& fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

int run(int pages)
{
    std::string saved;
    {
        resetPeak();
        long before = statusKiB("VmRSS:");
        orv::AppState state;
        fill(state, pages);
        ::malloc_trim(0);
        long audit = statusKiB("VmRSS:") - before;

        resetPeak();
        long atSave = statusKiB("VmRSS:");
        double took = seconds([&] {
            auto result = orv::saveCrawlFile(state);
            if (!result) {
                std::fprintf(stderr, "save failed: %s\n", result.error().message.c_str());
                std::exit(1);
            }
            saved = *result;
        });
        long added = statusKiB("VmHWM:") - atSave;
        std::printf("%7d pages  save: %6.2f s  audit %7.1f MiB  save adds at peak %6.1f MiB (%.0f%%)  file %7.1f MiB\n",
                    pages, took, mib(audit), mib(added), 100.0 * added / audit,
                    static_cast<double>(std::filesystem::file_size(saved)) / (1024.0 * 1024.0));
    }
    {
        // Reading alone, as the comparison does twice.
        double took = seconds([&] {
            auto result = orv::readCrawlFile(saved);
            if (!result) {
                std::fprintf(stderr, "read failed: %s\n", result.error().message.c_str());
                std::exit(1);
            }
        });
        std::printf("%7d pages  read: %6.2f s\n", pages, took);
    }
    {
        resetPeak();
        long before = statusKiB("VmRSS:");
        orv::AppState state;
        double took = seconds([&] {
            auto result = orv::loadCrawlFile(state, saved);
            if (!result) {
                std::fprintf(stderr, "open failed: %s\n", result.error().message.c_str());
                std::exit(1);
            }
        });
        long peak = statusKiB("VmHWM:") - before;
        ::malloc_trim(0);
        long opened = statusKiB("VmRSS:") - before;
        std::printf("%7d pages  open: %6.2f s  opened audit %7.1f MiB  peak %7.1f MiB (%.2fx)\n", pages, took,
                    mib(opened), mib(peak), static_cast<double>(peak) / opened);
    }
    std::filesystem::remove(saved);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "orv_archive_bench";
    std::filesystem::create_directories(folder);
    ::setenv("ORVANTA_AUDITS_DIR", folder.c_str(), 1);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i) {
        sizes.push_back(std::atoi(argv[i]));
    }
    if (sizes.empty()) {
        sizes = {10000, 100000};
    }
    for (int pages : sizes) {
        run(pages);
    }
    return 0;
}
