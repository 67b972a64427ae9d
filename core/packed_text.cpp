#include "core/packed_text.h"

// For a tuning parameter and a dictionary by reference, which zstd files as
// experimental.
#define ZSTD_STATIC_LINKING_ONLY
#include <zstd.h>
// The one trainer that takes fixed parameters: the tuning search of the
// stable one costs close to a second per dictionary for the same result.
#define ZDICT_STATIC_LINKING_ONLY
#include <zdict.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

namespace orv {

// A learner's dictionary, ready for packing and for unpacking.
struct PackDictionary {
    std::string content; // the trained bytes, which `packing` refers to rather than copies
    ZSTD_CDict* packing = nullptr;
    ZSTD_DDict* unpacking = nullptr;

    PackDictionary() = default;
    PackDictionary(const PackDictionary&) = delete;
    PackDictionary& operator=(const PackDictionary&) = delete;
    ~PackDictionary()
    {
        ZSTD_freeCDict(packing);
        ZSTD_freeDDict(unpacking);
    }
};

// The packed form is one zstd frame at level 1 without the content size, the
// checksum or a dictionary number: the block beside it records the size and
// the dictionary, and the frame never leaves this process, so a checksum would
// guard nothing.
namespace {

// Below this a text is kept as it is: packing a short text saves next to
// nothing, and light copies of rows (a few hundred bytes) are made per request.
constexpr std::size_t kPackFrom = 256;
// A text this large is not a page snippet anyway.
constexpr std::size_t kPackUpTo = std::size_t{1} << 30;
constexpr int kLevel = 1;
// The first bytes of a text go into a zstd block of their own, so a prefix
// that ends within them (a light row's snippet) decodes only that block
// instead of the whole text, for a few bytes more per text.
constexpr std::size_t kHeadBlock = 1024;
// A context's scratch space above this is given back after use, so a rare
// huge text does not keep its size in every pooled context.
constexpr std::size_t kKeptScratch = std::size_t{256} << 10;
// A learner trains on this many texts, each cut to the first bytes below:
// enough for what every page shares, and its samples stay under a megabyte.
constexpr std::size_t kSamples = 64;
constexpr std::size_t kSampleBytes = 16 << 10;
constexpr std::size_t kDictionaryBytes = 32 << 10;

std::atomic<bool> packingOn{true};
thread_local int plainHolds = 0;

bool packable(std::size_t size)
{
    return size >= kPackFrom && size <= kPackUpTo && packingOn.load(std::memory_order_relaxed);
}

[[noreturn]] void brokenForm()
{
    // The form was made here from a text of the recorded size; anything else
    // is a broken heap, not a reader's error.
    throw std::logic_error("packed text does not unpack");
}

// Packing contexts are made on demand up to a bound and then reused: every
// request of the page runs on a thread of its own, so one context per thread
// would grow with them, and one shared context would serialise them. A caller
// past the bound waits for a context to come back; each is held for one text.
template <class Context> class ContextPool {
public:
    using Make = Context* (*)();

    explicit ContextPool(Make make) : make_(make), bound_(std::max(2u, std::thread::hardware_concurrency()))
    {
        // Giving a context back never allocates, so it cannot fail.
        idle_.reserve(bound_);
    }

    class Lease {
    public:
        Lease(ContextPool& pool, Context* context) : pool_(pool), context_(context) {}
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease()
        {
            if (context_ != nullptr) {
                pool_.giveBack(context_);
            }
        }
        Context* get() const noexcept { return context_; }

    private:
        ContextPool& pool_;
        Context* context_;
    };

    // An empty lease when no context could be made (out of memory).
    Lease take()
    {
        {
            MutexLock lock(mutex_);
            returned_.wait(mutex_, [&]() ORV_REQUIRES(mutex_) { return !idle_.empty() || made_ < bound_; });
            if (!idle_.empty()) {
                Context* context = idle_.back();
                idle_.pop_back();
                return Lease(*this, context);
            }
            ++made_;
        }
        Context* context = make_();
        if (context == nullptr) {
            {
                MutexLock lock(mutex_);
                --made_;
            }
            returned_.notify_one();
        }
        return Lease(*this, context);
    }

private:
    void giveBack(Context* context)
    {
        {
            MutexLock lock(mutex_);
            idle_.push_back(context);
        }
        returned_.notify_one();
    }

    Make make_;
    const unsigned bound_;
    Mutex mutex_;
    // Waits on the mutex itself, which it releases while waiting.
    std::condition_variable_any returned_;
    std::vector<Context*> idle_ ORV_GUARDED_BY(mutex_);
    unsigned made_ ORV_GUARDED_BY(mutex_) = 0;
};

struct Packer {
    ZSTD_CCtx* context = nullptr;
    std::string scratch;
};

Packer* makePacker()
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    if (context == nullptr) {
        return nullptr;
    }
    ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, kLevel);
    ZSTD_CCtx_setParameter(context, ZSTD_c_contentSizeFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 0);
    ZSTD_CCtx_setParameter(context, ZSTD_c_dictIDFlag, 0);
    // A dictionary's tables are searched in place, and between two texts of a
    // crawl the parse of a page has pushed them out of the caches: fetched
    // ahead in one go they cost less than missed one lookup at a time (its
    // bytes are fetched ahead in packInto). It changes only the speed, so a
    // library that refuses it packs as before.
    ZSTD_CCtx_setParameter(context, ZSTD_c_prefetchCDictTables, ZSTD_ps_enable);
    auto* packer = new (std::nothrow) Packer{context, {}};
    if (packer == nullptr) {
        ZSTD_freeCCtx(context);
    }
    return packer;
}

