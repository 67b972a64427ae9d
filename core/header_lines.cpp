#include "core/header_lines.h"

#include "core/text.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace orv {

namespace {

// Names whose values come from the server's configuration rather than from
// the page or the moment: a site sends each with a handful of values at most.
// Left out on purpose: Date, Expires, Age, Last-Modified, Etag,
// Content-Length, Set-Cookie, Location, Link, Content-Location, Report-To and
// the request and trace ids, which differ from page to page or reply to reply.
// Lower case, in byte order.
constexpr std::array<std::string_view, 38> kSiteWideNames = {
    "accept-ranges",
    "access-control-allow-credentials",
    "access-control-allow-headers",
    "access-control-allow-methods",
    "access-control-allow-origin",
    "access-control-expose-headers",
    "access-control-max-age",
    "alt-svc",
    "cache-control",
    "cf-cache-status",
    "connection",
    "content-encoding",
    "content-language",
    "content-security-policy",
    "content-security-policy-report-only",
    "content-type",
    "cross-origin-embedder-policy",
    "cross-origin-opener-policy",
    "cross-origin-resource-policy",
    "keep-alive",
    "nel",
    "origin-agent-cluster",
    "permissions-policy",
    "pragma",
    "referrer-policy",
    "server",
    "strict-transport-security",
    "transfer-encoding",
    "vary",
    "x-cache",
    "x-content-type-options",
    "x-dns-prefetch-control",
    "x-frame-options",
    "x-permitted-cross-domain-policies",
    "x-powered-by",
    "x-robots-tag",
    "x-ua-compatible",
    "x-xss-protection",
};
static_assert(std::is_sorted(kSiteWideNames.begin(), kSiteWideNames.end()));

constexpr std::size_t longestName()
{
    std::size_t longest = 0;
    for (const std::string_view name : kSiteWideNames) {
        longest = std::max(longest, name.size());
    }
    return longest;
}
constexpr std::size_t kLongestName = longestName();

} // namespace

bool isSiteWideHeaderLine(std::string_view line) noexcept
{
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon > kLongestName) {
        return false;
    }
    std::array<char, kLongestName> lowered{};
    std::transform(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon), lowered.begin(), asciiLower);
    const std::string_view name(lowered.data(), colon);
    if (!std::binary_search(kSiteWideNames.begin(), kSiteWideNames.end(), name)) {
        return false;
    }
    // A policy that carries a nonce is new on every reply.
    return line.find("'nonce-") == std::string_view::npos;
}

void HeaderLines::Builder::addShared(SharedText line)
{
    if (line.empty()) {
        addOwn({}); // an empty line has no handle; it is kept as own text
        return;
    }
    handles_.push_back(std::move(line));
    anyShared_ = true;
}

void HeaderLines::Builder::addOwn(std::string_view line)
{
    if (ownLines_ > 0) {
        own_ += '\n';
    }
    own_ += line;
    ++ownLines_;
    handles_.emplace_back();
}

HeaderLines HeaderLines::Builder::finish()
{
    HeaderLines out;
    if (handles_.empty()) {
        return out;
    }
    if (handles_.size() > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("header text has too many lines");
    }
    const std::size_t lines = anyShared_ ? handles_.size() : 0;
    void* memory = ::operator new(sizeof(Block) + lines * sizeof(SharedText) + own_.size());
    auto* block = new (memory) Block{{1}, static_cast<std::uint32_t>(lines), own_.size()};
    SharedText* handles = handlesOf(block);
    for (std::size_t i = 0; i < lines; ++i) {
        new (handles + i) SharedText(std::move(handles_[i]));
    }
    if (!own_.empty()) {
        std::memcpy(static_cast<void*>(handles + lines), own_.data(), own_.size());
    }
    out.block_ = block;
    return out;
}

HeaderLines::Filling::Filling(const Shape& shape)
{
    if (shape.lines > std::numeric_limits<std::uint32_t>::max()) {
        throw std::length_error("header text has too many lines");
    }
    void* memory = ::operator new(sizeof(Block) + shape.lines * sizeof(SharedText) + shape.ownBytes);
    block_ = new (memory) Block{{1}, static_cast<std::uint32_t>(shape.lines), shape.ownBytes};
}

