#include "core/compact_int.h"

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace orv::compact_int_detail {

namespace {

// The wide values of one narrow type: appended under the lock, read without it.
// Values sit in fixed blocks that never move, so a reader holding a code (from
// a record handed over with the usual locks) reads its value while others add.
class WideTable {
public:
    static constexpr std::uint32_t kBlockSize = 4096;
    static constexpr std::uint32_t kBlocks = 4096; // room for 2^24 values

    std::uint32_t codeOf(std::int64_t value, std::uint32_t capacity)
    {
        std::lock_guard lock(mutex_);
        if (const auto found = codes_.find(value); found != codes_.end()) {
            return found->second;
        }
        const auto code = static_cast<std::uint32_t>(codes_.size());
        if (code >= capacity || code >= kBlockSize * kBlocks) {
            throw std::length_error("more distinct link statuses or depths out of the usual range than can be kept");
        }
        std::int64_t* block = blocks_[code / kBlockSize].load(std::memory_order_relaxed);
        if (block == nullptr) {
            owned_[code / kBlockSize] = std::make_unique<std::int64_t[]>(kBlockSize);
            block = owned_[code / kBlockSize].get();
        }
        block[code % kBlockSize] = value;
        blocks_[code / kBlockSize].store(block, std::memory_order_release);
        codes_.emplace(value, code);
        return code;
    }

    std::int64_t valueOf(std::uint32_t code) const noexcept
    {
        const std::int64_t* block = blocks_[(code / kBlockSize) % kBlocks].load(std::memory_order_acquire);
        return block != nullptr ? block[code % kBlockSize] : 0;
    }

private:
    std::mutex mutex_;
    std::unordered_map<std::int64_t, std::uint32_t> codes_;
    std::array<std::atomic<std::int64_t*>, kBlocks> blocks_{};
    std::array<std::unique_ptr<std::int64_t[]>, kBlocks> owned_;
};

// Never destroyed: records in static storage may still read their values at exit.
WideTable& tableFor(std::size_t narrowBytes) noexcept
{
    static WideTable* const narrow16 = new WideTable;
    static WideTable* const narrow32 = new WideTable;
    return narrowBytes == 2 ? *narrow16 : *narrow32;
}

} // namespace

std::uint32_t codeOf(std::size_t narrowBytes, std::int64_t value, std::uint32_t capacity)
{
    return tableFor(narrowBytes).codeOf(value, capacity);
}

std::int64_t valueOf(std::size_t narrowBytes, std::uint32_t code) noexcept
{
    return tableFor(narrowBytes).valueOf(code);
}

} // namespace orv::compact_int_detail