// The pool and its contexts live as long as the process: a text may be packed
// from exit-time storage after every static object of this file is gone.
ContextPool<Packer>& packers()
{
    static auto* pool = new ContextPool<Packer>(makePacker);
    return *pool;
}

// Unpacking keeps one context per thread instead: a table search unpacks a
// snippet for nearly every row it reads, on each of its threads at once, and a
// pool's lock taken twice a text would have them queue for it row after row.
// A thread's context is made on its first unpack and freed when the thread
// ends, so the threads that come and go (a page request, a query's slices)
// hold one only while they live.
thread_local bool threadUnpackerGone = false; // trivially destroyed: readable to the thread's very end

struct ThreadUnpacker {
    ZSTD_DCtx* context = nullptr;

    ThreadUnpacker() = default;
    ThreadUnpacker(const ThreadUnpacker&) = delete;
    ThreadUnpacker& operator=(const ThreadUnpacker&) = delete;
    ~ThreadUnpacker()
    {
        ZSTD_freeDCtx(context);
        context = nullptr;
        threadUnpackerGone = true;
    }
};

thread_local ThreadUnpacker threadUnpacker;

// The context one text is unpacked with: the thread's own, or, once the
// thread's own is gone (a text read by another thread-local object's
// destructor, or from exit-time storage), one made for this text alone.
class Unpacker {
public:
    Unpacker()
    {
        if (!threadUnpackerGone) {
            ZSTD_DCtx*& own = threadUnpacker.context;
            if (own == nullptr) {
                own = ZSTD_createDCtx();
            }
            context_ = own;
        }
        else {
            context_ = alone_ = ZSTD_createDCtx();
        }
        if (context_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    Unpacker(const Unpacker&) = delete;
    Unpacker& operator=(const Unpacker&) = delete;
    ~Unpacker() { ZSTD_freeDCtx(alone_); }

    ZSTD_DCtx* get() const noexcept { return context_; }

private:
    ZSTD_DCtx* context_ = nullptr;
    ZSTD_DCtx* alone_ = nullptr;
};

// Asks for every cache line of the bytes at once, so that their misses
// overlap instead of coming one by one as a search reaches them.
void prefetch(std::string_view bytes)
{
    constexpr std::size_t kLine = 64;
    for (std::size_t at = 0; at < bytes.size(); at += kLine) {
        __builtin_prefetch(bytes.data() + at);
    }
}

// The packed form, or nothing when it would not be shorter than the text.
bool packInto(std::string_view text, std::string& out, const PackDictionary* dictionary)
{
    auto lease = packers().take();
    Packer* packer = lease.get();
    if (packer == nullptr) {
        return false;
    }
    ZSTD_CCtx* context = packer->context;
    ZSTD_CCtx_reset(context, ZSTD_reset_session_only);
    // A pooled context keeps the last text's dictionary unless told otherwise.
    if (ZSTD_isError(ZSTD_CCtx_refCDict(context, dictionary != nullptr ? dictionary->packing : nullptr))) {
        return false;
    }
    if (dictionary != nullptr) {
        // Where the matches are read, as cold as the tables.
        prefetch(dictionary->content);
    }
    ZSTD_CCtx_setPledgedSrcSize(context, text.size());
    // Room for one byte less than the text: a frame that does not fit would
    // not be kept anyway.
    std::string& scratch = packer->scratch;
    if (scratch.size() < text.size() - 1) {
        scratch.resize(text.size() - 1);
    }
    ZSTD_outBuffer output{scratch.data(), text.size() - 1, 0};
    const std::size_t headBytes = std::min(kHeadBlock, text.size());
    ZSTD_inBuffer head{text.data(), headBytes, 0};
    bool fits = true;
    if (headBytes < text.size()) {
        const std::size_t left = ZSTD_compressStream2(context, &output, &head, ZSTD_e_flush);
        fits = !ZSTD_isError(left) && left == 0 && head.pos == head.size;
    }
    if (fits) {
        ZSTD_inBuffer input{text.data(), text.size(), headBytes < text.size() ? headBytes : 0};
        const std::size_t left = ZSTD_compressStream2(context, &output, &input, ZSTD_e_end);
        fits = !ZSTD_isError(left) && left == 0;
    }
    if (fits) {
        out.assign(scratch.data(), output.pos);
    }
    if (scratch.size() > kKeptScratch) {
        std::string().swap(scratch);
    }
    return fits;
}

// Sets a reused context up for one frame: a context keeps the last frame's
// dictionary unless told otherwise, and a frame packed alone would not read
// back under one.
void startFrame(ZSTD_DCtx* context, const PackDictionary* dictionary)
{
    ZSTD_DCtx_reset(context, ZSTD_reset_session_only);
    if (ZSTD_isError(ZSTD_DCtx_refDDict(context, dictionary != nullptr ? dictionary->unpacking : nullptr))) {
        brokenForm();
    }
}

// The whole text, `size` bytes, into `out`.
void unpackAll(std::string_view packed, std::size_t size, const PackDictionary* dictionary, char* out)
{
    const Unpacker unpacker;
    startFrame(unpacker.get(), dictionary);
    const std::size_t got = ZSTD_decompressDCtx(unpacker.get(), out, size, packed.data(), packed.size());
    if (ZSTD_isError(got) || got != size) {
        brokenForm();
    }
}

// The text's first `bytes` bytes, fewer than it holds, into `out`, decoding
// block by block and stopping once they are out.
void unpackHead(std::string_view packed, std::size_t bytes, const PackDictionary* dictionary, char* out)
{
    const Unpacker unpacker;
    ZSTD_DCtx* context = unpacker.get();
    startFrame(context, dictionary);
    ZSTD_outBuffer output{out, bytes, 0};
    ZSTD_inBuffer input{packed.data(), packed.size(), 0};
    while (output.pos < output.size) {
        const std::size_t before = output.pos;
        const std::size_t consumed = input.pos;
        const std::size_t left = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(left) || (left == 0 && output.pos < output.size) ||
            (output.pos == before && input.pos == consumed)) {
            brokenForm();
        }
    }
    // A cut in mid-frame leaves the context mid-frame: the next reader resets it.
}

// Null when the samples teach nothing (too few, too short or too alike) or
// memory runs out: the texts are then packed alone, as without a learner.
std::shared_ptr<const PackDictionary> train(const std::vector<std::string>& samples)
{
    std::string joined;
    std::vector<std::size_t> sizes;
    sizes.reserve(samples.size());
    for (const std::string& sample : samples) {
        joined += sample;
        sizes.push_back(sample.size());
    }
    std::string dictionary(kDictionaryBytes, '\0');
    ZDICT_fastCover_params_t parameters{};
    parameters.k = 2000;
    parameters.d = 8;
    parameters.f = 18;
    parameters.accel = 1;
    parameters.splitPoint = 1.0; // train on every sample; nothing is held back to score with
    parameters.zParams.compressionLevel = kLevel;
    const std::size_t made =
        ZDICT_trainFromBuffer_fastCover(dictionary.data(), dictionary.size(), joined.data(), sizes.data(),
                                        static_cast<unsigned>(sizes.size()), parameters);
    if (ZDICT_isError(made)) {
        return nullptr;
    }
    dictionary.resize(made);
    auto ready = std::make_shared<PackDictionary>();
    ready->content = std::move(dictionary);
    ready->packing = ZSTD_createCDict_byReference(ready->content.data(), ready->content.size(), kLevel);
    ready->unpacking = ZSTD_createDDict(ready->content.data(), ready->content.size());
    if (ready->packing == nullptr || ready->unpacking == nullptr) {
        return nullptr;
    }
    return ready;
}

} // namespace