HeaderLines::Filling::~Filling()
{
    if (block_ == nullptr) {
        return;
    }
    SharedText* handles = handlesOf(block_);
    for (std::uint32_t i = 0; i < filled_; ++i) {
        handles[i].~SharedText();
    }
    block_->~Block();
    ::operator delete(block_);
}

void HeaderLines::Filling::addShared(SharedText line) noexcept
{
    // A site-wide line holds its name and colon, so its handle is never empty.
    assert(!line.empty());
    new (handlesOf(block_) + filled_) SharedText(std::move(line));
    ++filled_;
}

void HeaderLines::Filling::addOwn(std::string_view line) noexcept
{
    new (handlesOf(block_) + filled_) SharedText();
    ++filled_;
    char* own = reinterpret_cast<char*>(handlesOf(block_) + block_->lines);
    if (ownLines_ > 0) {
        own[ownAt_++] = '\n';
    }
    if (!line.empty()) {
        std::memcpy(own + ownAt_, line.data(), line.size());
    }
    ownAt_ += line.size();
    ++ownLines_;
}

HeaderLines::Block* HeaderLines::Filling::finish() noexcept
{
    assert(filled_ == block_->lines && ownAt_ == block_->ownBytes);
    return std::exchange(block_, nullptr);
}

HeaderLines::HeaderLines(std::string_view text)
{
    if (text.empty()) {
        return;
    }
    Builder built;
    built.addOwn(text); // one run of own text holds every line as it stands
    *this = built.finish();
}

void HeaderLines::release() noexcept
{
    if (block_ == nullptr) {
        return;
    }
    if (block_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        SharedText* handles = handlesOf(block_);
        for (std::uint32_t i = 0; i < block_->lines; ++i) {
            handles[i].~SharedText();
        }
        block_->~Block();
        ::operator delete(block_);
    }
    block_ = nullptr;
}

std::size_t HeaderLines::size() const noexcept
{
    if (block_ == nullptr) {
        return 0;
    }
    std::size_t total = block_->ownBytes;
    const SharedText* handles = handlesOf(block_);
    std::size_t ownLines = 0;
    for (std::uint32_t i = 0; i < block_->lines; ++i) {
        if (handles[i].empty()) {
            ++ownLines;
        }
        else {
            total += handles[i].size();
        }
    }
    // The own lines carry their line feeds between them; each shared line
    // adds the one that parts it from its neighbour.
    if (block_->lines > 0) {
        total += block_->lines - std::max<std::size_t>(ownLines, 1);
    }
    return total;
}

std::string HeaderLines::str() const
{
    std::string text;
    if (block_ == nullptr) {
        return text;
    }
    if (block_->lines == 0) {
        text.assign(ownText());
        return text;
    }
    text.reserve(size());
    bool first = true;
    forEachLine([&](std::string_view line, const SharedText*) {
        if (!first) {
            text += '\n';
        }
        first = false;
        text += line;
    });
    return text;
}

void HeaderLines::shareWith(TextPool& pool)
{
    if (block_ == nullptr) {
        return;
    }
    // A text already holding the pool's handles, as one read through the same
    // pool does, keeps its block.
    std::vector<SharedText> given;
    bool changed = false;
    forEachLine([&](std::string_view line, const SharedText* shared) {
        if (shared != nullptr) {
            given.push_back(pool.internHandle(*shared));
            changed = changed || given.back().data() != shared->data();
        }
        else if (isSiteWideHeaderLine(line)) {
            given.push_back(pool.intern(line));
            changed = true;
        }
        else {
            given.emplace_back();
        }
    });
    if (!changed) {
        return;
    }
    Builder built;
    std::size_t i = 0;
    forEachLine([&](std::string_view line, const SharedText*) {
        if (given[i].empty()) {
            built.addOwn(line);
        }
        else {
            built.addShared(std::move(given[i]));
        }
        ++i;
    });
    *this = built.finish();
}

std::size_t HeaderLines::storedBytes() const noexcept
{
    if (block_ == nullptr) {
        return 0;
    }
    return sizeof(Block) + block_->lines * sizeof(SharedText) + block_->ownBytes;
}

bool operator==(const HeaderLines& a, const HeaderLines& b)
{
    if (a.block_ == b.block_) {
        return true;
    }
    return a.size() == b.size() && a.str() == b.str();
}

} // namespace orv
