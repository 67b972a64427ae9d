#pragma once

// An immutable string shared by reference count: copying one copies a pointer.
// The link graph repeats the same few strings hundreds of thousands of times
// (a page's URL and title on each of its links, a target on every link to it),
// so its records hold these instead of std::string and the crawler hands every
// copy the same text. Reads go through the std::string it wraps, so code that
// compares, hashes or prints it treats it as a string. The count is atomic: a
// record may be copied on one thread while another drops its copy.

#include <array>
#include <atomic>
#include <compare>
#include <cstddef>
#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>

namespace orv {

class SharedText {
public:
    SharedText() noexcept = default;
    SharedText(std::string text) : block_(text.empty() ? nullptr : new Block{{1}, std::move(text)}) {}
    SharedText(std::string_view text) : SharedText(std::string(text)) {}
    SharedText(const char* text) : SharedText(std::string(text)) {}

    SharedText(const SharedText& other) noexcept : block_(other.block_) { retain(); }
    SharedText(SharedText&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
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

    void swap(SharedText& other) noexcept { std::swap(block_, other.block_); }

    const std::string& str() const noexcept { return block_ != nullptr ? block_->text : emptyString(); }
    operator const std::string&() const noexcept { return str(); }
    operator std::string_view() const noexcept { return str(); }

    bool empty() const noexcept { return block_ == nullptr; }
    std::size_t size() const noexcept { return str().size(); }
    const char* data() const noexcept { return str().data(); }
    const char* c_str() const noexcept { return str().c_str(); }
    bool starts_with(std::string_view prefix) const noexcept { return str().starts_with(prefix); }
    bool ends_with(std::string_view suffix) const noexcept { return str().ends_with(suffix); }
    std::size_t find(std::string_view needle, std::size_t from = 0) const noexcept { return str().find(needle, from); }
    std::string substr(std::size_t from, std::size_t count = std::string::npos) const
    {
        return str().substr(from, count);
    }
    void clear() noexcept { SharedText().swap(*this); }
    // A hint that the count (and a short text) is about to be read or changed:
    // loops over many records ask for the memory of records ahead of them.
    void prefetch() const noexcept
    {
        if (block_ != nullptr) {
            __builtin_prefetch(block_, 1);
        }
    }

    // Two handles of one text compare without reading it.
    friend bool operator==(const SharedText& a, const SharedText& b) noexcept
    {
        return a.block_ == b.block_ || a.str() == b.str();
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
    struct Block {
        std::atomic<std::size_t> refs;
        std::string text;
    };

    static const std::string& emptyString() noexcept
    {
        static const std::string empty;
        return empty;
    }
    void retain() const noexcept
    {
        if (block_ != nullptr) {
            block_->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release() noexcept
    {
        if (block_ != nullptr && block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            delete block_;
        }
        block_ = nullptr;
    }

    Block* block_ = nullptr;
};

// One handle per distinct text: what a pool has seen once it gives out again.
// Not thread-safe; each thread that interns keeps its own pool.
class TextPool {
public:
    SharedText intern(std::string_view text)
    {
        if (text.empty()) {
            return {};
        }
        auto it = texts_.find(text);
        if (it == texts_.end()) {
            it = texts_.emplace(SharedText(text)).first;
        }
        return *it;
    }
    std::size_t size() const { return texts_.size(); }
    void clear() { texts_.clear(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
        std::size_t operator()(const SharedText& text) const noexcept { return (*this)(std::string_view(text)); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    std::unordered_set<SharedText, Hash, Equal> texts_;
};

// As TextPool, for many threads at once: the crawl's workers share one, so each
// text a page holds is given the crawl's handle on the worker that read it and
// not on the one thread that takes every page in. The texts are spread over
// shards by hash, each under its own lock, so workers keeping different texts
// seldom wait for each other.
class ConcurrentTextPool {
public:
    SharedText intern(std::string_view text)
    {
        if (text.empty()) {
            return {};
        }
        const std::size_t hash = std::hash<std::string_view>{}(text);
        Shard& shard = shards_[hash >> kShardShift];
        std::lock_guard lock(shard.mutex);
        if (auto it = shard.texts.find(Key{text, hash}); it != shard.texts.end()) {
            return *it;
        }
        return *shard.texts.emplace(text).first;
    }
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
    static constexpr std::size_t kShardBits = 6;
    static constexpr std::size_t kShardShift = sizeof(std::size_t) * 8 - kShardBits;

    // A text with its hash, so a lookup hashes the characters once.
    struct Key {
        std::string_view text;
        std::size_t hash;
    };
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(const Key& key) const noexcept { return key.hash; }
        std::size_t operator()(const SharedText& text) const noexcept
        {
            return std::hash<std::string_view>{}(std::string_view(text));
        }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(const SharedText& a, const SharedText& b) const noexcept { return a == b; }
        bool operator()(const Key& a, const SharedText& b) const noexcept { return a.text == std::string_view(b); }
        bool operator()(const SharedText& a, const Key& b) const noexcept { return std::string_view(a) == b.text; }
    };
    // A cache line each, so threads locking neighbouring shards do not contend.
    struct alignas(64) Shard {
        mutable std::mutex mutex;
        std::unordered_set<SharedText, Hash, Equal> texts; // guarded by mutex
    };
    std::array<Shard, std::size_t{1} << kShardBits> shards_;
};

} // namespace orv

template <> struct std::hash<orv::SharedText> {
    std::size_t operator()(const orv::SharedText& text) const noexcept
    {
        return std::hash<std::string_view>{}(std::string_view(text));
    }
};
