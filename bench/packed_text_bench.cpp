// Packing a crawled page's two snippets, as the crawl's workers do: the first
// 8,000 bytes of the page's source with its blanks joined, and 8,000 bytes of
// its visible text.
//
//     orv_packed_text_bench [FOLDER] [--benchmark_...]
//
// FOLDER holds the pages (the first 256 .html files by name), such as the
// crawl benchmark's synthetic site written by bench/crawl/gen_site.py; their
// snippets are taken as the crawler takes them. Without one, pages shaped like
// that site (generated Russian and English words, 30 to 80 links a page) are
// made here.
//
// Warm, on one thread, one text after another:
//   sourceLearned, textLearned  with the dictionary a learner trains on its
//                               first texts, as every page after the first few
//                               of a crawl is packed;
//   sourceAlone, textAlone      without one, as those first pages are.
// items_per_second is texts per second on one thread.
//
// Crawl/<way>, on 8 threads at once, as a crawl packs: each thread packs a
// page's source, parses the page, then packs its visible text, so the
// dictionary's tables and the context are mostly out of the caches by each
// pack. Only the packs are timed, in the thread's processor time (the cores
// are shared): pack_ns is the mean per text, over both kinds. "learner" is
// PackLearner::make itself; the other ways drive libzstd directly with a
// dictionary trained as a learner trains, to compare ways of making the same
// kind of frame:
//   stream      the first 1,024 bytes flushed as a block of their own, then
//               the rest, into room one byte short of the text, then copied;
//               a context per thread ("stream/pool": leased from a pool);
//   stableIn    the same with the input declared stable (no window copy);
//   stableInOut also the output stable, packed straight into the room;
//   copyDict    stream, with the dictionary's tables copied into the context
//               rather than used in place;
//   prefetch    stream, with the dictionary's tables prefetched;
//   stableInPrefetch, stableInOutPrefetch  both;
//   oneShot     ZSTD_compress2 with no head block;
//   usingCDict  ZSTD_compress_usingCDict with no head block;
//   prefetchContent  prefetch, and the dictionary's own bytes (where the
//               matches are read) prefetched by hand before each text.
// Crawl/byTurns runs every way (or those of --ways=NAME,NAME) in one run, a
// few pages each in turn, and gives each way's mean per text: the load of the
// machine drifts too much from one run to the next to compare apart. The ways
// there share one dictionary, which stays warmer than the learner's own, so
// compare "learner" only with itself.
// The packed bytes per text of each way (a text that does not shrink counts
// whole) are printed first; every text of every way is read back whole and by
// its head before timing starts, so a faster packing that broke either shows.
//
//     orv_packed_text_bench /tmp/site --benchmark_filter=byTurns --ways=stream,prefetch

#include "bench/html_body.h"
#include "core/packed_text.h"
#include "core/text.h"
#include "crawler/detail/html_tree.h"
#include "crawler/fetch.h"
#include "crawler/scrape.h"

#include <benchmark/benchmark.h>
// The ways compared take zstd's experimental parameters.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <string_view>
#include <time.h>
#include <vector>

namespace {

constexpr std::size_t kPages = 256;
constexpr long long kSnippetLimit = 8'000;
constexpr int kCrawlThreads = 8;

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
    std::string html;
    std::string source;
    std::string text;
};

Page makePage(std::size_t n, Random& random)
{
    Page page;
    std::string& html = page.html;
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
    html += "</body></html>";
    page.source = orv::clipText(html, kSnippetLimit);
    page.text = orv::clipText(text, kSnippetLimit);
    return page;
}

// The snippets the crawler keeps of a page it read.
std::vector<Page> folderPages(const std::filesystem::path& folder)
{
    std::vector<std::filesystem::path> paths;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".html") {
            paths.push_back(entry.path());
        }
    }
    std::sort(paths.begin(), paths.end());
    std::vector<Page> pages;
    for (const auto& path : paths) {
        if (pages.size() == kPages) {
            break;
        }
        std::ifstream in(path, std::ios::binary);
        Page page;
        page.html.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        const auto document = orv::parseHTML(page.html);
        if (!document) {
            continue;
        }
        page.source = orv::clipText(page.html, orv::kSourceSnippetLimit);
        page.text =
            orv::detail::summarizeVisibleNodes(orv::bench::bodyOf(*document), orv::kTextSnippetLimit, nullptr).snippet;
        pages.push_back(std::move(page));
    }
    return pages;
}

std::vector<Page>& pages()
{
    static std::vector<Page> all;
    return all;
}

std::string_view snippet(const Page& page, bool source)
{
    return source ? std::string_view(page.source) : std::string_view(page.text);
}

