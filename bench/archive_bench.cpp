// Save and open of generated audits: wall time and memory. Not a Google
// Benchmark: the figures that matter are the resident-set peaks of one save
// and one open, which repeated iterations would blur.
//
//     orv_archive_bench [--runs N] [--synthetic] [pages...]     (default: 5 runs, 10000 100000)
//
// Each page carries the snippets a crawl keeps: its source and its visible
// text, both cut to 8,000 bytes, taken from the pages of Debian's python3-doc
// HTML manual (each page from another manual page, or from further into one
// once every page was used), so they pack as real pages do. `--synthetic`
// leaves the snippets out, as the bench did before it had real ones.
//
// Reading and opening run N times with the snippets packed and N times with
// packing switched off (alternating, so a loaded machine weighs on both
// alike); the medians of wall time, CPU time of the whole process (every
// thread) and of the thread that reads or opens alone, and peak memory are
// printed. On a loaded machine the wall time follows the share of the cores
// the bench gets; the reading thread's own CPU time shows what it costs where
// the cores are free.
//
// Memory is read from /proc/self/status; the peak is reset before each step
// through /proc/self/clear_refs, so each step's peak is its own.
//
// The open is also measured in its two halves: the decoding (reading the file)
// and the completion after it (the report's copy of the rows, the inlink
// rebuild, the store swap), each peak taken from the memory before the open.
// Last, the audit is given its issue tables and library as a crawl's end gives
// them, saved twice, and the two files are compared: the compare's peak
// (from the memory before it) and CPU time, beside the newer file's open.

#include "analysis/compare.h"
#include "analysis/crawl_file.h"
#include "analysis/enrich.h"
#include "analysis/issues_library.h"
#include "core/packed_text.h"
#include "core/text.h"
#include "crawler/detail/html_tree.h"
#include "crawler/scrape.h"
#include "store/audit_store.h"

#include <malloc.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kSnippetBytes = 8000;

// A page of the manual: its HTML and the visible text the crawl would keep.
struct RealPage {
    std::string html;
    std::string text;
};

std::vector<RealPage> loadManual()
{
    std::vector<std::filesystem::path> files;
    for (const char* folder : {"/usr/share/doc/python3-doc/html", "/usr/share/doc/python3/html"}) {
        std::error_code error;
        if (!std::filesystem::is_directory(folder, error)) {
            continue;
        }
        for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
            if (entry.is_regular_file() && entry.path().extension() == ".html" && entry.file_size() > kSnippetBytes) {
                files.push_back(entry.path());
            }
        }
        break;
    }
    std::sort(files.begin(), files.end());
    std::vector<RealPage> pages;
    for (const auto& file : files) {
        std::ifstream in(file, std::ios::binary);
        RealPage page;
        page.html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const auto document = orv::parseHTML(page.html);
        if (!document) {
            continue;
        }
        page.text = orv::summarizeVisibleText(orv::visibleText(document->document()), page.html.size()).snippet;
        if (page.text.size() > kSnippetBytes / 4) {
            pages.push_back(std::move(page));
        }
    }
    return pages;
}

// Up to 8,000 bytes of `text` from about `from` on, starting at a character.
std::string cutFrom(const std::string& text, std::size_t from)
{
    from = text.size() > kSnippetBytes ? from % (text.size() - kSnippetBytes) : 0;
    while (from < text.size() && (static_cast<unsigned char>(text[from]) & 0xC0) == 0x80) {
        ++from;
    }
    return orv::clipText(std::string_view(text).substr(from), static_cast<long long>(kSnippetBytes));
}

