// Extraction throughput next to the parser's bare parse of the same bytes, which
// bounds it from below. Pages: the test fixtures and a generated 40 KB page shaped
// like a shop's category page (navigation, text, links, images, scripts).

#include "crawler/scrape.h"
#include "net/url.h"
#include "store/crawl_params.h"

#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

// Reads the whole file in binary mode, so the parser gets the exact bytes on disk. A file that
// can't be opened comes back as an empty string, not as an error.
std::string fixture(const char* name)
{
    std::ifstream in(std::string(ORV_SCRAPE_FIXTURES) + "/" + name, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// Builds the same page on each call, with no random or time-dependent parts, so runs can be
// compared.
std::string generatedPage()
{
    std::string page = "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Каталог товаров</title>"
                       "<meta name=\"description\" content=\"Инструменты для сада\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<link rel=\"canonical\" href=\"https://example.com/catalog/\">"
                       "<link rel=\"stylesheet\" href=\"/css/site.css\">"
                       "<script src=\"https://cdn.example.net/a.js\"></script>"
                       "<script type=\"application/ld+json\">{\"@type\":\"ItemList\"}</script>"
                       "<noscript><img src=\"https://counter.example.net/p.gif\"></noscript></head><body>"
                       "<nav><ul>";
    for (int i = 0; i < 30; ++i) {
        page += "<li><a href=\"/section/" + std::to_string(i) + "/\">Раздел " + std::to_string(i) + "</a></li>";
    }
    page += "</ul></nav><main><h1>Садовый инструмент</h1>";
    // The size is tested before a card is added and counts UTF-8 bytes, not characters, so the
    // page ends a little over 40,960 bytes once the last card and the footer are in. The index
    // makes each card's link, image and price differ: card 7 costs "790 ₽".
    for (int i = 0; page.size() < 40 * 1024; ++i) {
        const std::string n = std::to_string(i);
        page += "<div class=\"card\"><h2>Товар " + n + "</h2><a href=\"/item/" + n + "?ref=cat\"><img src=\"/img/" + n +
                ".jpg\" alt=\"Лопата " + n +
                "\"></a><p>Прочная лопата из кованой стали, рукоять из ясеня. Подходит для тяжёлых грунтов. "
                "Гарантия&nbsp;3 года.</p><span class=\"price\">" +
                n + "90 ₽</span></div>";
    }
    page += "</main><footer><a href=\"https://partner.example.org/\" rel=\"nofollow sponsored\">Партнёр</a>"
            "</footer></body></html>";
    return page;
}

// Parsed on the first call and kept, so later iterations don't pay for URL parsing.
const orv::ParsedURL& pageURL()
{
    static const orv::ParsedURL page = *orv::parseURL("https://example.com/catalog/");
    return page;
}

// Call it after the timing loop, when iterations() holds the final count: 1,000 iterations over a
// 40,960-byte page report 40,960,000 bytes processed.
void setCounters(benchmark::State& state, const std::string& html)
{
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}

void gumboParse(benchmark::State& state, const std::string& html)
{
    GumboOptions options = kGumboDefaultOptions;
    // With a limit of 0 the parser records no parse errors, so broken markup doesn't add the cost
    // of building an error list.
    options.max_errors = 0;
    for (auto _ : state) {
        GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
        benchmark::DoNotOptimize(output);
        // Freeing the tree is inside the loop, so its cost is part of the measured time.
        gumbo_destroy_output(&options, output);
    }
    setCounters(state, html);
}

// Times parsing and extraction together, so subtracting the GumboParse figure for the same page
// gives roughly what extraction adds.
void extract(benchmark::State& state, const std::string& html)
{
    orv::CrawlOptions options;
    options.StoreImages = true;
    options.StoreCSS = true;
    options.StoreJS = true;
    for (auto _ : state) {
        // The row and flags are new in each iteration, so none starts with values left by the one
        // before.
        orv::PageResult row;
        row.IsHTTPS = true;
        orv::RobotsFlags flags;
        auto document = orv::parseHTML(html);
        // Returning here also skips setCounters, so a refused page reports an error and no
        // throughput.
        if (!document) {
            state.SkipWithError("page refused");
            return;
        }
        auto out = orv::extractPage(*document, html, pageURL(), "https://example.com", options, row, flags);
        benchmark::DoNotOptimize(out);
    }
    setCounters(state, html);
}

// Registers the pair under one page name, such as GumboParse/typical and Extract/typical, so a
// name filter can pick either the page or the kind of work.
void registerPage(const char* name, const std::string& html)
{
    benchmark::RegisterBenchmark((std::string("GumboParse/") + name).c_str(), gumboParse, html);
    benchmark::RegisterBenchmark((std::string("Extract/") + name).c_str(), extract, html);
}

// The constant exists for its initializer, which registers the benchmarks during static
// initialization. The pages are function statics, so they are loaded once and outlive the runs.
const bool kRegistered = [] {
    static const std::string typical = fixture("typical.html");
    static const std::string allTags = fixture("all_tags.html");
    static const std::string broken = fixture("broken.html");
    static const std::string generated = generatedPage();
    registerPage("typical", typical);
    registerPage("all_tags", allTags);
    registerPage("broken", broken);
    registerPage("generated_40k", generated);
    return true;
}();

} // namespace