void setTextPacking(bool on) noexcept
{
    packingOn.store(on, std::memory_order_relaxed);
}

PackedText::PlainOnThisThread::PlainOnThisThread() noexcept
{
    ++plainHolds;
}

PackedText::PlainOnThisThread::~PlainOnThisThread()
{
    --plainHolds;
}

PackedText::PackedText(std::string_view text) : PackedText(text, nullptr) {}

PackedText::PackedText(std::string_view text, std::shared_ptr<const PackDictionary> dictionary)
{
    if (text.empty()) {
        return;
    }
    auto block = std::make_shared<Block>();
    block->size = text.size();
    if (plainHolds == 0 && packable(text.size())) {
        block->packed = packInto(text, block->bytes, dictionary.get());
    }
    if (block->packed) {
        block->dictionary = std::move(dictionary);
    }
    else {
        block->bytes.assign(text);
    }
    block_ = std::move(block);
}

PackedText PackLearner::make(std::string_view text)
{
    if (plainHolds != 0 || !packable(text.size())) {
        return PackedText(text);
    }
    return PackedText(text, dictionaryFor(text));
}

void PackLearner::pack(PackedText& text)
{
    const auto& block = text.block_;
    if (block == nullptr || block->packed || !packable(block->size)) {
        return;
    }
    PackedText packed(block->bytes, dictionaryFor(block->bytes));
    if (packed.block_->packed) {
        text = std::move(packed);
    }
}

