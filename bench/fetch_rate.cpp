// The rate at which the machine serves the benchmark site's pages to a client
// that only fetches them: THREADS threads, each with one libcurl handle and one
// kept-alive connection, share the HTML files of FOLDER and throw the bodies
// away. No crawl, however little it does per page, can pass it with as many
// connections to the same server. Prints pages per second and the CPU seconds
// of this process.
#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

std::size_t discard(char*, std::size_t size, std::size_t count, void*)
{
    return size * count;
}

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
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s BASE_URL FOLDER THREADS\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    std::vector<std::string> urls;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
        if (entry.path().extension() == ".html") {
            urls.push_back(base + "/" + entry.path().filename().string());
        }
    }
    const int threads = std::atoi(argv[3]);
    if (urls.empty() || threads < 1) {
        std::fprintf(stderr, "no .html files in %s, or no threads\n", argv[2]);
        return 1;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            CURL* handle = curl_easy_init();
            curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, discard);
            curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
            for (std::size_t i = next++; i < urls.size(); i = next++) {
                curl_easy_setopt(handle, CURLOPT_URL, urls[i].c_str());
                if (curl_easy_perform(handle) != CURLE_OK) {
                    ++failed;
                }
            }
            curl_easy_cleanup(handle);
        });
    }
    for (auto& thread : pool) {
        thread.join();
    }
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    std::printf("%.1f %.2f %zu\n", static_cast<double>(urls.size()) / spent.count(), cpuSeconds() - cpuStart,
                failed.load());
    curl_global_cleanup();
    return failed.load() == 0 ? 0 : 1;
}
