// Making and dropping shared texts on many threads, beside the plain
// reference-counted pointer to a string that SharedText stands in for.
//
// Each thread keeps a ring of 40-byte texts and replaces one per step: the
// step makes a text and drops the one it replaces, as the crawl's workers do
// when pages come and go. items_per_second is steps per second over all the
// threads. The memory figures give what one text held in a ring costs: its
// handle, the heap blocks behind it and, for SharedText, its slot in the
// number table.
//
//     orv_shared_text_bench
//     orv_shared_text_bench --benchmark_filter=Ring --benchmark_repetitions=5

#include "core/shared_text.h"

#include <benchmark/benchmark.h>

#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kRing = 1024;
constexpr std::size_t kTextSize = 40;

struct SharedTextKind {
    using Handle = orv::SharedText;
    static Handle make(const std::string& text) { return Handle(std::string(text)); }
    static std::size_t size(const Handle& handle) { return handle.size(); }
    // A slot of the number table per text, in segments made as numbers are first given out.
    static constexpr std::size_t kTableBytes = sizeof(void*);
};

struct PointerKind {
    using Handle = std::shared_ptr<const std::string>;
    static Handle make(const std::string& text) { return std::make_shared<const std::string>(text); }
    static std::size_t size(const Handle& handle) { return handle->size(); }
    static constexpr std::size_t kTableBytes = 0;
};

// A text of kTextSize bytes that differs with n, so no two steps make the same one.
void fill(std::string& text, std::size_t n)
{
    for (std::size_t i = 0; i < 16; ++i) {
        text[kTextSize - 1 - i] = static_cast<char>('a' + (n >> (i * 4) & 15));
    }
}

template <class Kind> void ring(benchmark::State& state)
{
    std::string text(kTextSize, 'x');
    std::vector<typename Kind::Handle> ring;
    ring.reserve(kRing);
    std::size_t n = static_cast<std::size_t>(state.thread_index()) << 40;
    for (std::size_t i = 0; i < kRing; ++i) {
        fill(text, n++);
        ring.push_back(Kind::make(text));
    }
    std::size_t at = 0;
    for (auto _ : state) {
        fill(text, n++);
        ring[at] = Kind::make(text);
        benchmark::DoNotOptimize(Kind::size(ring[at]));
        at = at + 1 == kRing ? 0 : at + 1;
    }
    state.SetItemsProcessed(state.iterations());
}

std::size_t heapInUse()
{
    return mallinfo2().uordblks;
}

// The heap each text holds, from the allocator's own count of the bytes in
// use (its chunk headers included), with the ring's array reserved first.
template <class Kind> void memoryPerText(benchmark::State& state)
{
    constexpr std::size_t kTexts = 100'000;
    std::string text(kTextSize, 'x');
    double perText = 0;
    for (auto _ : state) {
        std::vector<typename Kind::Handle> kept;
        kept.reserve(kTexts);
        const std::size_t before = heapInUse();
        for (std::size_t i = 0; i < kTexts; ++i) {
            fill(text, i);
            kept.push_back(Kind::make(text));
        }
        const std::size_t heap = heapInUse() - before;
        perText = static_cast<double>(heap) / kTexts + sizeof(typename Kind::Handle) + Kind::kTableBytes;
        benchmark::DoNotOptimize(kept.data());
    }
    state.counters["bytes_per_text"] = perText;
}

std::vector<std::string> linkTexts(std::size_t count, const char* prefix)
{
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < count; ++i) {
        texts.push_back(prefix + std::to_string(i * 7919 % count) + "/");
    }
    return texts;
}

std::unique_ptr<orv::ConcurrentTextPool> sharedPool;

void intern(benchmark::State& state)
{
    static const auto menu = linkTexts(300, "https://shop.example.com/catalog/section-");
    static const auto shared = linkTexts(60'000, "https://shop.example.com/catalog/items/item-");
    // Thread 0 makes the run's pool; the other threads first read it inside
    // the loop, which starts only when every thread has reached it.
    if (state.thread_index() == 0) {
        sharedPool = std::make_unique<orv::ConcurrentTextPool>();
        for (const auto& text : menu) {
            sharedPool->intern(text);
        }
        for (const auto& text : shared) {
            sharedPool->intern(text);
        }
    }
    std::string fresh = "https://shop.example.com/new/" + std::to_string(state.thread_index()) + "-0000000000000000";
    std::uint64_t random = 0x9E3779B97F4A7C15ULL * static_cast<std::uint64_t>(state.thread_index() + 1);
    std::size_t made = 0;
    for (auto _ : state) {
        random ^= random << 13;
        random ^= random >> 7;
        random ^= random << 17;
        const std::uint64_t pick = random % 100;
        orv::SharedText text;
        if (pick < 50) {
            text = sharedPool->intern(menu[(random >> 8) % menu.size()]);
        }
        else if (pick < 95) {
            text = sharedPool->intern(shared[(random >> 8) % shared.size()]);
        }
        else {
            for (std::size_t i = 0, n = made++; i < 16; ++i, n >>= 4) {
                fresh[fresh.size() - 1 - i] = static_cast<char>('a' + (n & 15));
            }
            text = sharedPool->intern(fresh);
        }
        benchmark::DoNotOptimize(text.data());
    }
    state.SetItemsProcessed(state.iterations());
}

BENCHMARK_TEMPLATE(memoryPerText, SharedTextKind)->Iterations(1);
BENCHMARK_TEMPLATE(memoryPerText, PointerKind)->Iterations(1);
// Each thread count runs both kinds back to back, so a loaded machine slows both alike.
BENCHMARK_TEMPLATE(ring, SharedTextKind)->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(ring, PointerKind)->Threads(1)->UseRealTime();
BENCHMARK_TEMPLATE(ring, SharedTextKind)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(ring, PointerKind)->Threads(8)->UseRealTime();
BENCHMARK_TEMPLATE(ring, SharedTextKind)->Threads(16)->UseRealTime();
BENCHMARK_TEMPLATE(ring, PointerKind)->Threads(16)->UseRealTime();
BENCHMARK(intern)->Threads(1)->UseRealTime();
BENCHMARK(intern)->Threads(8)->UseRealTime();

} // namespace
