#include "core/shared_text.h"

#include <algorithm>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace orv::detail {

namespace {

constexpr std::size_t kSlotsPerSegment = std::size_t{1} << SharedTextTable::kSlotBits;
constexpr std::uint64_t kIdCount = std::uint64_t{1} << 32;
// A cache that runs dry takes this many numbers at once, and one that fills
// up hands this many back: a thread that makes and drops texts at the same
// rate takes the shared lock about once per this many texts, or never.
constexpr std::size_t kBatch = SharedTextTable::kCachedNumbers / 2;

// The numbers no thread holds. Made once and never destroyed: handles in
// static storage may be dropped after every other static object has gone.
struct Numbers {
    std::mutex mutex;
    std::vector<std::uint32_t> free; // guarded by mutex
    std::uint64_t next = 1;          // guarded by mutex; 0 is the empty handle
};

Numbers& numbers()
{
    static Numbers* const made = new Numbers;
    return *made;
}

// Each thread's free numbers. Plain data, so a handle dropped by a
// thread_local destructor that runs after the cache's own farewell still
// finds it (marked gone) rather than a destroyed object.
enum class CacheState : std::uint8_t { Unused, Live, Gone };
struct Cache {
    CacheState state;
    std::uint32_t count;
    std::uint32_t ids[SharedTextTable::kCachedNumbers];
};
constinit thread_local Cache cache{};

// Hands a thread's numbers back when the thread ends (and on the main thread
// at exit, before static destructors run). Later drops on that thread go
// straight to the shared list.
struct CacheFarewell {
    CacheFarewell() = default;
    CacheFarewell(const CacheFarewell&) = delete;
    CacheFarewell& operator=(const CacheFarewell&) = delete;
    ~CacheFarewell()
    {
        Cache& c = cache;
        Numbers& n = numbers();
        std::lock_guard lock(n.mutex);
        try {
            n.free.insert(n.free.end(), c.ids, c.ids + c.count);
        }
        catch (...) {
            // Without room to list them these numbers are not given out again.
        }
        c.count = 0;
        c.state = CacheState::Gone;
    }
};

// The thread's cache, taken into use on its first call; nullptr once the
// thread's exit has handed it back.
Cache* liveCache() noexcept
{
    Cache& c = cache;
    if (c.state == CacheState::Live) [[likely]] {
        return &c;
    }
    if (c.state == CacheState::Gone) {
        return nullptr;
    }
    static thread_local CacheFarewell farewell;
    c.state = CacheState::Live;
    return &c;
}

// Caller holds n.mutex. Makes the segments that the numbers [first, last] fall in.
void makeSegments(std::atomic<SharedTextBlock**>* segments, std::uint64_t first, std::uint64_t last)
{
    for (std::uint64_t s = first >> SharedTextTable::kSlotBits; s <= last >> SharedTextTable::kSlotBits; ++s) {
        if (segments[s].load(std::memory_order_relaxed) == nullptr) {
            segments[s].store(
                new SharedTextBlock* [kSlotsPerSegment] {}, std::memory_order_release);
        }
    }
}

} // namespace

std::uint32_t SharedTextTable::take()
{
    Numbers& n = numbers();
    Cache* c = liveCache();
    if (c != nullptr && c->count != 0) [[likely]] {
        return c->ids[--c->count];
    }
    std::lock_guard lock(n.mutex);
    const std::size_t wanted = c != nullptr ? kBatch : 1;
    if (!n.free.empty()) {
        if (c == nullptr) {
            const std::uint32_t id = n.free.back();
            n.free.pop_back();
            return id;
        }
        const std::size_t taken = std::min(kBatch, n.free.size());
        const auto from = n.free.end() - static_cast<std::ptrdiff_t>(taken);
        std::copy(from, n.free.end(), c->ids);
        n.free.erase(from, n.free.end());
        c->count = static_cast<std::uint32_t>(taken);
        return c->ids[--c->count];
    }
    if (n.next >= kIdCount) {
        throw std::length_error("too many distinct texts");
    }
    const std::uint64_t count = std::min<std::uint64_t>(wanted, kIdCount - n.next);
    const std::uint64_t first = n.next;
    makeSegments(segments_, first, first + count - 1);
    n.next += count;
    if (c == nullptr) {
        return static_cast<std::uint32_t>(first);
    }
    // Highest first, so the thread fills its slots in rising order.
    for (std::uint64_t i = 0; i < count; ++i) {
        c->ids[i] = static_cast<std::uint32_t>(first + count - 1 - i);
    }
    c->count = static_cast<std::uint32_t>(count);
    return c->ids[--c->count];
}