[[noreturn]] void fail(const char* what)
{
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// Trained on the first pages, as a crawl's learner is by its first texts.
orv::PackLearner& learner(bool source)
{
    static orv::PackLearner sourceLearner;
    static orv::PackLearner textLearner;
    orv::PackLearner& chosen = source ? sourceLearner : textLearner;
    for (std::size_t n = 0; !chosen.trained() && n < pages().size(); ++n) {
        chosen.make(snippet(pages()[n], source));
    }
    if (!chosen.trained()) {
        fail("the learner did not train");
    }
    return chosen;
}

void checkReadsBack(const orv::PackedText& packed, std::string_view text)
{
    const bool whole = packed.str() == text;
    const bool head = packed.prefix(300) == text.substr(0, 300) && packed.prefix(1500) == text.substr(0, 1500);
    if (!whole || !head) {
        fail("a packed text does not read back");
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

// The ways of making a frame, on libzstd directly.

// A dictionary trained as a learner trains one: the first 64 texts, each cut
// to 16 KiB, into 32 KiB at level 1.
struct Dictionary {
    std::string content; // what `packing` refers to, for the ways that prefetch it
    ZSTD_CDict* packing = nullptr;
    ZSTD_DDict* unpacking = nullptr;
};

Dictionary train(bool source)
{
    std::string joined;
    std::vector<std::size_t> sizes;
    for (std::size_t n = 0; n < 64 && n < pages().size(); ++n) {
        const std::string_view sample = snippet(pages()[n], source).substr(0, 16 << 10);
        joined += sample;
        sizes.push_back(sample.size());
    }
    std::string dictionary(32 << 10, '\0');
    ZDICT_fastCover_params_t parameters{};
    parameters.k = 2000;
    parameters.d = 8;
    parameters.f = 18;
    parameters.accel = 1;
    parameters.splitPoint = 1.0;
    parameters.zParams.compressionLevel = 1;
    const std::size_t made =
        ZDICT_trainFromBuffer_fastCover(dictionary.data(), dictionary.size(), joined.data(), sizes.data(),
                                        static_cast<unsigned>(sizes.size()), parameters);
    if (ZDICT_isError(made)) {
        fail("no dictionary");
    }
    dictionary.resize(made);
    Dictionary out;
    out.content = std::move(dictionary);
    out.packing = ZSTD_createCDict_byReference(out.content.data(), out.content.size(), 1);
    out.unpacking = ZSTD_createDDict(out.content.data(), out.content.size());
    return out;
}

const Dictionary& dictionary(bool source)
{
    static const Dictionary sourceDictionary = train(true);
    static const Dictionary textDictionary = train(false);
    return source ? sourceDictionary : textDictionary;
}

constexpr std::size_t kHead = 1024;

struct Way {
    const char* name;
    bool stableIn = false;
    bool stableOut = false;
    bool copyDict = false;
    bool prefetch = false;
    bool headBlock = true;
    bool usingCDict = false; // one shot through the dictionary's own call
    bool pooled = false;
    bool prefetchContent = false; // the dictionary's own bytes too, by hand
};

const Way kWays[] = {
    {"stream"},
    {"stream/pool", false, false, false, false, true, false, true},
    {"stableIn", true},
    {"stableInOut", true, true},
    {"copyDict", false, false, true},
    {"prefetch", false, false, false, true},
    {"stableInPrefetch", true, false, false, true},
    {"stableInOutPrefetch", true, true, false, true},
    {"oneShot", false, false, false, false, false},
    {"usingCDict", false, false, false, false, false, true},
    {"prefetchContent", false, false, false, true, true, false, false, true},
};

ZSTD_CCtx* makeContext(const Way& way)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, 1);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0);
    if (way.stableIn) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_stableInBuffer, 1);
    }
    if (way.stableOut) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_stableOutBuffer, 1);
    }
    if (way.copyDict) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_forceAttachDict, ZSTD_dictForceCopy);
    }
    if (way.prefetch) {
        ZSTD_CCtx_setParameter(context, ZSTD_c_prefetchCDictTables, ZSTD_ps_enable);
    }
    return context;
}

