#pragma once

// A page's response headers as the audit keeps them: one "Name: value" line
// per header name, joined by line feeds, read back always as exactly that
// text. A site sends most of its lines alike on every page (server, content
// type, the security headers, cache-control), so those lines are shared
// handles that a crawl's pool gives every page, and only the lines that
// differ from page to page (date, etag, last-modified, a session cookie) are
// the page's own, kept together in one block with the handles.
//
// Only lines of header names that carry a server's configuration are shared
// (isSiteWideHeaderLine): a shared handle costs a block and a pool entry of its
// own, several times the bytes of a short line, and the pool keeps every line
// it is given until the crawl ends, so a line that differs on every page must
// not go there. A line of any other name is kept as bytes, never costing more
// than a plain text would.
//
// Copies share the block, which is never changed after it is made, by an
// atomic count: a row may be copied on one thread while another drops it.

#include "core/shared_text.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

// True for a line whose header name (before its first ':', in any letter
// case) is one a site sends alike on its pages.
bool isSiteWideHeaderLine(std::string_view line) noexcept;

class HeaderLines {
public:
    HeaderLines() noexcept = default;
    // Every line the text's own: for texts made outside a crawl. Explicit, as
    // SharedText's are, so a new assignment chooses between this and the
    // pool's lines below.
    explicit HeaderLines(std::string_view text);
    explicit HeaderLines(const std::string& text) : HeaderLines(std::string_view(text)) {}
    explicit HeaderLines(const char* text) : HeaderLines(std::string_view(text)) {}
    // The site-wide lines as the pool's handles (a TextPool or a
    // ConcurrentTextPool), the others the text's own. Every page's reply
    // comes this way, so the lines are counted first and the block is made
    // once at its size, with no list of them on the way.
    template <class Pool> HeaderLines(std::string_view text, Pool& pool)
    {
        // Which of the first lines are shared, kept from the count for the
        // filling; a reply has a few dozen lines at most, a longer text's
        // further lines are asked again.
        std::uint64_t sharedBits = 0;
        Shape shape;
        forEachLineOf(text, [&](std::string_view line) {
            const bool shared = isSiteWideHeaderLine(line);
            if (shared && shape.lines < 64) {
                sharedBits |= std::uint64_t{1} << shape.lines;
            }
            shape.count(line, shared);
        });
        if (shape.sharedLines == 0) {
            *this = HeaderLines(text); // none shared: the text as it stands, or nothing
            return;
        }
        Filling filling(shape);
        std::size_t index = 0;
        forEachLineOf(text, [&](std::string_view line) {
            const bool shared = index < 64 ? ((sharedBits >> index) & 1U) != 0 : isSiteWideHeaderLine(line);
            ++index;
            if (shared) {
                filling.addShared(pool.intern(line));
            }
            else {
                filling.addOwn(line);
            }
        });
        block_ = filling.finish();
    }

    HeaderLines(const HeaderLines& other) noexcept : block_(other.block_) { retain(); }
    HeaderLines(HeaderLines&& other) noexcept : block_(std::exchange(other.block_, nullptr)) {}
    HeaderLines& operator=(const HeaderLines& other) noexcept
    {
        HeaderLines copy(other);
        swap(copy);
        return *this;
    }
    HeaderLines& operator=(HeaderLines&& other) noexcept
    {
        HeaderLines taken(std::move(other));
        swap(taken);
        return *this;
    }
    ~HeaderLines() { release(); }

    void swap(HeaderLines& other) noexcept { std::swap(block_, other.block_); }

    bool empty() const noexcept { return block_ == nullptr; }
    // The length of the text.
    std::size_t size() const noexcept;
    // The text, joined.
    std::string str() const;
    void clear() noexcept { HeaderLines().swap(*this); }