void SharedTextTable::giveBack(std::uint32_t id) noexcept
{
    Cache* c = liveCache();
    if (c != nullptr && c->count < kCachedNumbers) [[likely]] {
        c->ids[c->count++] = id;
        return;
    }
    Numbers& n = numbers();
    std::lock_guard lock(n.mutex);
    try {
        if (c == nullptr) {
            n.free.push_back(id);
            return;
        }
        // A full cache keeps its newest half and this number: the numbers a
        // thread freed after a peak go where any thread can take them.
        n.free.insert(n.free.end(), c->ids, c->ids + kBatch);
        std::copy(c->ids + kBatch, c->ids + c->count, c->ids);
        c->count -= static_cast<std::uint32_t>(kBatch);
        c->ids[c->count++] = id;
    }
    catch (...) {
        // Without room to list it the number is not given out again: the
        // table loses one slot, the text is still freed.
    }
}

std::uint32_t SharedTextTable::add(SharedTextBlock* block)
{
    const std::uint32_t id = take();
    segments_[id >> kSlotBits].load(std::memory_order_acquire)[id & kSlotMask] = block;
    return id;
}

void SharedTextTable::remove(std::uint32_t id) noexcept
{
    SharedTextBlock*& slot = segments_[id >> kSlotBits].load(std::memory_order_acquire)[id & kSlotMask];
    SharedTextBlock* block = slot;
    slot = nullptr;
    giveBack(id);
    delete block;
}

} // namespace orv::detail

namespace orv::detail {

namespace {

// At most three slots in four in use: a probe that misses then reads a few
// slots, all of them in one or two cache lines.
constexpr std::size_t kFirstSlots = 16;

bool overLoaded(std::size_t used, std::size_t slots)
{
    return used * 4 > slots * 3;
}

} // namespace

const SharedText* TextSet::find(std::string_view text, std::size_t hash) const
{
    if (slots_ == nullptr) {
        return nullptr;
    }
    const auto tag = static_cast<std::uint32_t>(hash);
    for (std::size_t i = tag & mask_;; i = (i + 1) & mask_) {
        const Slot& slot = slots_[i];
        if (slot.text.empty()) {
            return nullptr;
        }
        if (slot.tag == tag && std::string_view(slot.text) == text) {
            return &slot.text;
        }
    }
}

const SharedText& TextSet::findOrAdd(std::string_view text, std::size_t hash, const SharedText* given)
{
    static_assert(sizeof(Slot) == 8);
    if (const SharedText* held = find(text, hash)) {
        return *held;
    }
    const auto tag = static_cast<std::uint32_t>(hash);
    if (slots_ == nullptr || overLoaded(size_ + 1, mask_ + 1)) {
        grow();
    }
    std::size_t i = tag & mask_;
    while (!slots_[i].text.empty()) {
        i = (i + 1) & mask_;
    }
    Slot& slot = slots_[i];
    slot.text = given != nullptr ? *given : SharedText(text);
    slot.tag = tag;
    ++size_;
    return slot.text;
}

void TextSet::grow()
{
    const std::size_t count = slots_ == nullptr ? kFirstSlots : (mask_ + 1) * 2;
    auto grown = std::make_unique<Slot[]>(count);
    const std::size_t mask = count - 1;
    if (slots_ != nullptr) {
        for (std::size_t from = 0; from <= mask_; ++from) {
            Slot& old = slots_[from];
            if (old.text.empty()) {
                continue;
            }
            std::size_t i = old.tag & mask;
            while (!grown[i].text.empty()) {
                i = (i + 1) & mask;
            }
            grown[i].tag = old.tag;
            grown[i].text = std::move(old.text);
        }
    }
    slots_ = std::move(grown);
    mask_ = mask;
}

void TextSet::clear() noexcept
{
    slots_.reset();
    mask_ = 0;
    size_ = 0;
}

} // namespace orv::detail
