#pragma once

// An immutable string shared by reference count: copying one copies a 32-bit
// number. The link graph repeats the same few strings hundreds of thousands of
// times (a page's URL and title on each of its links, a target on every link
// to it), so its records hold these instead of std::string and the crawler
// hands every copy the same text. An empty one costs its four bytes only, so
// page rows keep their mostly empty fields in these too. Reads go through the std::string it wraps, so code that
// compares, hashes or prints it treats it as a string. The count is atomic: a
// record may be copied on one thread while another drops its copy.

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

namespace orv {

namespace detail {

struct SharedTextBlock {
    std::atomic<std::size_t> refs;
    std::string text;
};

// Handles are 32-bit numbers into this table rather than pointers: the link
// graph holds a dozen handles per link and tens of links per page, and half
// the size of a handle is a sixth of a link record. Numbers of texts that
// have gone are given out again. A number is entered before any handle holding
// it exists and its slot is cleared only after the last one has gone, so a
// handle's holder always reads a live slot; handles pass between threads
// through locks or queues, which order the slot's writing before its reading.
// Segments are made once and never freed or moved, so reading a slot takes no
// lock while the table grows.
//
// Each thread keeps a small cache of free numbers, so making and dropping
// texts on many threads does not queue on one lock: the shared list is
// touched only when a cache runs dry or fills up, and then for half a cache
// at once. No cache holds more than kCachedNumbers, so what a thread frees
// after a peak goes back where any thread can take it.
class SharedTextTable {
public:
    static constexpr unsigned kSlotBits = 16;
    static constexpr std::uint32_t kSlotMask = (std::uint32_t{1} << kSlotBits) - 1;
    static constexpr std::size_t kCachedNumbers = 256;

    static SharedTextBlock* at(std::uint32_t id) noexcept
    {
        return segments_[id >> kSlotBits].load(std::memory_order_acquire)[id & kSlotMask];
    }
    // The block's number; never 0. std::length_error when every number is taken.
    static std::uint32_t add(SharedTextBlock* block);
    // Deletes the block and frees its number.
    static void remove(std::uint32_t id) noexcept;

private:
    static std::uint32_t take();
    static void giveBack(std::uint32_t id) noexcept;

    inline static std::atomic<SharedTextBlock**> segments_[std::size_t{1} << (32 - kSlotBits)]{};
};

} // namespace detail

class SharedText {
public:
    SharedText() noexcept = default;
    // Explicit, so that each field or assignment chooses between a pool's
    // handle (pool.intern, for the values a site repeats) and a slot of its
    // own (SharedText(text)), and a reader sees which was meant.
    explicit SharedText(std::string text) : id_(text.empty() ? 0 : enter(std::move(text))) {}
    explicit SharedText(std::string_view text) : SharedText(std::string(text)) {}
    explicit SharedText(const char* text) : SharedText(std::string(text)) {}

    SharedText(const SharedText& other) noexcept : id_(other.id_) { retain(); }
    SharedText(SharedText&& other) noexcept : id_(std::exchange(other.id_, 0)) {}
    SharedText& operator=(const SharedText& other) noexcept
    {
        SharedText copy(other);
        swap(copy);
        return *this;
    }
    SharedText& operator=(SharedText&& other) noexcept
    {
        SharedText taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~SharedText() { release(); }

    void swap(SharedText& other) noexcept { std::swap(id_, other.id_); }

    const std::string& str() const noexcept { return id_ != 0 ? block()->text : emptyString(); }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }

    bool empty() const noexcept { return id_ == 0; }
    std::size_t size() const noexcept { return str().size(); }
    const char* data() const noexcept { return str().data(); }
    const char* c_str() const noexcept { return str().c_str(); }
    bool starts_with(std::string_view prefix) const noexcept { return str().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return str().ends_with(suffix); }
    std::size_t find(std::string_view needle, std::size_t from = 0) const noexcept { return str().find(needle, from); }
    std::size_t find(char needle, std::size_t from = 0) const noexcept { return str().find(needle, from); }
    std::string substr(std::size_t from, std::size_t count = std::string::npos) const
    {
        return str().substr(from, count);
    }
    void clear() noexcept { SharedText().swap(*this); }
    // A hint that the count (and a short text) is about to be read or changed:
    // loops over many records ask for the memory of records ahead of them.
    void prefetch() const noexcept
    {
        if (id_ != 0) {
            __builtin_prefetch(block(), 1);
        }
    }