// The frame into `out`, or false when it would not be shorter than the text.
bool packWay(const Way& way, ZSTD_CCtx* context, const Dictionary& chosen, std::string_view text, std::string& scratch,
             std::string& out)
{
    const ZSTD_CDict* dictionary = chosen.packing;
    if (way.prefetchContent) {
        for (std::size_t at = 0; at < chosen.content.size(); at += 64) {
            __builtin_prefetch(chosen.content.data() + at);
        }
    }
    const std::size_t room = text.size() - 1;
    if (scratch.size() < room) {
        scratch.resize(room);
    }
    if (way.usingCDict) {
        // Its frame also records the size and the dictionary's number.
        const std::size_t made =
            ZSTD_compress_usingCDict(context, scratch.data(), room, text.data(), text.size(), dictionary);
        if (ZSTD_isError(made)) {
            return false;
        }
        out.assign(scratch.data(), made);
        return true;
    }
    ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
    ZSTD_CCtx_refCDict(context, dictionary);
    if (!way.headBlock) {
        const std::size_t made = ZSTD_compress2(context, scratch.data(), room, text.data(), text.size());
        if (ZSTD_isError(made)) {
            return false;
        }
        out.assign(scratch.data(), made);
        return true;
    }
    ZSTD_CCtx_setPledgedSrcSize(context, text.size());
    ZSTD_outBuffer output{scratch.data(), room, 0};
    const std::size_t headBytes = std::min(kHead, text.size());
    ZSTD_inBuffer input{text.data(), headBytes, 0};
    if (headBytes < text.size()) {
        const std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_flush);
        if (ZSTD_isError(left) || left != 0 || input.pos != input.size) {
            return false;
        }
    }
    input.size = text.size();
    const std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
    if (ZSTD_isError(left) || left != 0) {
        return false;
    }
    out.assign(scratch.data(), output.pos);
    return true;
}

// Reads the frame back whole and by its head; the head-block ways must also
// give the first 1,024 bytes from less than the whole frame.
void checkFrame(const Way& way, std::string_view frame, std::string_view text, const ZSTD_DDict* dictionary)
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    std::string whole(text.size(), '\0');
    const std::size_t got =
        ZSTD_decompress_usingDDict(context, whole.data(), whole.size(), frame.data(), frame.size(), dictionary);
    if (ZSTD_isError(got) || got != text.size() || whole != text) {
        fail("a frame does not read back");
    }
    if (way.headBlock && text.size() > kHead) {
        ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
        ZSTD_DCtx_refDDict(context, dictionary);
        std::string head(kHead, '\0');
        ZSTD_outBuffer output{head.data(), head.size(), 0};
        ZSTD_inBuffer input{frame.data(), frame.size(), 0};
        while (output.pos < output.size) {
            const std::size_t left = ZSTD_decompressStream(context, &output, &input);
            if (ZSTD_isError(left) || left == 0) {
                fail("a head does not read back");
            }
        }
        if (head != text.substr(0, kHead) || input.pos == input.size) {
            fail("the head is not a block of its own");
        }
    }
    ZSTD_freeDCtx(context);
}

// Contexts shared by every thread, leased one text at a time.
class Pool {
public:
    ZSTD_CCtx* take(const Way& way)
    {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                ZSTD_CCtx* context = idle_.back();
                idle_.pop_back();
                return context;
            }
        }
        return makeContext(way);
    }
    void giveBack(ZSTD_CCtx* context)
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(context);
    }

private:
    std::mutex mutex_;
    std::vector<ZSTD_CCtx*> idle_;
};

Pool& pool()
{
    static auto* shared = new Pool;
    return *shared;
}

double meanPacked(const Way* way)
{
    double stored = 0;
    std::size_t texts = 0;
    ZSTD_CCtx* context = way != nullptr ? makeContext(*way) : nullptr;
    std::string scratch;
    std::string frame;
    for (const bool source : {true, false}) {
        for (const Page& page : pages()) {
            const std::string_view text = snippet(page, source);
            ++texts;
            if (way == nullptr) {
                const orv::PackedText packed = learner(source).make(text);
                checkReadsBack(packed, text);
                stored += static_cast<double>(packed.storedBytes());
                continue;
            }
            if (text.size() < 256 || !packWay(*way, context, dictionary(source), text, scratch, frame)) {
                stored += static_cast<double>(text.size());
                continue;
            }
            checkFrame(*way, frame, text, dictionary(source).unpacking);
            stored += static_cast<double>(frame.size());
        }
    }
    ZSTD_freeCCtx(context);
    return stored / static_cast<double>(texts);
}

// The other helpers' work on the machine shares the cores: what counts is the
// processor time the packs take, as in the crawl's share.
std::int64_t threadCPUTime()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Worked out, and every frame checked, before any benchmark runs.
std::vector<double>& packedByWay()
{
    static std::vector<double> sizes;
    return sizes;
}

double packedBytes(const Way* way)
{
    return packedByWay()[way == nullptr ? 0 : static_cast<std::size_t>(way - kWays) + 1];
}

// One page as a crawl's worker handles it: its source packed, the page
// parsed, its visible text packed. Several ways take turns, a run of pages
// each, so that all of them meet the same load on the machine; null is
// PackLearner::make.
constexpr std::size_t kPagesPerTurn = 8;

