// The rate at which the machine serves the benchmark site's pages to a client
// that only fetches them: THREADS threads, each with one libcurl handle and one
// kept-alive connection, share the HTML files of FOLDER and throw the bodies
// away. No crawl, however little it does per page, can pass it with as many
// connections to the same server. Prints pages per second and the CPU seconds
// of this process.
//
// With "client" the same pages go through the crawl's page client
// (HTTPClient::send with the headers and body limit a page fetch uses), so the
// two CPU figures side by side give what the client adds to a bare fetch.
// ROUNDS fetches every page that many times, for a CPU time long enough to
// compare.
//
//     orv_fetch_rate BASE_URL FOLDER THREADS [bare|client] [ROUNDS]
#include "crawler/crawl_settings.h"
#include "crawler/fetch.h"
#include "net/http_client.h"

#include <curl/curl.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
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

void fetchBare(const std::vector<std::string>& urls, std::atomic<std::size_t>& next, std::atomic<std::size_t>& failed)
{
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
}

void fetchThroughClient(const orv::HTTPClient& client, const std::vector<std::string>& urls,
                        std::atomic<std::size_t>& next, std::atomic<std::size_t>& failed)
{
    for (std::size_t i = next++; i < urls.size(); i = next++) {
        orv::HTTPRequest request;
        request.url = urls[i];
        request.headers.set("User-Agent", orv::kDefaultUserAgent);
        request.headers.set("Accept", orv::kPageAccept);
        auto response = client.send(request, orv::kPageBodyLimit);
        if (!response || response->status != 200) {
            ++failed;
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6 ||
        (argc >= 5 && std::string_view(argv[4]) != "bare" && std::string_view(argv[4]) != "client")) {
        std::fprintf(stderr, "usage: %s BASE_URL FOLDER THREADS [bare|client] [ROUNDS]\n", argv[0]);
        return 2;
    }
    const std::string base = argv[1];
    const bool throughClient = argc >= 5 && std::string_view(argv[4]) == "client";
    const int rounds = argc >= 6 ? std::atoi(argv[5]) : 1;
    std::vector<std::string> pages;
    for (const auto& entry : std::filesystem::directory_iterator(argv[2])) {
        if (entry.path().extension() == ".html") {
            pages.push_back(base + "/" + entry.path().filename().string());
        }
    }
    const int threads = std::atoi(argv[3]);
    if (pages.empty() || threads < 1 || rounds < 1) {
        std::fprintf(stderr, "no .html files in %s, or no threads or rounds\n", argv[2]);
        return 1;
    }
    std::vector<std::string> urls;
    urls.reserve(pages.size() * static_cast<std::size_t>(rounds));
    for (int round = 0; round < rounds; ++round) {
        urls.insert(urls.end(), pages.begin(), pages.end());
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const orv::HTTPClient client = orv::clientFor(orv::ClientUse::PageFetch, threads);
    std::atomic<std::size_t> next{0};
    std::atomic<std::size_t> failed{0};
    const double cpuStart = cpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            if (throughClient) {
                fetchThroughClient(client, urls, next, failed);
            }
            else {
                fetchBare(urls, next, failed);
            }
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