double cpuSeconds(clockid_t clock = CLOCK_PROCESS_CPUTIME_ID)
{
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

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
void fill(orv::AppState& state, int pages, const std::vector<RealPage>& manual)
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
        row.CrawlPath = {orv::SharedText(base + "/"), orv::SharedText(row.ParentURL), orv::SharedText(row.URL)};
        row.LinkScore = (i % 1000) / 10.0;
        row.Title = "Товар номер " + std::to_string(i) + " — купить недорого в интернет-магазине";
        row.Desc = "Описание товара " + std::to_string(i) + ": доставка по всей стране, гарантия, отзывы.";
        row.H1 = "Товар " + std::to_string(i);
        row.ContentType = orv::SharedText("text/html; charset=utf-8");
        row.Indexed = "yes";
        row.LoadTime = 120 + i % 300;
        row.Size = 40000 + i % 9000;
        row.Canonical = row.URL;
        row.Lang = "ru";
        row.Charset = "utf-8";
        row.Viewport = orv::SharedText("width=device-width, initial-scale=1");
        row.WordCount = 300 + i % 700;
        row.IsHTTPS = true;
        row.HeaderText =
            orv::HeaderLines("content-type: text/html; charset=utf-8\nserver: nginx\ncache-control: max-age=600");
        row.ContentHash = "3f2a9c0d41e8b7a6";
        row.TextHash = "9b8c7d6e5f4a3b2c";
        row.Readability = 55.5;
        if (!manual.empty()) {
            // Each round over the manual starts further into its pages.
            const RealPage& page = manual[static_cast<std::size_t>(i) % manual.size()];
            const std::size_t round = static_cast<std::size_t>(i) / manual.size();
            row.SourceHTML = cutFrom(page.html, round * 1531);
            row.TextSnippet = cutFrom(page.text, round * 757);
        }
        for (int k = 1; k <= 10; ++k) {
            row.Outlinks.push_back(orv::SharedText(base + "/catalog/section-" + std::to_string((i + k) % 100) +
                                                   "/item-" + std::to_string((i + k * 7) % pages)));
        }
        row.Links = static_cast<std::int64_t>(row.Outlinks.size());
        std::vector<orv::LinkRecord> links;
        for (const auto& target : row.Outlinks) {
            state.inlinks().Add(row.URL, target);
            orv::LinkRecord link;
            link.Source = orv::SharedText(row.URL);
            link.Target = target;
            link.Anchor = orv::SharedText("Товар");
            link.Type = orv::SharedText("html");
            link.LinkType = orv::SharedText("html");
            link.IsInternal = true;
            link.Status = 200;
            link.SourceStatus = row.Status;
            link.Depth = row.Depth + 1;
            link.SourceDepth = row.Depth;
            link.SourceTitle = orv::SharedText(row.Title);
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

struct Figures {
    double wall = 0;
    double cpu = 0;
    double ownCpu = 0; // of the thread that reads, alone
    long peakKiB = 0;
    long heldKiB = 0;
    long decodePeakKiB = 0;     // of the decoding alone, from before the open
    long completionPeakKiB = 0; // of the completion alone, from before the open
};

// Reads the file alone, as the comparison does twice.
Figures readOnce(const std::string& saved)
{
    Figures figures;
    const double cpu = cpuSeconds();
    const double ownCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    figures.wall = seconds([&] {
        auto result = orv::readCrawlFile(saved);
        if (!result) {
            std::fprintf(stderr, "read failed: %s\n", result.error().message.c_str());
            std::exit(1);
        }
    });
    figures.cpu = cpuSeconds() - cpu;
    figures.ownCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - ownCpu;
    return figures;
}

Figures openOnce(const std::string& saved)
{
    Figures figures;
    resetPeak();
    const long before = statusKiB("VmRSS:");
    orv::AppState state;
    const double cpu = cpuSeconds();
    const double ownCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    figures.wall = seconds([&] {
        auto result = orv::loadCrawlFile(state, saved);
        if (!result) {
            std::fprintf(stderr, "open failed: %s\n", result.error().message.c_str());
            std::exit(1);
        }
    });
    figures.cpu = cpuSeconds() - cpu;
    figures.ownCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - ownCpu;
    figures.peakKiB = statusKiB("VmHWM:") - before;
    ::malloc_trim(0);
    figures.heldKiB = statusKiB("VmRSS:") - before;
    return figures;
}

// The open in its two halves, each peak from the memory before the open.
Figures openInSteps(const std::string& saved)
{
    Figures figures;
    resetPeak();
    const long before = statusKiB("VmRSS:");
    orv::AppState state;
    const double cpu = cpuSeconds();
    figures.wall = seconds([&] {
        auto result = orv::readCrawlFile(saved);
        if (!result) {
            std::fprintf(stderr, "read failed: %s\n", result.error().message.c_str());
            std::exit(1);
        }
        figures.decodePeakKiB = statusKiB("VmHWM:") - before;
        std::ofstream("/proc/self/clear_refs") << "5";
        orv::installCrawlFile(state, std::move(*result));
        figures.completionPeakKiB = statusKiB("VmHWM:") - before;
    });
    figures.cpu = cpuSeconds() - cpu;
    ::malloc_trim(0);
    figures.heldKiB = statusKiB("VmRSS:") - before;
    return figures;
}

// The two newest files compared, as the compare route does.
Figures compareOnce()
{
    Figures figures;
    orv::AppState state;
    resetPeak();
    const long before = statusKiB("VmRSS:");
    const double cpu = cpuSeconds();
    const double ownCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    figures.wall = seconds([&] {
        auto result = orv::compareLatestCrawls(state);
        if (!result) {
            std::fprintf(stderr, "compare failed: %s\n", result.error().message.c_str());
            std::exit(1);
        }
    });
    figures.cpu = cpuSeconds() - cpu;
    figures.ownCpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID) - ownCpu;
    figures.peakKiB = statusKiB("VmHWM:") - before;
    return figures;
}

void printMedians(int pages, const char* step, const char* packing, const std::vector<Figures>& runs, bool memory)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    std::vector<double> ownCpu;
    std::vector<double> peak;
    std::vector<double> held;
    for (const Figures& f : runs) {
        wall.push_back(f.wall);
        cpu.push_back(f.cpu);
        ownCpu.push_back(f.ownCpu);
        peak.push_back(static_cast<double>(f.peakKiB));
        held.push_back(static_cast<double>(f.heldKiB));
    }
    std::printf("%7d pages  %s, %-6s median of %zu: %6.3f s  CPU %6.3f s (its own thread %6.3f s)", pages, step,
                packing, runs.size(), median(wall), median(cpu), median(ownCpu));
    if (memory) {
        std::printf("  opened audit %7.1f MiB  peak %7.1f MiB", median(held) / 1024.0, median(peak) / 1024.0);
    }
    std::printf("\n");
}

