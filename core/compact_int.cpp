#include "core/compact_int.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <unordered_map>

namespace orv {

namespace compact_int_detail {

namespace {

// What an open batch has taken from one table: codes that hold their values
// but that no other lookup finds until the batch is committed.
struct BatchSide {
    bool started = false;
    std::uint32_t share = 0;
    std::unordered_map<std::int64_t, std::uint32_t> pending;
    std::uint32_t firstCode = 0;
    std::uint32_t lastCode = 0;
    bool contiguous = true;
};

// The wide values of one narrow type: appended under the lock, read without it.
// Values sit in fixed blocks that never move, so a reader holding a code (from
// a record handed over with the usual locks) reads its value while others add.
// Codes are never taken back, except those of a batch that was given up while
// they were still the newest: no record outside that batch can hold them.
class WideTable {
public:
    static constexpr std::uint32_t kBlockSize = 4096;
    static constexpr std::uint32_t kBlocks = 16; // room for 2^16 values

    std::uint32_t codeOf(std::int64_t value, std::uint32_t capacity)
    {
        std::lock_guard lock(mutex_);
        if (const auto found = codes_.find(value); found != codes_.end()) {
            return found->second;
        }
        if (next_ >= capacity || next_ >= kBlockSize * kBlocks) {
            throw std::length_error("more distinct link statuses or depths out of the usual range than can be kept");
        }
        const std::uint32_t code = place(value);
        codes_.emplace(value, code);
        return code;
    }

    std::optional<std::uint32_t> tryCodeOf(std::int64_t value, std::uint32_t capacity, BatchSide* batch) noexcept
    {
        try {
            if (batch != nullptr) {
                if (const auto found = batch->pending.find(value); found != batch->pending.end()) {
                    return found->second;
                }
            }
            std::lock_guard lock(mutex_);
            if (const auto found = codes_.find(value); found != codes_.end()) {
                return found->second;
            }
            const std::uint32_t room = std::min(capacity, kBlockSize * kBlocks);
            if (next_ >= room) {
                return std::nullopt;
            }
            if (batch == nullptr) {
                const std::uint32_t code = place(value);
                codes_.emplace(value, code);
                return code;
            }
            if (!batch->started) {
                batch->started = true;
                batch->share = (room - next_) / WideValueBatch::kShareDenominator;
            }
            if (batch->pending.size() >= batch->share) {
                return std::nullopt;
            }
            const std::uint32_t code = place(value);
            if (batch->pending.empty()) {
                batch->firstCode = code;
            }
            else if (code != batch->lastCode + 1) {
                batch->contiguous = false;
            }
            batch->lastCode = code;
            batch->pending.emplace(value, code);
            return code;
        }
        catch (...) {
            return std::nullopt; // no memory for the index: as if the table were full
        }
    }

    void commit(BatchSide& batch) noexcept
    {
        std::lock_guard lock(mutex_);
        try {
            for (const auto& [value, code] : batch.pending) {
                codes_.emplace(value, code); // a value another thread added meanwhile keeps its own code
            }
        }
        catch (...) {
            // An index entry that could not be made only means the value takes a new code next time.
        }
    }

    void giveUp(const BatchSide& batch) noexcept
    {
        if (batch.pending.empty()) {
            return;
        }
        std::lock_guard lock(mutex_);
        if (batch.contiguous && next_ == batch.lastCode + 1) {
            next_ = batch.firstCode;
        }
    }

    std::int64_t valueOf(std::uint32_t code) const noexcept
    {
        const std::int64_t* block = blocks_[(code / kBlockSize) % kBlocks].load(std::memory_order_acquire);
        return block != nullptr ? block[code % kBlockSize] : 0;
    }

private:
    // Under the lock; next_ is below the room.
    std::uint32_t place(std::int64_t value)
    {
        const std::uint32_t code = next_;
        std::int64_t* block = blocks_[code / kBlockSize].load(std::memory_order_relaxed);
        if (block == nullptr) {
            owned_[code / kBlockSize] = std::make_unique<std::int64_t[]>(kBlockSize);
            block = owned_[code / kBlockSize].get();
        }
        block[code % kBlockSize] = value;
        blocks_[code / kBlockSize].store(block, std::memory_order_release);
        ++next_;
        return code;
    }

    std::mutex mutex_;
    std::unordered_map<std::int64_t, std::uint32_t> codes_;
    std::uint32_t next_ = 0;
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

} // namespace compact_int_detail

struct WideValueBatch::State {
    State* outer = nullptr;
    std::array<compact_int_detail::BatchSide, 2> sides; // 16-bit, 32-bit
    bool committed = false;
};

namespace {
thread_local WideValueBatch::State* openBatch = nullptr;
} // namespace

WideValueBatch::WideValueBatch() : state_(new State)
{
    state_->outer = openBatch;
    openBatch = state_;
}

WideValueBatch::~WideValueBatch()
{
    openBatch = state_->outer;
    if (!state_->committed) {
        compact_int_detail::tableFor(2).giveUp(state_->sides[0]);
        compact_int_detail::tableFor(4).giveUp(state_->sides[1]);
    }
    delete state_;
}

void WideValueBatch::commit() noexcept
{
    if (state_->committed) {
        return;
    }
    state_->committed = true;
    compact_int_detail::tableFor(2).commit(state_->sides[0]);
    compact_int_detail::tableFor(4).commit(state_->sides[1]);
}

namespace compact_int_detail {

std::uint32_t codeOf(std::size_t narrowBytes, std::int64_t value, std::uint32_t capacity)
{
    if (openBatch != nullptr) {
        // A value made while a batch is open joins it as tryFrom's do, so it
        // finds the code the batch gave it and never takes a second one that
        // would stay when the batch is given up.
        if (const std::optional<std::uint32_t> code = tryCodeOf(narrowBytes, value, capacity)) {
            return *code;
        }
        throw std::length_error(
            "more distinct link statuses or depths out of the usual range than one input may bring");
    }
    return tableFor(narrowBytes).codeOf(value, capacity);
}

std::optional<std::uint32_t> tryCodeOf(std::size_t narrowBytes, std::int64_t value, std::uint32_t capacity) noexcept
{
    BatchSide* side = openBatch != nullptr ? &openBatch->sides[narrowBytes == 2 ? 0 : 1] : nullptr;
    return tableFor(narrowBytes).tryCodeOf(value, capacity, side);
}

std::int64_t valueOf(std::size_t narrowBytes, std::uint32_t code) noexcept
{
    return tableFor(narrowBytes).valueOf(code);
}

} // namespace compact_int_detail

} // namespace orv
