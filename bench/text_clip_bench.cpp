// clipText on whole HTML bodies, the way the fetch keeps a page's source
// snippet: about 30 KB of markup cut to 8,000 bytes, per call.
//
//   Synthetic  pages shaped like the crawl benchmark's synthetic site: one line
//              of markup, Russian and English words with single spaces;
//   Indented   an English page with a line per element and nested indentation,
//              so white space comes in runs;
//   Anchor     a short link text, the call made per link;
//   Trim       trimSpace on a snippet of Russian prose, which ends in a letter
//              of two bytes.
//
//     orv_text_clip_bench
//     orv_text_clip_bench --benchmark_repetitions=5

#include "core/text.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr long long kLimit = 8'000;
constexpr std::size_t kBodySize = 30'000;
constexpr int kPages = 16;

std::string words(std::mt19937& rng, const std::vector<const char*>& pool, std::size_t size)
{
    std::string out;
    while (out.size() < size) {
        if (!out.empty()) {
            out += ' ';
        }
        out += pool[std::uniform_int_distribution<std::size_t>(0, pool.size() - 1)(rng)];
    }
    return out;
}

std::string syntheticPage(std::mt19937& rng, int index)
{
    static const std::vector<const char*> kWords = {
        "аудит",  "сайт",    "страница",  "ссылка",   "заголовок", "описание", "текст", "контент", "поиск",  "индекс",
        "robots", "sitemap", "canonical", "hreflang", "image",     "alt",      "title", "meta",    "header", "footer"};
    const std::string n = std::to_string(index);
    std::string page = "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Страница " + n +
                       "</title></head><body><h1>Страница " + n + "</h1>";
    for (int k = 0; k < 50; ++k) {
        page += "<p>" + words(rng, kWords, 40) + " <a href=\"/p" + std::to_string(k * 97 % 4999) + ".html\">ссылка " +
                std::to_string(k) + "</a></p>";
    }
    while (page.size() < kBodySize) {
        page += "<h2>Раздел</h2><p>" + words(rng, kWords, 400) + "</p><img src=\"/img" + std::to_string(index % 50) +
                ".png\" alt=\"\">";
    }
    return page + "</body></html>";
}

std::string indentedPage(std::mt19937& rng, int index)
{
    static const std::vector<const char*> kWords = {"the",     "crawler", "reads",  "each",  "page",   "and",
                                                    "follows", "links",   "within", "a",     "site",   "report",
                                                    "lists",   "titles",  "status", "codes", "server", "response"};
    std::string page =
        "<!DOCTYPE html>\n<html lang=\"en\">\n  <head>\n    <meta charset=\"utf-8\" />\n    <title>Page " +
        std::to_string(index) + "</title>\n  </head>\n  <body>\n    <div class=\"body\">\n";
    for (int section = 0; page.size() < kBodySize; ++section) {
        page += "      <section id=\"s" + std::to_string(section) + "\">\n        <h2>Section " +
                std::to_string(section) + "</h2>\n";
        for (int k = 0; k < 4; ++k) {
            page += "        <p>" + words(rng, kWords, 300) + "\n          <a class=\"reference internal\" href=\"#s" +
                    std::to_string(k) + "\">see also</a>\n        </p>\n";
        }
        page += "      </section>\n";
    }
    return page + "    </div>\n  </body>\n</html>\n";
}

template <class Make> std::vector<std::string> pages(Make make)
{
    std::mt19937 rng(7);
    std::vector<std::string> out;
    for (int i = 0; i < kPages; ++i) {
        out.push_back(make(rng, i));
    }
    return out;
}

void clipPages(benchmark::State& state, const std::vector<std::string>& bodies, long long limit)
{
    std::size_t i = 0;
    for (auto _ : state) {
        auto out = orv::clipText(bodies[i], limit);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % bodies.size();
    }
}

void synthetic(benchmark::State& state)
{
    static const auto bodies = pages(syntheticPage);
    clipPages(state, bodies, kLimit);
}

void indented(benchmark::State& state)
{
    static const auto bodies = pages(indentedPage);
    clipPages(state, bodies, kLimit);
}

void anchor(benchmark::State& state)
{
    static const std::vector<std::string> texts = {"ссылка 12", "\n    Read the\n    full report\n  ", "Next page »",
                                                   "Главная страница сайта"};
    clipPages(state, texts, 240);
}

void trim(benchmark::State& state)
{
    static const std::string text = [] {
        std::mt19937 rng(7);
        return words(rng, {"аудит", "сайт", "страница", "ссылка", "заголовок", "описание"}, kLimit);
    }();
    for (auto _ : state) {
        auto out = orv::trimSpace(text);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

BENCHMARK(synthetic)->Name("Synthetic");
BENCHMARK(indented)->Name("Indented");
BENCHMARK(anchor)->Name("Anchor");
BENCHMARK(trim)->Name("Trim");