// Two files that carry issue tables and a library, as after a crawl: the
// bench's audit enriched, its library built, and saved twice.
void compareFiles(int pages, int runs, const std::vector<RealPage>& manual)
{
    std::vector<std::string> files;
    {
        orv::AppState state;
        fill(state, pages, manual);
        std::vector<orv::PageResult> rows;
        state.read([&](const orv::AuditData& d) {
            for (const auto& row : d.internal) {
                rows.push_back(*row);
            }
        });
        orv::enrichAudit(state, std::move(rows));
        orv::rebuildIssuesFromState(state);
        for (int i = 0; i < 2; ++i) {
            auto result = orv::saveCrawlFile(state);
            if (!result) {
                std::fprintf(stderr, "save failed: %s\n", result.error().message.c_str());
                std::exit(1);
            }
            files.push_back(*result);
        }
        const orv::CrawlFile file = orv::currentCrawlFile(state);
        std::printf("%7d pages  compared files: issue tables %s, %zu library entries\n", pages,
                    file.hasIssueTables() ? "yes" : "no", file.Issues.size());
    }
    std::vector<Figures> compares;
    std::vector<Figures> opens;
    for (int r = 0; r < runs; ++r) {
        compares.push_back(compareOnce());
        opens.push_back(openOnce(files.back()));
    }
    printMedians(pages, "open of the newer compared file", "packed", opens, true);
    std::vector<double> peak;
    std::vector<double> held;
    for (std::size_t i = 0; i < compares.size(); ++i) {
        peak.push_back(static_cast<double>(compares[i].peakKiB));
        held.push_back(static_cast<double>(opens[i].heldKiB));
    }
    printMedians(pages, "compare", "packed", compares, false);
    std::printf("%7d pages  compare peak %7.1f MiB = %.2f times the newer file's opened audit\n", pages,
                median(peak) / 1024.0, median(peak) / median(held));
    for (const auto& file : files) {
        std::filesystem::remove(file);
    }
}