    // Two handles of one text compare without reading it.
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept
    {
        return a.id_ == b.id_ || a.str() == b.str();
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const SharedText& b) noexcept
    {
        return std::string_view(a.str()) <=> std::string_view(b.str());
    }
    friend bool operator==(const SharedText& a, std::string_view b) noexcept { return a.str() == b; }
    friend bool operator==(const SharedText& a, const std::string& b) noexcept { return a.str() == b; }
    friend bool operator==(const SharedText& a, const char* b) noexcept { return a.str() == b; }
    friend std::strong_ordering operator<=>(const SharedText& a, std::string_view b) noexcept
    {
        return std::string_view(a.str()) <=> b;
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const std::string& b) noexcept
    {
        return std::string_view(a.str()) <=> std::string_view(b);
    }
    friend std::strong_ordering operator<=>(const SharedText& a, const char* b) noexcept
    {
        return std::string_view(a.str()) <=> std::string_view(b);
    }
    friend std::string operator+(const SharedText& a, std::string_view b) { return a.str() + std::string(b); }
    friend std::string operator+(std::string_view a, const SharedText& b) { return std::string(a) + b.str(); }

    friend std::ostream& operator<<(std::ostream& out, const SharedText& text) { return out << text.str(); }

private:
    using Block = detail::SharedTextBlock;

