// Gumbo's parse rate over the HTML files of a folder: the ceiling a crawl that
// parses every page cannot pass. Prints pages per second: on one core, or with
// THREADS threads parsing every page each at once, for all of them together
// (what the cores give when they are all busy, as they are in a crawl).
#include <gumbo.h>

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
    auto start = std::chrono::steady_clock::now();
    {
        std::vector<std::jthread> running;
        for (int i = 1; i < threads; ++i) {
            running.emplace_back(parseAll);
        }
        parseAll();
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", static_cast<double>(pages.size()) * threads / spent.count());
    return 0;
}
