// Single-core gumbo parse rate over the HTML files of a folder: the ceiling a
// crawl that parses every page cannot pass on one core. Prints pages per second.
#include <gumbo.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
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
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    auto start = std::chrono::steady_clock::now();
    for (const std::string& page : pages) {
        GumboOutput* output = gumbo_parse_with_options(&options, page.data(), page.size());
        gumbo_destroy_output(&options, output);
    }
    std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.1f\n", static_cast<double>(pages.size()) / spent.count());
    return 0;
}