    // Each line in order, with its shared handle or null when the line is the
    // text's own. An empty text has no lines; any other has one more line than
    // line feeds.
    template <class Visit> void forEachLine(Visit visit) const
    {
        if (block_ == nullptr) {
            return;
        }
        const std::string_view own = ownText();
        if (block_->lines == 0) {
            forEachLineOf(own, [&](std::string_view line) { visit(line, static_cast<const SharedText*>(nullptr)); });
            return;
        }
        std::size_t at = 0;
        const SharedText* handles = handlesOf(block_);
        for (std::uint32_t i = 0; i < block_->lines; ++i) {
            if (!handles[i].empty()) {
                visit(std::string_view(handles[i]), &handles[i]);
                continue;
            }
            const std::size_t end = std::min(own.find('\n', at), own.size());
            visit(own.substr(at, end - at), static_cast<const SharedText*>(nullptr));
            at = end + 1;
        }
    }

    // Gives the site-wide lines the pool's handles: those the pool holds
    // already are replaced by its own, the others join it. Rows read one by
    // one then share their lines as a crawl's rows do.
    void shareWith(TextPool& pool);

    // Bytes of the block behind this text (none when empty), for measurements;
    // shared lines count their handles only.
    std::size_t storedBytes() const noexcept;

    friend bool operator==(const HeaderLines& a, const HeaderLines& b);
    friend bool operator==(const HeaderLines& a, std::string_view b) { return a.size() == b.size() && a.str() == b; }
    friend bool operator==(const HeaderLines& a, const std::string& b) { return a == std::string_view(b); }
    friend bool operator==(const HeaderLines& a, const char* b) { return a == std::string_view(b); }
    friend std::ostream& operator<<(std::ostream& out, const HeaderLines& text) { return out << text.str(); }

private:
    // One allocation: this header, then `lines` handles, then the own lines
    // joined by line feeds. A handle left empty stands for the next own line.
    // A text with no shared line keeps no handles (`lines` is 0) and is all
    // own text.
    struct Block {
        std::atomic<std::uint32_t> refs;
        std::uint32_t lines;
        std::size_t ownBytes;
    };

    // What a text's block holds: its lines, how many of them are shared, and
    // the bytes of the own lines with the line feeds between them.
    struct Shape {
        std::size_t lines = 0;
        std::size_t sharedLines = 0;
        std::size_t ownBytes = 0;

        void count(std::string_view line, bool shared) noexcept
        {
            if (shared) {
                ++sharedLines;
            }
            else {
                ownBytes += line.size() + (lines > sharedLines ? 1 : 0);
            }
            ++lines;
        }
    };

    // A block of a known shape filled line by line, the lines in the order
    // they were counted; a block left unfinished (an intern that threw) is
    // freed with the handles it holds.
    class Filling {
    public:
        explicit Filling(const Shape& shape);
        Filling(const Filling&) = delete;
        Filling& operator=(const Filling&) = delete;
        ~Filling();
        void addShared(SharedText line) noexcept;
        void addOwn(std::string_view line) noexcept;
        Block* finish() noexcept;

    private:
        Block* block_;
        std::uint32_t filled_ = 0; // handles made
        std::size_t ownLines_ = 0;
        std::size_t ownAt_ = 0;
    };

    class Builder {
    public:
        void addShared(SharedText line);
        void addOwn(std::string_view line);
        HeaderLines finish();

    private:
        std::vector<SharedText> handles_; // empty for own lines
        std::string own_;
        std::size_t ownLines_ = 0;
        bool anyShared_ = false;
    };

    template <class Visit> static void forEachLineOf(std::string_view text, Visit visit)
    {
        if (text.empty()) {
            return;
        }
        std::size_t at = 0;
        for (;;) {
            const std::size_t end = text.find('\n', at);
            if (end == std::string_view::npos) {
                visit(text.substr(at));
                return;
            }
            visit(text.substr(at, end - at));
            at = end + 1;
        }
    }

    static SharedText* handlesOf(Block* block) noexcept { return reinterpret_cast<SharedText*>(block + 1); }
    static const SharedText* handlesOf(const Block* block) noexcept
    {
        return reinterpret_cast<const SharedText*>(block + 1);
    }
    std::string_view ownText() const noexcept
    {
        const char* chars = reinterpret_cast<const char*>(handlesOf(block_) + block_->lines);
        return {chars, block_->ownBytes};
    }
    void retain() const noexcept
    {
        if (block_ != nullptr) {
            block_->refs.fetch_add(1, std::memory_order_relaxed);
        }
    }
    void release() noexcept;

    Block* block_ = nullptr;
};

} // namespace orv