bool PackLearner::trained() const
{
    MutexLock lock(mutex_);
    return dictionary_ != nullptr;
}

std::shared_ptr<const PackDictionary> PackLearner::dictionaryFor(std::string_view text)
{
    std::vector<std::string> samples;
    {
        MutexLock lock(mutex_);
        if (closed_) {
            return dictionary_;
        }
        samples_.emplace_back(text.substr(0, kSampleBytes));
        if (samples_.size() < kSamples) {
            return nullptr;
        }
        // This thread trains; the others pack alone meanwhile rather than wait.
        closed_ = true;
        samples.swap(samples_);
    }
    auto dictionary = train(samples);
    MutexLock lock(mutex_);
    dictionary_ = dictionary;
    return dictionary;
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
    unpackAll(block_->bytes, block_->size, block_->dictionary.get(), text.data());
    return text;
}

std::string PackedText::prefix(std::size_t bytes) const
{
    std::string buffer;
    const std::string_view head = prefix(bytes, buffer);
    if (head.data() == buffer.data()) {
        return buffer;
    }
    return std::string(head);
}

std::string_view PackedText::prefix(std::size_t bytes, std::string& buffer) const
{
    if (block_ == nullptr) {
        return {};
    }
    if (!block_->packed) {
        return std::string_view(block_->bytes).substr(0, bytes);
    }
    const std::size_t n = std::min(bytes, block_->size);
    buffer.resize(n);
    if (n == block_->size) {
        unpackAll(block_->bytes, n, block_->dictionary.get(), buffer.data());
    }
    else {
        unpackHead(block_->bytes, n, block_->dictionary.get(), buffer.data());
    }
    return buffer;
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
    // compare(), not ==: a string would turn back into a packed text here.
    return a.size() == b.size() && (b.empty() || a.str().compare(b) == 0);
}

} // namespace orv
