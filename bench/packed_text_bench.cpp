// Packing a crawled page's two snippets, as the crawl's workers do: the first
// 8,000 bytes of the page's source with its blanks joined, and 8,000 bytes of
// its visible text, on pages shaped like the crawl benchmark's synthetic site
// (bench/crawl/gen_site.py: generated Russian and English words, 30 to 80
// links a page). "Learned" packs with the dictionary a learner trains on its
// first texts, as every page after the first few of a crawl is packed;
// "Alone" packs without one, as those first pages are. Making the text is
// what is timed; items_per_second is texts per second on one thread, and
// packed_bytes the mean size kept. Every text is read back whole and by its
// head before timing starts, so a faster packing that broke either shows.
//
//     orv_packed_text_bench
//     orv_packed_text_bench --benchmark_repetitions=5

#include "core/packed_text.h"
#include "core/text.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kPages = 256;
constexpr long long kSnippetLimit = 8'000;

constexpr std::string_view kWords[] = {"аудит",   "сайт",  "страница", "ссылка", "заголовок", "описание",  "текст",
                                       "контент", "поиск", "индекс",   "robots", "sitemap",   "canonical", "hreflang",
                                       "image",   "alt",   "title",    "meta",   "header",    "footer"};

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed) {}
    std::uint64_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

private:
    std::uint64_t state_;
};

void paragraph(Random& random, std::size_t size, std::string& out)
{
    std::size_t length = 0;
    bool first = true;
    while (length < size) {
        const std::string_view word = kWords[random.below(std::size(kWords))];
        if (!first) {
            out += ' ';
        }
        first = false;
        out += word;
        length += word.size() + 1;
    }
}

struct Page {
    std::string source;
    std::string text;
};

Page makePage(std::size_t n, Random& random)
{
    Page page;
    std::string& html = page.source;
    std::string& text = page.text;
    const std::string number = std::to_string(n);
    html += "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Страница " + number +
            "</title><meta name=\"description\" content=\"Описание " + number +
            "\"><link rel=\"canonical\" href=\"http://127.0.0.1:8080/p" + number +
            ".html\"></head><body><h1>Страница " + number + "</h1>";
    text += "Страница " + number;
    const std::size_t links = 30 + random.below(51);
    for (std::size_t k = 0; k < links && text.size() < 2 * kSnippetLimit; ++k) {
        std::string words;
        paragraph(random, 40, words);
        const std::string label = "ссылка " + std::to_string(k);
        html +=
            "<p>" + words + " <a href=\"/p" + std::to_string(1 + random.below(4999)) + ".html\">" + label + "</a></p>";
        text += ' ' + words + ' ' + label;
    }
    while (text.size() < 2 * kSnippetLimit) {
        std::string words;
        paragraph(random, 400, words);
        html += "<h2>Раздел</h2><p>" + words + "</p><img src=\"/img" + std::to_string(random.below(50)) +
                ".png\" alt=\"\">";
        text += " Раздел " + words;
    }
    page.source = orv::clipText(html, kSnippetLimit);
    page.text = orv::clipText(text, kSnippetLimit);
    return page;
}

const std::vector<Page>& pages()
{
    static const std::vector<Page> made = [] {
        Random random(0x5eed);
        std::vector<Page> out;
        out.reserve(kPages);
        for (std::size_t n = 0; n < kPages; ++n) {
            out.push_back(makePage(n, random));
        }
        return out;
    }();
    return made;
}

std::string_view snippet(const Page& page, bool source)
{
    return source ? std::string_view(page.source) : std::string_view(page.text);
}

// Trained on the first pages, as a crawl's learner is by its first texts.
orv::PackLearner& learner(bool source)
{
    static orv::PackLearner sourceLearner;
    static orv::PackLearner textLearner;
    orv::PackLearner& chosen = source ? sourceLearner : textLearner;
    for (std::size_t n = 0; !chosen.trained() && n < kPages; ++n) {
        chosen.make(snippet(pages()[n], source));
    }
    if (!chosen.trained()) {
        std::fprintf(stderr, "the learner did not train\n");
        std::abort();
    }
    return chosen;
}

void checkReadsBack(const orv::PackedText& packed, std::string_view text)
{
    const bool whole = packed.str() == text;
    const bool head = packed.prefix(300) == text.substr(0, 300) && packed.prefix(1500) == text.substr(0, 1500);
    if (!whole || !head) {
        std::fprintf(stderr, "a packed text does not read back\n");
        std::abort();
    }
}

void pack(benchmark::State& state, bool source, bool learned)
{
    const std::vector<Page>& all = pages();
    orv::PackLearner* teacher = learned ? &learner(source) : nullptr;
    const auto make = [&](std::string_view text) {
        return teacher != nullptr ? teacher->make(text) : orv::PackedText(text);
    };
    double stored = 0;
    for (const Page& page : all) {
        const orv::PackedText packed = make(snippet(page, source));
        checkReadsBack(packed, snippet(page, source));
        stored += static_cast<double>(packed.storedBytes());
    }
    std::size_t n = 0;
    for (auto _ : state) {
        orv::PackedText packed = make(snippet(all[n], source));
        benchmark::DoNotOptimize(packed);
        n = n + 1 == all.size() ? 0 : n + 1;
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
    state.counters["packed_bytes"] = stored / static_cast<double>(all.size());
}

void sourceLearned(benchmark::State& state)
{
    pack(state, true, true);
}
void textLearned(benchmark::State& state)
{
    pack(state, false, true);
}
void sourceAlone(benchmark::State& state)
{
    pack(state, true, false);
}
void textAlone(benchmark::State& state)
{
    pack(state, false, false);
}

BENCHMARK(sourceLearned);
BENCHMARK(textLearned);
BENCHMARK(sourceAlone);
BENCHMARK(textAlone);

} // namespace
