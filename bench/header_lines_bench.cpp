// What a page's header text holds in memory, on the header set the realistic
// crawl site sends (nginx with the security headers and two cookies, see
// bench/crawl/run): one text per page, as it was kept before, beside the
// lines a site repeats shared through the crawl's pool, and beside every line
// shared, which is what the choice of shared lines is measured against.
//
// bytes_per_page is the heap each page's text holds, from the allocator's own
// count of the bytes in use (its chunk headers included), plus the handle in
// the row and each shared text's slot in the number table; the pool's own
// entries count while it lives (the crawl) and its size after the pages alone
// is given as bytes_per_page_kept. Building the texts is what is timed.
//
//     orv_header_lines_bench

#include "core/header_lines.h"
#include "core/shared_text.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kPages = 20'000;
constexpr std::size_t kTableSlot = sizeof(void*);

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

std::string hex(std::size_t n, std::size_t digits)
{
    std::string text(digits, '0');
    for (std::size_t i = 0; i < digits; ++i) {
        text[digits - 1 - i] = "0123456789abcdef"[(n >> (4 * (i % 16))) & 15];
    }
    return text;
}

// The dump of page n, as the fetch makes it from nginx's reply: names
// canonical and sorted, the two cookies joined. Date moves on every 40 pages
// (a crawl fetches tens of pages a second), the rest differs with the page.
std::string pageDump(std::size_t n)
{
    const std::string second = std::to_string(10 + n / 40 % 50);
    const std::string modified = std::to_string(10 + n % 50);
    std::string dump;
    dump += "Accept-Ranges: bytes\n";
    dump += "Connection: keep-alive\n";
    dump += "Content-Length: " + std::to_string(9000 + n * 37 % 40000) + "\n";
    dump += "Content-Security-Policy: default-src 'self'; script-src 'self' 'unsafe-inline'; style-src 'self' "
            "'unsafe-inline'; img-src 'self' data: https:; font-src 'self'; connect-src 'self'; object-src 'none'; "
            "base-uri 'self'; form-action 'self'; frame-ancestors 'self'\n";
    dump += "Content-Type: text/html\n";
    dump += "Date: Thu, 17 Dec 2026 04:28:" + second + " GMT\n";
    dump += "Etag: \"6b2364f6-" + hex(n * 37 % 40000, 4) + "\"\n";
    dump += "Last-Modified: Thu, 17 Dec 2026 04:" + modified + ":38 GMT\n";
    dump += "Referrer-Policy: strict-origin-when-cross-origin\n";
    dump += "Server: nginx/1.22.1\n";
    dump += "Set-Cookie: sessionid=" + hex(n * 2654435761u, 16) + hex(n, 16) +
            "; Path=/; HttpOnly; SameSite=Lax, cookie_consent=pending; Path=/; Max-Age=31536000; SameSite=Lax\n";
    dump += "Strict-Transport-Security: max-age=63072000; includeSubDomains; preload\n";
    dump += "X-Content-Type-Options: nosniff\n";
    dump += "X-Frame-Options: SAMEORIGIN";
    return dump;
}

const std::vector<std::string>& dumps()
{
    static const std::vector<std::string> made = [] {
        std::vector<std::string> all;
        all.reserve(kPages);
        for (std::size_t n = 0; n < kPages; ++n) {
            all.push_back(pageDump(n));
        }
        return all;
    }();
    return made;
}

void report(benchmark::State& state, double heapWithPool, double heapKept, std::size_t slots, std::size_t handleBytes)
{
    const double perPageFixed = static_cast<double>(handleBytes) + static_cast<double>(slots * kTableSlot) / kPages;
    state.counters["bytes_per_page"] = heapWithPool / kPages + perPageFixed;
    state.counters["bytes_per_page_kept"] = heapKept / kPages + perPageFixed;
    std::size_t textBytes = 0;
    for (const std::string& dump : dumps()) {
        textBytes += dump.size();
    }
    state.counters["text_bytes_per_page"] = static_cast<double>(textBytes) / kPages;
}

// Before: each page's dump one SharedText of its own.
void onePlainText(benchmark::State& state)
{
    const auto& all = dumps();
    for (auto _ : state) {
        std::vector<orv::SharedText> pages;
        pages.reserve(kPages);
        const std::size_t before = heapInUse();
        for (const std::string& dump : all) {
            pages.emplace_back(dump);
        }
        const double heap = static_cast<double>(heapInUse() - before);
        report(state, heap, heap, kPages, sizeof(orv::SharedText));
        benchmark::DoNotOptimize(pages.data());
    }
}

// After: the site-wide lines through the crawl's pool, the rest the page's own.
void siteWideLinesShared(benchmark::State& state)
{
    const auto& all = dumps();
    for (auto _ : state) {
        std::vector<orv::HeaderLines> pages;
        pages.reserve(kPages);
        std::size_t pooled = 0;
        const std::size_t before = heapInUse();
        double withPool = 0;
        {
            orv::ConcurrentTextPool pool;
            for (const std::string& dump : all) {
                pages.emplace_back(dump, pool);
            }
            withPool = static_cast<double>(heapInUse() - before);
            pooled = pool.size();
        }
        const double kept = static_cast<double>(heapInUse() - before);
        report(state, withPool, kept, pooled, sizeof(orv::HeaderLines));
        state.counters["pooled_lines"] = static_cast<double>(pooled);
        benchmark::DoNotOptimize(pages.data());
    }
}

// Every line through the pool, held as a block of handles: a vector of them
// stands in for the block, its 24 bytes in the row for the 8 of the block's
// pointer and the 16 of its header.
void everyLineShared(benchmark::State& state)
{
    const auto& all = dumps();
    for (auto _ : state) {
        std::vector<std::vector<orv::SharedText>> pages;
        pages.reserve(kPages);
        std::size_t pooled = 0;
        const std::size_t before = heapInUse();
        double withPool = 0;
        {
            orv::ConcurrentTextPool pool;
            for (const std::string& dump : all) {
                std::vector<orv::SharedText> lines;
                std::size_t count = 1;
                for (const char c : dump) {
                    count += c == '\n' ? 1 : 0;
                }
                lines.reserve(count);
                std::size_t at = 0;
                while (at <= dump.size()) {
                    const std::size_t end = std::min(dump.find('\n', at), dump.size());
                    lines.push_back(pool.intern(std::string_view(dump).substr(at, end - at)));
                    at = end + 1;
                }
                pages.push_back(std::move(lines));
            }
            withPool = static_cast<double>(heapInUse() - before);
            pooled = pool.size();
        }
        const double kept = static_cast<double>(heapInUse() - before);
        report(state, withPool, kept, pooled, sizeof(std::vector<orv::SharedText>));
        state.counters["pooled_lines"] = static_cast<double>(pooled);
        benchmark::DoNotOptimize(pages.data());
    }
}

BENCHMARK(onePlainText)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(siteWideLinesShared)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(everyLineShared)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace
