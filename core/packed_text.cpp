#include "core/packed_text.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace orv {

// The packed form is a run of sequences, each some bytes copied as they are
// (literals) and then a copy of earlier text (a match): a token byte, whose
// high half is the literal count and low half the match length less four (15
// in either: the rest follows as bytes of 255 ended by one below 255), the
// literals, the match's distance back (two bytes, low first), the rest of the
// match length. The last sequence has literals only. Nothing outside this
// process ever reads the form, so it can change with the code.
namespace {

// Below this a text is kept as it is: packing a short text saves next to
// nothing, and light copies of rows (a few hundred bytes) are made per request.
constexpr std::size_t kPackFrom = 256;
// Positions are 32-bit; a text this large is not a page snippet anyway.
constexpr std::size_t kPackUpTo = std::size_t{1} << 30;
constexpr std::size_t kMinMatch = 4;
constexpr std::size_t kMaxDistance = 65535;
constexpr unsigned kHashBits = 12;
// Earlier places tried per position: a page's markup and words repeat within
// a few kilobytes, and sixteen candidates find most of that at a few percent
// of a crawl worker's time per page.
constexpr int kCandidates = 16;
constexpr std::int32_t kNone = -1;

std::atomic<bool> packingOn{true};

std::uint32_t hashAt(const char* p)
{
    std::uint32_t word = 0;
    std::memcpy(&word, p, sizeof word);
    return (word * 2654435761u) >> (32 - kHashBits);
}

// How many bytes from `a` and `b` agree, up to `most`, eight at a time.
std::size_t commonLength(const char* a, const char* b, std::size_t most)
{
    std::size_t length = 0;
    while (std::endian::native == std::endian::little && length + 8 <= most) {
        std::uint64_t x = 0;
        std::uint64_t y = 0;
        std::memcpy(&x, a + length, 8);
        std::memcpy(&y, b + length, 8);
        if (x != y) {
            return length + static_cast<std::size_t>(__builtin_ctzll(x ^ y) / 8);
        }
        length += 8;
    }
    while (length < most && a[length] == b[length]) {
        ++length;
    }
    return length;
}

void putLengthRest(std::string& out, std::size_t rest)
{
    for (; rest >= 255; rest -= 255) {
        out += static_cast<char>(255);
    }
    out += static_cast<char>(rest);
}

void putSequence(std::string& out, std::string_view literals, std::size_t matchLength, std::size_t distance)
{
    const std::size_t matchRest = matchLength - kMinMatch;
    const std::size_t token = (std::min<std::size_t>(literals.size(), 15) << 4) | std::min<std::size_t>(matchRest, 15);
    out += static_cast<char>(token);
    if (literals.size() >= 15) {
        putLengthRest(out, literals.size() - 15);
    }
    out += literals;
    out += static_cast<char>(distance & 0xff);
    out += static_cast<char>(distance >> 8);
    if (matchRest >= 15) {
        putLengthRest(out, matchRest - 15);
    }
}

void putLastSequence(std::string& out, std::string_view literals)
{
    out += static_cast<char>(std::min<std::size_t>(literals.size(), 15) << 4);
    if (literals.size() >= 15) {
        putLengthRest(out, literals.size() - 15);
    }
    out += literals;
}

struct Match {
    std::size_t length = 0;
    std::size_t distance = 0;
};

// Greedy matching with one step of look-ahead: a match is taken unless the
// next position starts a longer one.
class Packer {
public:
    explicit Packer(std::string_view text) : text_(text)
    {
        heads_.fill(kNone);
        previous_.assign(text.size(), kNone);
    }

    std::string pack()
    {
        std::string out;
        out.reserve(text_.size() / 2);
        std::size_t literalsFrom = 0;
        std::size_t at = 0;
        while (at + kMinMatch <= text_.size()) {
            Match match = longestAt(at);
            if (match.length < kMinMatch) {
                ++at;
                continue;
            }
            if (const Match next = longestAt(at + 1); next.length > match.length) {
                ++at;
                match = next;
            }
            putSequence(out, text_.substr(literalsFrom, at - literalsFrom), match.length, match.distance);
            at += match.length;
            literalsFrom = at;
        }
        putLastSequence(out, text_.substr(literalsFrom));
        return out;
    }

private:
    // Every position before `end` that can start a match is in the chains.
    void indexUpTo(std::size_t end)
    {
        for (; indexed_ < end && indexed_ + kMinMatch <= text_.size(); ++indexed_) {
            const std::uint32_t hash = hashAt(text_.data() + indexed_);
            previous_[indexed_] = heads_[hash];
            heads_[hash] = static_cast<std::int32_t>(indexed_);
        }
    }

