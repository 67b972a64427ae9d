// The visible-text summary of a page (word counts, snippet, text digest) next to
// the rest of the page's extraction and its parse, per page over a set of pages.
//
//     orv_visible_text_bench [FOLDER...] [--benchmark_...]
//
// Each FOLDER's .html files (the first 200 by name) are one page set;
// bench/crawl/gen_site.py writes both kinds of the crawl benchmark's site.
// Without folders: 200 pages shaped like the crawl benchmark's synthetic site,
// generated here, and the pages of Debian's python3-doc manual when it is
// installed.
//
// Each iteration is one page, the set's pages in turn, so the times are per
// page:
//   Summary   the summary of the page's visible text, already gathered;
//   BodyText  what the extraction does for the body: the visible text read
//             from the parsed tree and summarized;
//   Extract   the whole extraction of a parsed page (BodyText included);
//   Parse     the parse alone, the unit the crawl's CPU is reckoned in.
// BodyText and Extract get the page freshly parsed (outside the timing), as
// the crawl hands it over.

#include "bench/html_body.h"
#include "crawler/detail/html_tree.h"
#include "crawler/scrape.h"
#include "net/url.h"
#include "store/crawl_params.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kMaxPages = 200;

struct PageSet {
    std::string name;
    std::vector<std::string> html;
    std::vector<std::string> visible;
};

// The synthetic site's page: a heading, a short paragraph with each link, then
// paragraphs of the same few Russian and English words up to about 30 KB.
std::string syntheticPage(std::mt19937& rng, int index)
{
    static const char* const kWords[] = {"аудит",   "сайт",  "страница", "ссылка", "заголовок", "описание",  "текст",
                                         "контент", "поиск", "индекс",   "robots", "sitemap",   "canonical", "hreflang",
                                         "image",   "alt",   "title",    "meta",   "header",    "footer"};
    auto paragraph = [&rng](std::size_t size) {
        std::string out;
        while (out.size() < size) {
            if (!out.empty()) {
                out += ' ';
            }
            out += kWords[std::uniform_int_distribution<std::size_t>(0, std::size(kWords) - 1)(rng)];
        }
        return out;
    };
    const int links = std::uniform_int_distribution<int>(30, 80)(rng);
    const std::string n = std::to_string(index);
    std::string page = "<!DOCTYPE html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>Страница " + n +
                       "</title><meta name=\"description\" content=\"Описание " + n +
                       "\"><link rel=\"canonical\" href=\"http://127.0.0.1/p" + n +
                       ".html\"></head><body><h1>Страница " + n + "</h1>";
    for (int k = 0; k < links; ++k) {
        page += "<p>" + paragraph(40) + " <a href=\"/p" +
                std::to_string(std::uniform_int_distribution<int>(1, 4999)(rng)) + ".html\">ссылка " +
                std::to_string(k) + "</a></p>";
    }
    for (int budget = 30000 - 60 * links; budget > 0; budget -= 480) {
        page += "<h2>Раздел</h2><p>" + paragraph(400) + "</p><img src=\"/img" +
                std::to_string(std::uniform_int_distribution<int>(0, 49)(rng)) + ".png\" alt=\"\">";
    }
    return page + "</body></html>";
}

std::vector<std::string> folderPages(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> paths;
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.path().extension() == ".html") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<std::string> pages;
    for (const auto& path : paths) {
        if (pages.size() == kMaxPages) {
            break;
        }
        std::ifstream in(path, std::ios::binary);
        pages.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return pages;
}

const orv::ParsedURL& pageURL()
{
    static const orv::ParsedURL page = *orv::parseURL("http://127.0.0.1/p1.html");
    return page;
}

// A tree parsed long before the step that reads it is out of the caches, and
// walking it would time the misses rather than the step: each is parsed anew.
void summary(benchmark::State& state, const PageSet* set)
{
    std::size_t i = 0;
    for (auto _ : state) {
        auto out = orv::summarizeVisibleText(set->visible[i], orv::kTextSnippetLimit);
        benchmark::DoNotOptimize(out);
        i = (i + 1) % set->visible.size();
    }
}

void bodyText(benchmark::State& state, const PageSet* set)
{
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = orv::parseHTML(set->html[i]);
        const GumboNode* body = orv::bench::bodyOf(*document);
        state.ResumeTiming();
        auto out = orv::detail::summarizeVisibleNodes(body, orv::kTextSnippetLimit, nullptr);
        benchmark::DoNotOptimize(out);
        state.PauseTiming();
        document.reset();
        i = (i + 1) % set->html.size();
        state.ResumeTiming();
    }
}

void extract(benchmark::State& state, const PageSet* set)
{
    orv::CrawlOptions options;
    std::size_t i = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto document = orv::parseHTML(set->html[i]);
        orv::PageResult row;
        orv::RobotsFlags flags;
        state.ResumeTiming();
        auto out = orv::extractPage(*document, set->html[i], pageURL(), "http://127.0.0.1", options, row, flags);
        benchmark::DoNotOptimize(out);
        benchmark::DoNotOptimize(row);
        state.PauseTiming();
        document.reset();
        out = {};
        row = {};
        i = (i + 1) % set->html.size();
        state.ResumeTiming();
    }
}

void parse(benchmark::State& state, const PageSet* set)
{
    std::size_t i = 0;
    for (auto _ : state) {
        auto document = orv::parseHTML(set->html[i]);
        benchmark::DoNotOptimize(document);
        i = (i + 1) % set->html.size();
    }
}

std::vector<std::unique_ptr<PageSet>>& sets()
{
    static std::vector<std::unique_ptr<PageSet>> all;
    return all;
}

void addSet(std::string name, std::vector<std::string> html)
{
    if (html.empty()) {
        return;
    }
    auto set = std::make_unique<PageSet>();
    set->name = std::move(name);
    set->html = std::move(html);
    // Pages the parser refuses are left out.
    std::erase_if(set->html, [](const std::string& page) { return !orv::parseHTML(page); });
    if (set->html.empty()) {
        return;
    }
    for (const std::string& page : set->html) {
        set->visible.push_back(orv::visibleText(orv::bench::bodyOf(*orv::parseHTML(page))));
    }
    const PageSet* p = set.get();
    benchmark::RegisterBenchmark(("Summary/" + p->name).c_str(), summary, p);
    benchmark::RegisterBenchmark(("BodyText/" + p->name).c_str(), bodyText, p);
    benchmark::RegisterBenchmark(("Extract/" + p->name).c_str(), extract, p);
    benchmark::RegisterBenchmark(("Parse/" + p->name).c_str(), parse, p);
    sets().push_back(std::move(set));
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> benchArgs{argv[0]};
    std::vector<std::string> folders;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--", 2) == 0) {
            benchArgs.push_back(argv[i]);
        }
        else {
            folders.emplace_back(argv[i]);
        }
    }
    if (folders.empty()) {
        std::mt19937 rng(7);
        std::vector<std::string> pages;
        for (int i = 0; i < static_cast<int>(kMaxPages); ++i) {
            pages.push_back(syntheticPage(rng, i));
        }
        addSet("synthetic", std::move(pages));
        addSet("manual", folderPages("/usr/share/doc/python3/html/library"));
    }
    for (const std::string& folder : folders) {
        addSet(std::filesystem::path(folder).filename().string(), folderPages(folder));
    }
    int benchArgc = static_cast<int>(benchArgs.size());
    benchmark::Initialize(&benchArgc, benchArgs.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
