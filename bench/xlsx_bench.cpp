// The flat XLSX export and the audit workbook over generated audits of 10,000
// and 100,000 pages: wall time, file size and the resident memory each added.
//
//     orv_xlsx_bench [pages...]     default: 10000 100000
//
// The audit is shaped like a crawl of the benchmark's synthetic site (bench/crawl):
// 55 link records a page, as many as that crawl keeps, their texts shared as
// the crawl's text pool shares them (a page's URL and title once for all its
// links and the links to it, the few anchor texts once for the site), external
// URLs and issue tables in proportion, one page in twenty sharing its content
// with another.
//
// The workbook is asked for as the page asks for it, through /api/export/xlsx:
// the route takes what it writes from the store, writes the file and sends it,
// and the body is read to its end. Its figure is everything the request added
// to the process, whatever it takes from the store included.
//
// Each step prints its wall time and the process's CPU time over it. Memory is
// read from /proc/self/status. Before each step freed memory goes
// back and the peak restarts at what is resident (/proc/self/clear_refs), so a
// step's figure is its own peak minus what was resident before it. The audit's
// own memory is what the generated store added to the process.

#include "app/api_exports.h"
#include "bench/generated_store.h"
#include "bench/resident_memory.h"
#include "exports/xlsx.h"
#include "platform/http_message.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using orv::bench::startMeasure;
using orv::bench::statusKiB;
using Clock = std::chrono::steady_clock;

constexpr int kLinksPerPage = 55;

double mib(long kib)
{
    return static_cast<double>(kib) / 1024.0;
}

struct Figures {
    double ms = 0;
    double cpuMs = 0;
    long addedKiB = 0;
};

// User and system time of the whole process: on a loaded machine the wall
// time says more about the other processes than about the step.
double cpuMillis()
{
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    return ms(usage.ru_utime) + ms(usage.ru_stime);
}

Figures measure(const std::function<void()>& step)
{
    const long before = startMeasure();
    const double cpu = cpuMillis();
    const auto start = Clock::now();
    step();
    Figures f;
    f.ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    f.cpuMs = cpuMillis() - cpu;
    f.addedKiB = statusKiB("VmHWM") - before;
    return f;
}

void print(const char* what, const Figures& f, std::uintmax_t bytes)
{
    std::printf("  %-18s %10.1f ms (CPU %10.1f ms)  added %8.1f MiB", what, f.ms, f.cpuMs, mib(f.addedKiB));
    if (bytes > 0) {
        std::printf("  file %7.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    }
    std::printf("\n");
}

void fail(const char* what, const std::string& message)
{
    std::fprintf(stderr, "%s: %s\n", what, message.c_str());
    std::exit(1);
}

// Counts the body's bytes and drops them.
class CountingSink final : public orv::BodySink {
public:
    bool write(std::string_view bytes) override
    {
        bytes_ += bytes.size();
        return true;
    }
    std::uintmax_t bytes() const { return bytes_; }

private:
    std::uintmax_t bytes_ = 0;
};

// The internal pages of generatedPage, each counting the page before it as its
// inlink, and their link records as a crawl of the synthetic site keeps them:
// kLinksPerPage a page, most to other pages of the site, on some pages one to
// a missing page and one to another host.
void fillAudit(orv::AppState& state, int rows)
{
    orv::TextPool pool;
    std::vector<orv::PageResult> pages;
    pages.reserve(static_cast<std::size_t>(rows));
    for (int i = 0; i < rows; ++i) {
        orv::PageResult page = orv::bench::generatedPage(i, rows);
        page.ContentHash = "hash-" + std::to_string(i % (rows * 19 / 20 + 1));
        if (i > 0) {
            state.inlinks().Add(pages.back().URL, page.URL);
        }
        pages.push_back(std::move(page));
    }
    state.write([](orv::AuditData& d) {
        d.baseURL = "https://example.com";
        d.report.SiteURL = "https://example.com";
    });
    const orv::SharedText html = pool.intern("html");
    for (int i = 0; i < rows; ++i) {
        const orv::PageResult& page = pages[static_cast<std::size_t>(i)];
        const orv::SharedText source = pool.intern(page.URL);
        const orv::SharedText title = pool.intern(page.Title);
        std::vector<orv::LinkRecord> links;
        links.reserve(kLinksPerPage);
        for (int k = 0; k < kLinksPerPage; ++k) {
            orv::LinkRecord link;
            link.Source = source;
            link.SourceURL = source;
            link.SourceTitle = title;
            link.SourceStatus = page.Status;
            link.SourceDepth = page.Depth;
            link.Depth = page.Depth + 1;
            link.Anchor = pool.intern("ссылка " + std::to_string(k));
            link.Text = link.Anchor;
            link.Type = html;
            link.LinkType = html;
            if (k == 0 && i % 20 == 0) {
                link.Target = pool.intern("https://example.com/missing" + std::to_string(i) + ".html");
                link.TargetStatus = 404;
            }
            else if (k == 1 && i % 10 == 0) {
                link.Target = pool.intern("https://partner-" + std::to_string(i % 300) + ".example/page-" +
                                          std::to_string(i / 10));
                link.TargetStatus = 200;
            }
            else {
                const orv::PageResult& target =
                    pages[static_cast<std::size_t>((static_cast<long>(i) * 31 + k * 1009 + 1) % rows)];
                link.Target = pool.intern(target.URL);
                link.TargetStatus = target.Status;
                link.TargetDepth = target.Depth;
                link.IsInternal = true;
            }
            link.TargetURL = link.Target;
            link.NormalizedTarget = link.Target;
            link.Status = link.TargetStatus;
            links.push_back(std::move(link));
        }
        state.addLinks(std::move(links));
    }
    state.replaceInternalRows(std::move(pages));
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
    ::setenv("ORVANTA_AUDITS_DIR", folder.c_str(), 1);

    for (const int pages : sizes) {
        const long empty = startMeasure();
        orv::AppState state;
        fillAudit(state, pages);
        orv::bench::addGeneratedIssueTables(state, pages);
        const long audit = startMeasure() - empty;
        const std::size_t links = state.read([](const orv::AuditData& d) { return d.links.size(); });
        std::printf("%d pages, %zu link records, the audit's own memory %.1f MiB\n", pages, links, mib(audit));

        // The crawl hands the flat export the rows it already holds.
        const orv::PageRows rows = state.read([](const orv::AuditData& d) { return d.internal; });
        const auto flatPath = folder / "flat_full.xlsx";
        const Figures flat = measure([&] {
            if (const orv::Status written = orv::exportXLSX(flatPath, rows); !written) {
                fail("flat export", written.error().message);
            }
        });
        print("flat export", flat, std::filesystem::file_size(flatPath));

        std::uintmax_t sent = 0;
        const Figures workbook = measure([&] {
            orv::HttpRequest request;
            request.method = "GET";
            orv::HttpReply reply;
            orv::handleExportXLSX(state, request, reply);
            if (reply.status != 200) {
                fail("/api/export/xlsx", std::to_string(reply.status) + " " + reply.body);
            }
            CountingSink sink;
            if (!orv::produceBody(reply.producer, sink)) {
                fail("/api/export/xlsx", "the body was not sent whole");
            }
            sent = sink.bytes();
        });
        print("/api/export/xlsx", workbook, sent);
        std::printf("  workbook added / audit: %.3f\n",
                    static_cast<double>(workbook.addedKiB) / static_cast<double>(audit));
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            std::filesystem::remove_all(entry.path());
        }
    }
    std::filesystem::remove_all(folder);
    return 0;
}