    Match longestAt(std::size_t at)
    {
        Match best;
        if (at + kMinMatch > text_.size()) {
            return best;
        }
        indexUpTo(at);
        const std::size_t most = text_.size() - at;
        std::int32_t candidate = heads_[hashAt(text_.data() + at)];
        for (int tried = 0; candidate != kNone && tried < kCandidates; ++tried) {
            const auto from = static_cast<std::size_t>(candidate);
            if (at - from > kMaxDistance) {
                break;
            }
            // Only a candidate that also matches one byte past the best so far
            // can beat it; most fail that test without a comparison.
            if (best.length != 0 && text_[from + best.length] != text_[at + best.length]) {
                candidate = previous_[from];
                continue;
            }
            const std::size_t length = commonLength(text_.data() + from, text_.data() + at, most);
            if (length > best.length) {
                best = {length, at - from};
                if (length == most) {
                    break;
                }
            }
            candidate = previous_[from];
        }
        return best;
    }

    std::string_view text_;
    std::array<std::int32_t, std::size_t{1} << kHashBits> heads_{};
    std::vector<std::int32_t> previous_;
    std::size_t indexed_ = 0;
};

[[noreturn]] void brokenForm()
{
    // The form was made here from a text of the recorded size; anything else
    // is a broken heap, not a reader's error.
    throw std::logic_error("packed text does not unpack");
}

class Unpacker {
public:
    Unpacker(std::string_view packed, std::size_t size) : packed_(packed), size_(size) {}

    // The text, or its first `limit` bytes.
    std::string unpack(std::size_t limit)
    {
        std::string text;
        text.reserve(std::min(size_, limit));
        while (text.size() < limit) {
            const auto token = static_cast<unsigned char>(takeByte());
            const std::size_t literals = takeLength(token >> 4);
            if (literals > packed_.size() - at_ || literals > size_ - text.size()) {
                brokenForm();
            }
            text.append(packed_.substr(at_, literals));
            at_ += literals;
            if (at_ == packed_.size()) {
                break;
            }
            const std::size_t distance = static_cast<unsigned char>(takeByte()) |
                                         static_cast<std::size_t>(static_cast<unsigned char>(takeByte())) << 8;
            const std::size_t length = takeLength(token & 0x0f) + kMinMatch;
            if (distance == 0 || distance > text.size() || length > size_ - text.size()) {
                brokenForm();
            }
            const std::size_t from = text.size() - distance;
            if (distance >= length) {
                text.append(text, from, length);
            }
            else {
                // The copy overlaps what it writes (a run of one repeated piece).
                for (std::size_t i = 0; i < length; ++i) {
                    text += text[from + i];
                }
            }
        }
        if (text.size() < limit && text.size() != size_) {
            brokenForm();
        }
        if (text.size() > limit) {
            text.resize(limit);
        }
        return text;
    }

private:
    char takeByte()
    {
        if (at_ >= packed_.size()) {
            brokenForm();
        }
        return packed_[at_++];
    }

    std::size_t takeLength(unsigned start)
    {
        std::size_t length = start;
        if (start == 15) {
            unsigned char more = 255;
            while (more == 255) {
                more = static_cast<unsigned char>(takeByte());
                length += more;
            }
        }
        return length;
    }

    std::string_view packed_;
    std::size_t size_;
    std::size_t at_ = 0;
};

} // namespace

void setTextPacking(bool on) noexcept
{
    packingOn.store(on, std::memory_order_relaxed);
}

PackedText::PackedText(std::string_view text)
{
    if (text.empty()) {
        return;
    }
    auto block = std::make_shared<Block>();
    block->size = text.size();
    if (packingOn.load(std::memory_order_relaxed) && text.size() >= kPackFrom && text.size() <= kPackUpTo) {
        if (std::string packed = Packer(text).pack(); packed.size() < text.size()) {
            block->packed = true;
            block->bytes = std::move(packed);
            block->bytes.shrink_to_fit();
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
    return Unpacker(block_->bytes, block_->size).unpack(block_->size);
}

std::string PackedText::prefix(std::size_t bytes) const
{
    if (block_ == nullptr) {
        return {};
    }
    if (!block_->packed) {
        return block_->bytes.substr(0, bytes);
    }
    return Unpacker(block_->bytes, block_->size).unpack(bytes);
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