int run(int pages, int runs, const std::vector<RealPage>& manual)
{
    std::string saved;
    {
        resetPeak();
        long before = statusKiB("VmRSS:");
        orv::AppState state;
        fill(state, pages, manual);
        ::malloc_trim(0);
        long audit = statusKiB("VmRSS:") - before;

        std::size_t snippetBytes = 0;
        std::size_t storedBytes = 0;
        state.read([&](const orv::AuditData& d) {
            for (const auto& row : d.internal) {
                snippetBytes += row->SourceHTML.size() + row->TextSnippet.size();
                storedBytes += row->SourceHTML.storedBytes() + row->TextSnippet.storedBytes();
            }
        });
        if (snippetBytes != 0) {
            std::printf("%7d pages  snippets %.0f B a page, packed to %.0f B (%.1f%%)\n", pages,
                        static_cast<double>(snippetBytes) / pages, static_cast<double>(storedBytes) / pages,
                        100.0 * static_cast<double>(storedBytes) / static_cast<double>(snippetBytes));
        }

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
    std::vector<Figures> packedReads;
    std::vector<Figures> plainReads;
    std::vector<Figures> packedOpens;
    std::vector<Figures> plainOpens;
    for (int r = 0; r < runs; ++r) {
        packedReads.push_back(readOnce(saved));
        orv::setTextPacking(false);
        plainReads.push_back(readOnce(saved));
        orv::setTextPacking(true);
    }
    for (int r = 0; r < runs; ++r) {
        packedOpens.push_back(openOnce(saved));
        orv::setTextPacking(false);
        plainOpens.push_back(openOnce(saved));
        orv::setTextPacking(true);
    }
    printMedians(pages, "read", "packed", packedReads, false);
    printMedians(pages, "read", "plain", plainReads, false);
    printMedians(pages, "open", "packed", packedOpens, true);
    printMedians(pages, "open", "plain", plainOpens, true);
    std::vector<Figures> steps;
    for (int r = 0; r < runs; ++r) {
        steps.push_back(openInSteps(saved));
    }
    std::filesystem::remove(saved);
    {
        std::vector<double> decode;
        std::vector<double> completion;
        std::vector<double> held;
        for (const Figures& f : steps) {
            decode.push_back(static_cast<double>(f.decodePeakKiB));
            completion.push_back(static_cast<double>(f.completionPeakKiB));
            held.push_back(static_cast<double>(f.heldKiB));
        }
        std::printf("%7d pages  open in two steps, packed, median of %zu: decoding peak %7.1f MiB  completion peak "
                    "%7.1f MiB  opened audit %7.1f MiB\n",
                    pages, steps.size(), median(decode) / 1024.0, median(completion) / 1024.0, median(held) / 1024.0);
    }
    compareFiles(pages, runs, manual);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    std::filesystem::path folder = std::filesystem::temp_directory_path() / "orv_archive_bench";
    std::filesystem::create_directories(folder);
    ::setenv("ORVANTA_AUDITS_DIR", folder.c_str(), 1);
    std::vector<int> sizes;
    int runs = 5;
    bool synthetic = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        }
        else if (std::strcmp(argv[i], "--synthetic") == 0) {
            synthetic = true;
        }
        else {
            sizes.push_back(std::atoi(argv[i]));
        }
    }
    if (sizes.empty()) {
        sizes = {10000, 100000};
    }
    std::vector<RealPage> manual;
    if (!synthetic) {
        manual = loadManual();
        if (manual.empty()) {
            std::fprintf(stderr, "no pages of python3-doc's HTML manual found (scripts/install-deps --bench "
                                 "installs it; --synthetic runs without them)\n");
            return 1;
        }
        std::printf("snippets from %zu pages of python3-doc's manual\n", manual.size());
    }
    for (int pages : sizes) {
        run(pages, runs, manual);
    }
    return 0;
}
