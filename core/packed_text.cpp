#include "core/packed_text.h"

#include <zstd.h>

#include <stdexcept>

namespace orv {

namespace {

// Below this a text is kept as it is: a packed frame of a short text is barely
// smaller, and light copies of rows (a few hundred bytes) are made per request.
constexpr std::size_t kPackFrom = 256;
// The fastest level: a crawl worker packs two texts per page.
constexpr int kLevel = 1;

struct ContextFree {
    void operator()(ZSTD_CCtx* context) const noexcept { ZSTD_freeCCtx(context); }
    void operator()(ZSTD_DCtx* context) const noexcept { ZSTD_freeDCtx(context); }
};

// One context per thread: making one per text would cost more than packing it.
ZSTD_CCtx* packContext()
{
    thread_local std::unique_ptr<ZSTD_CCtx, ContextFree> context(ZSTD_createCCtx());
    return context.get();
}

ZSTD_DCtx* unpackContext()
{
    thread_local std::unique_ptr<ZSTD_DCtx, ContextFree> context(ZSTD_createDCtx());
    return context.get();
}

} // namespace

PackedText::PackedText(std::string_view text)
{
    if (text.empty()) {
        return;
    }
    auto block = std::make_shared<Block>();
    block->size = text.size();
    if (text.size() >= kPackFrom) {
        thread_local std::string buffer;
        buffer.resize(ZSTD_compressBound(text.size()));
        ZSTD_CCtx* context = packContext();
        const std::size_t packed = context != nullptr ? ZSTD_compressCCtx(context, buffer.data(), buffer.size(),
                                                                          text.data(), text.size(), kLevel)
                                                      : 0;
        if (context != nullptr && !ZSTD_isError(packed) && packed < text.size()) {
            block->packed = true;
            block->bytes.assign(buffer.data(), packed);
        }
    }
    if (!block->packed) {
        block->bytes.assign(text);
    }
    block_ = std::move(block);
}

std::string PackedText::str() const
{
    if (block_ == nullptr) {
        return {};
    }
    if (!block_->packed) {
        return block_->bytes;
    }
    std::string text(block_->size, '\0');
    ZSTD_DCtx* context = unpackContext();
    const std::size_t got = context != nullptr ? ZSTD_decompressDCtx(context, text.data(), text.size(),
                                                                     block_->bytes.data(), block_->bytes.size())
                                               : 0;
    // The frame was made here from a text of this size; anything else is a
    // broken heap, not a reader's error.
    if (context == nullptr || ZSTD_isError(got) || got != text.size()) {
        throw std::runtime_error("packed text does not unpack");
    }
    return text;
}

bool operator==(const PackedText& a, const PackedText& b)
{
    if (a.block_ == b.block_) {
        return true;
    }
    if (a.size() != b.size()) {
        return false;
    }
    return a.str().compare(b.str()) == 0;
}

bool operator==(const PackedText& a, std::string_view b)
{
    return a.size() == b.size() && (b.empty() || a.str().compare(b) == 0);
}

} // namespace orv
