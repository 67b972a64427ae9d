#include "core/shared_text.h"

#include <mutex>
#include <stdexcept>
#include <vector>

namespace orv::detail {

namespace {

constexpr std::size_t kSlotsPerSegment = std::size_t{1} << SharedTextTable::kSlotBits;
constexpr std::uint64_t kIdCount = std::uint64_t{1} << 32;

// Made once and never destroyed: handles in static storage may be dropped
// after every other static object has gone.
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

} // namespace

std::uint32_t SharedTextTable::add(SharedTextBlock* block)
{
    Numbers& n = numbers();
    std::lock_guard lock(n.mutex);
    std::uint32_t id = 0;
    if (!n.free.empty()) {
        id = n.free.back();
        n.free.pop_back();
    }
    else {
        if (n.next >= kIdCount) {
            throw std::length_error("too many distinct texts");
        }
        id = static_cast<std::uint32_t>(n.next);
        const std::size_t segment = id >> kSlotBits;
        if (segments_[segment].load(std::memory_order_relaxed) == nullptr) {
            segments_[segment].store(
                new SharedTextBlock* [kSlotsPerSegment] {}, std::memory_order_release);
        }
        ++n.next;
    }
    segments_[id >> kSlotBits].load(std::memory_order_relaxed)[id & kSlotMask] = block;
    return id;
}

void SharedTextTable::remove(std::uint32_t id) noexcept
{
    Numbers& n = numbers();
    SharedTextBlock* block = nullptr;
    {
        std::lock_guard lock(n.mutex);
        SharedTextBlock*& slot = segments_[id >> kSlotBits].load(std::memory_order_relaxed)[id & kSlotMask];
        block = slot;
        slot = nullptr;
        try {
            n.free.push_back(id);
        }
        catch (...) {
            // Without room to list it the number is not given out again: the
            // table loses one slot, the text is still freed.
        }
    }
    delete block;
}

} // namespace orv::detail
