// Gumbo's parse rate over the HTML files of a folder: the ceiling a crawl that
// parses every page cannot pass. Prints pages per second: on one core, or with
// THREADS threads parsing every page each at once, for all of them together
// (what the cores give when they are all busy, as they are in a crawl). Then,
// after a blank, the CPU microseconds of one parse (the process's CPU time over
// the parsing, every thread's, per page parsed): the unit bench/crawl/run
// counts a crawled URL's CPU in.
#include <gumbo.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: %s FOLDER [THREADS]\n", argv[0]);
        return 2;
    }
    const int threads = argc == 3 ? std::max(1, std::atoi(argv[2])) : 1;
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
        if (entry.path().extension() == ".html") {
            std::ifstream in(entry.path(), std::ios::binary);
            pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    if (pages.empty()) {
        std::fprintf(stderr, "no .html files in %s\n", argv[1]);
        return 1;
    }
    auto parseAll = [&pages] {
        GumboOptions options = kGumboDefaultOptions;
        options.max_errors = 0;
        for (const std::string& page : pages) {
            GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
            gumbo_destroy_output(&options, output);
        }
    };
    const double cpuStart = cpuSeconds();
    auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> running;
        for (int i = 1; i < threads; ++i) {
            running.emplace_back(parseAll);
        }
        parseAll();
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    const double parsed = static_cast<double>(pages.size()) * threads;
    std::printf("%.1f %.2f\n", parsed / spent.count(), 1e6 * (cpuSeconds() - cpuStart) / parsed);
    return 0;
}