void crawl(benchmark::State& state, const std::vector<const Way*>& ways)
{
    const std::vector<Page>& all = pages();
    std::vector<ZSTD_CCtx*> own;
    for (const Way* way : ways) {
        own.push_back(way != nullptr && !way->pooled ? makeContext(*way) : nullptr);
    }
    std::string scratch;
    std::string frame;
    const auto packOne = [&](std::size_t k, std::string_view text, bool source) {
        const Way* way = ways[k];
        const std::int64_t start = threadCPUTime();
        if (way == nullptr) {
            orv::PackedText made = learner(source).make(text);
            benchmark::DoNotOptimize(made);
        }
        else if (text.size() >= 256) {
            ZSTD_CCtx* context = own[k] != nullptr ? own[k] : pool().take(*way);
            benchmark::DoNotOptimize(packWay(*way, context, dictionary(source), text, scratch, frame));
            if (own[k] == nullptr) {
                pool().giveBack(context);
            }
        }
        return threadCPUTime() - start;
    };
    std::vector<std::int64_t> spent(ways.size(), 0);
    std::vector<std::int64_t> packs(ways.size(), 0);
    std::size_t n = static_cast<std::size_t>(state.thread_index()) * 31 % all.size();
    std::size_t turn = 0;
    for (auto _ : state) {
        const std::size_t k = turn / kPagesPerTurn % ways.size();
        const Page& page = all[n];
        spent[k] += packOne(k, page.source, true);
        const auto document = orv::parseHTML(page.html);
        benchmark::DoNotOptimize(document);
        spent[k] += packOne(k, page.text, false);
        packs[k] += 2;
        n = n + 1 == all.size() ? 0 : n + 1;
        ++turn;
    }
    for (std::size_t k = 0; k < ways.size(); ++k) {
        ZSTD_freeCCtx(own[k]);
        const double mean = packs[k] != 0 ? static_cast<double>(spent[k]) / static_cast<double>(packs[k]) : 0;
        const std::string name = ways.size() == 1 ? "pack_ns" : ways[k] != nullptr ? ways[k]->name : "learner";
        state.counters[name] = benchmark::Counter(mean, benchmark::Counter::kAvgThreads);
    }
    if (ways.size() == 1) {
        state.counters["packed_bytes"] = benchmark::Counter(packedBytes(ways[0]), benchmark::Counter::kAvgThreads);
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::vector<char*> benchArgs{argv[0]};
    std::string folder;
    std::string chosen; // --ways=NAME,NAME: the ways Crawl/byTurns takes, all by default
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--ways=", 7) == 0) {
            chosen = std::string(",") + (argv[i] + 7) + ",";
        }
        else if (std::strncmp(argv[i], "--", 2) == 0) {
            benchArgs.push_back(argv[i]);
        }
        else {
            folder = argv[i];
        }
    }
    if (!folder.empty()) {
        pages() = folderPages(folder);
    }
    else {
        Random random(0x5eed);
        for (std::size_t n = 0; n < kPages; ++n) {
            pages().push_back(makePage(n, random));
        }
    }
    if (pages().size() < 64) {
        fail("fewer than 64 pages");
    }
    packedByWay().push_back(meanPacked(nullptr));
    for (const Way& way : kWays) {
        packedByWay().push_back(meanPacked(&way));
    }
    benchmark::RegisterBenchmark("sourceLearned", pack, true, true);
    benchmark::RegisterBenchmark("textLearned", pack, false, true);
    benchmark::RegisterBenchmark("sourceAlone", pack, true, false);
    benchmark::RegisterBenchmark("textAlone", pack, false, false);
    const auto taken = [&](const char* name) {
        return chosen.empty() || chosen.find(std::string(",") + name + ",") != std::string::npos;
    };
    std::vector<const Way*> everyWay;
    if (taken("learner")) {
        everyWay.push_back(nullptr);
    }
    std::printf("packed bytes per text: learner %.0f", packedBytes(nullptr));
    for (const Way& way : kWays) {
        if (taken(way.name)) {
            everyWay.push_back(&way);
        }
        std::printf(", %s %.0f", way.name, packedBytes(&way));
    }
    std::printf("\n");
    benchmark::RegisterBenchmark("Crawl/learner", crawl, std::vector<const Way*>{nullptr})
        ->Threads(kCrawlThreads)
        ->UseRealTime();
    for (const Way& way : kWays) {
        benchmark::RegisterBenchmark((std::string("Crawl/") + way.name).c_str(), crawl, std::vector<const Way*>{&way})
            ->Threads(kCrawlThreads)
            ->UseRealTime();
    }
    // Every way (or those --ways names) by turns, in the same run.
    benchmark::RegisterBenchmark("Crawl/byTurns", crawl, everyWay)->Threads(kCrawlThreads)->UseRealTime();
    int count = static_cast<int>(benchArgs.size());
    benchmark::Initialize(&count, benchArgs.data());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
