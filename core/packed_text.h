#pragma once

// An immutable text kept compressed in memory and shared by reference count:
// copying one copies a pointer. A crawled page keeps kilobytes of its source
// and of its visible text for the detail view, the reports and the crawl file,
// and those are read rarely next to how long an audit holds them, so they are
// stored packed (zstd) and unpacked each time they are read. Short texts, and
// texts that packing would not make shorter, are kept as they are.
//
// The text read back is always byte for byte the text stored.

#include "core/mutex.h"
#include "core/thread_annotations.h"

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

struct PackDictionary;

class PackedText {
public:
    PackedText() noexcept = default;
    explicit PackedText(std::string_view text);
    PackedText(const std::string& text) : PackedText(std::string_view(text)) {}
    PackedText(const char* text) : PackedText(std::string_view(text)) {}

    bool empty() const noexcept { return block_ == nullptr; }
    // The length of the text, not of what is stored.
    std::size_t size() const noexcept { return block_ != nullptr ? block_->size : 0; }
    // The text, unpacked.
    std::string str() const;
    // The first `bytes` bytes of the text (all of it when shorter), unpacking
    // no further than they reach.
    std::string prefix(std::size_t bytes) const;
    // The same bytes, seen where they lie when the text is kept as it is, else
    // unpacked into `buffer`, whose room serves call after call. The view
    // lasts while the text lives and `buffer` is left alone.
    std::string_view prefix(std::size_t bytes, std::string& buffer) const;
    void clear() noexcept { block_.reset(); }
    // Bytes held for the text itself (packed or not), for measurements.
    std::size_t storedBytes() const noexcept { return block_ != nullptr ? block_->bytes.size() : 0; }

    friend bool operator==(const PackedText& a, const PackedText& b);
    friend bool operator==(const PackedText& a, std::string_view b);
    friend bool operator==(const PackedText& a, const std::string& b) { return a == std::string_view(b); }
    friend bool operator==(const PackedText& a, const char* b) { return a == std::string_view(b); }

    // While one lives, texts made on this thread are kept as they are, for a
    // reader that packs them later on other threads (PackLearner::pack).
    class PlainOnThisThread {
    public:
        PlainOnThisThread() noexcept;
        ~PlainOnThisThread();
        PlainOnThisThread(const PlainOnThisThread&) = delete;
        PlainOnThisThread& operator=(const PlainOnThisThread&) = delete;
    };

private:
    friend class PackLearner;
    PackedText(std::string_view text, std::shared_ptr<const PackDictionary> dictionary);

    struct Block {
        std::size_t size = 0; // of the text
        bool packed = false;
        std::string bytes;                                // the text, or its packed form
        std::shared_ptr<const PackDictionary> dictionary; // what it was packed with, if anything
    };
    std::shared_ptr<const Block> block_;
};

// The texts of one kind from one site (the first part of each page's source,
// its visible text) repeat most of their bytes from page to page: the head,
// the menus, the footer. A learner keeps the first texts it packs as samples,
// trains a dictionary on them and packs every later text with it, which makes
// such a text a fraction of its size packed alone. Texts follow the rule of
// every new text (PlainOnThisThread, setTextPacking); the ones made before the
// dictionary is ready are packed alone. Safe to use from many threads at once.
class PackLearner {
public:
    PackLearner() = default;
    PackLearner(const PackLearner&) = delete;
    PackLearner& operator=(const PackLearner&) = delete;

    PackedText make(std::string_view text);
    // Packs a text that was kept as it is while a PlainOnThisThread lived, by
    // the rule every new text follows. Changes `text` only: copies keep what
    // they share. Not while another thread reads `text`.
    void pack(PackedText& text);
    // Whether later texts are packed with a dictionary, for tests.
    bool trained() const;

private:
    // The dictionary to pack `text` with, taking it as a sample while there
    // is none; null while there is none yet.
    std::shared_ptr<const PackDictionary> dictionaryFor(std::string_view text);

    mutable Mutex mutex_;
    std::vector<std::string> samples_ ORV_GUARDED_BY(mutex_);
    // Samples taken to train, or training failed.
    bool closed_ ORV_GUARDED_BY(mutex_) = false;
    std::shared_ptr<const PackDictionary> dictionary_ ORV_GUARDED_BY(mutex_);
};

// While off, every new text is kept as it is: benchmarks measure what packing
// costs against it. On by default.
void setTextPacking(bool on) noexcept;

} // namespace orv