    static std::uint32_t enter(std::string text)
    {
        std::unique_ptr<Block> block(new Block{{1}, std::move(text)});
        const std::uint32_t id = detail::SharedTextTable::add(block.get());
        block.release();
        return id;
    }
    Block* block() const noexcept { return detail::SharedTextTable::at(id_); }
    static const std::string& emptyString() noexcept
    {
        static const std::string empty;
        return empty;
    }
    void retain() const noexcept
    {
        if (id_ != 0) {
            block()->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release() noexcept
    {
        if (id_ != 0 && block()->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            detail::SharedTextTable::remove(id_);
        }
        id_ = 0;
    }

    std::uint32_t id_ = 0;
};

namespace detail {

// One handle per distinct text, in an open-addressed table whose slots keep
// each text's hash beside its handle: a probe reads a text only where the
// hashes agree, and the table grows without hashing a text again. A slot
// costs 8 bytes where a node set took a node and a bucket (about 40 bytes a
// text), and adding a text allocates nothing but the text itself. Not
// thread-safe; texts are only added, never removed.
class TextSet {
public:
    TextSet() noexcept = default;
    TextSet(const TextSet&) = delete;
    TextSet& operator=(const TextSet&) = delete;
    ~TextSet() = default;

    // The handle held for `text`, added when the set has none: `given` when
    // not null (a handle of that text), else a new SharedText(text). `text` is
    // not empty; `hash` is std::hash<std::string_view> of it.
    const SharedText& findOrAdd(std::string_view text, std::size_t hash, const SharedText* given = nullptr);
    // The handle held for `text`, or null; as findOrAdd, without adding.
    const SharedText* find(std::string_view text, std::size_t hash) const;
    std::size_t size() const noexcept { return size_; }
    void clear() noexcept;

private:
    struct Slot {
        std::uint32_t tag = 0; // the hash's low half, which also places the slot
        SharedText text;       // empty in a free slot
    };
    void grow();

    std::unique_ptr<Slot[]> slots_;
    std::size_t mask_ = 0; // the slot count less one, once there are slots
    std::size_t size_ = 0;
};

} // namespace detail

// One handle per distinct text: what a pool has seen once it gives out again.
// Not thread-safe; each thread that interns keeps its own pool.
class TextPool {
public:
    SharedText intern(std::string_view text)
    {
        if (text.empty()) {
            return {};
        }
        return texts_.findOrAdd(text, std::hash<std::string_view>{}(text));
    }
    // As intern, keeping the handle given when the pool has not seen its text.
    SharedText internHandle(const SharedText& text)
    {
        if (text.empty()) {
            return {};
        }
        const std::string_view chars = text;
        return texts_.findOrAdd(chars, std::hash<std::string_view>{}(chars), &text);
    }
    std::size_t size() const { return texts_.size(); }
    void clear() { texts_.clear(); }

private:
    detail::TextSet texts_;
};

// As TextPool, for many threads at once: the crawl's workers share one, so each
// text a page holds is given the crawl's handle on the worker that read it and
// not on the one thread that takes every page in. The texts are spread over
// shards by hash, each under its own lock, so workers keeping different texts
// seldom wait for each other.
class ConcurrentTextPool {
public:
    class ThreadCache;

    SharedText intern(std::string_view text);
    std::size_t size() const
    {
        std::size_t total = 0;
        for (const Shard& shard : shards_) {
            std::lock_guard lock(shard.mutex);
            total += shard.texts.size();
        }
        return total;
    }

private:
    SharedText internHashed(std::string_view text, std::size_t hash)
    {
        Shard& shard = shards_[hash >> kShardShift];
        std::lock_guard lock(shard.mutex);
        return shard.texts.findOrAdd(text, hash);
    }

    // The shard comes from the hash's top bits, the slot within it from its
    // low ones, so the two choices do not correlate.
    static constexpr std::size_t kShardBits = 6;
    static constexpr std::size_t kShardShift = sizeof(std::size_t) * 8 - kShardBits;

    // A cache line each, so threads locking neighbouring shards do not contend.
    struct alignas(64) Shard {
        mutable std::mutex mutex;
        detail::TextSet texts; // guarded by mutex
    };
    std::array<Shard, std::size_t{1} << kShardBits> shards_;
};

// While one lives, the thread that made it looks up what it interns into
// `pool` in a small set of its own first. The texts every page repeats (the
// menu's targets and anchors) all fall in the same few shards, and twenty
// workers interning them queue on those shards' locks; from here they come
// without a lock. The set holds handles the pool holds as well, so what
// intern gives is the same either way. It is emptied when full, which keeps
// it small; the texts a worker keeps meeting are back in it a page later.
class ConcurrentTextPool::ThreadCache {
public:
    explicit ThreadCache(ConcurrentTextPool& pool) : pool_(pool), outer_(current_) { current_ = this; }
    ThreadCache(const ThreadCache&) = delete;
    ThreadCache& operator=(const ThreadCache&) = delete;
    ~ThreadCache() { current_ = outer_; }

private:
    friend class ConcurrentTextPool;
    static constexpr std::size_t kTexts = 4096;

    void keep(std::string_view text, std::size_t hash, const SharedText& handle)
    {
        if (texts_.size() >= kTexts) {
            texts_.clear();
        }
        texts_.findOrAdd(text, hash, &handle);
    }

    static constinit inline thread_local ThreadCache* current_ = nullptr;
    ConcurrentTextPool& pool_;
    ThreadCache* const outer_;
    detail::TextSet texts_;
};

inline SharedText ConcurrentTextPool::intern(std::string_view text)
{
    if (text.empty()) {
        return {};
    }
    const std::size_t hash = std::hash<std::string_view>{}(text);
    ThreadCache* cache = ThreadCache::current_;
    if (cache != nullptr && &cache->pool_ != this) {
        cache = nullptr;
    }
    if (cache != nullptr) {
        if (const SharedText* held = cache->texts_.find(text, hash)) {
            return *held;
        }
    }
    SharedText handle = internHashed(text, hash);
    if (cache != nullptr) {
        cache->keep(text, hash, handle);
    }
    return handle;
}

} // namespace orv

template <> struct std::hash<orv::SharedText> {
    std::size_t operator()(const orv::SharedText& text) const noexcept
    {
        return std::hash<std::string_view>{}(std::string_view(text));
    }
};
