#pragma once

// A set of texts numbered 0, 1, 2... in order of arrival, for lookups by the
// hundred thousand. The slots and a copy of every text's characters lie in two
// compact arrays of their own, so a lookup reads one slot and the characters it
// compares, wherever the caller's strings lie, and the memory it touches stays
// small as the set grows. Each slot also carries one number for the caller, so
// the answer a lookup needs most can come from the slot alone. The texts of one
// audit mostly begin alike (the site's address, often a folder or two), so a
// prefix given at the start is kept once and only the rest of each text that
// begins with it is stored: the copy is then a fraction of the texts' size and
// a lookup's comparison seldom leaves its cache line. Not thread-safe.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

class TextTable {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    // Sized for `texts` texts of `characters` characters in all; it grows past
    // that. Texts that begin with `prefix` are stored without it; any text may
    // be added, whatever its beginning.
    TextTable(std::size_t texts, std::size_t characters, std::string prefix = {});

    static std::size_t hashOf(std::string_view text) { return std::hash<std::string_view>{}(text); }

    // Where `text` is, or the empty slot where it belongs; `hash` is its hashOf.
    std::size_t probe(std::string_view text, std::size_t hash) const;
    // The number of the text at `slot`, kNone for an empty slot.
    std::uint32_t idAt(std::size_t slot) const { return slots_[slot].id - 1; }
    std::uint32_t valueAt(std::size_t slot) const { return slots_[slot].value; }
    // Adds `text` at the empty `slot` probe gave, with `value`, and gives its
    // number. The table may grow: `slot` is then moved to where the text lies
    // now, and other slot positions from before are stale.
    std::uint32_t add(std::size_t& slot, std::string_view text, std::size_t hash, std::uint32_t value);
    void setValueAt(std::size_t slot, std::uint32_t value) { slots_[slot].value = value; }
    std::size_t size() const { return hashes_.size(); }

    // Hints for a lookup to come: the slot first, then (once the slot has had
    // time to arrive) the characters it names. The second only reads what the
    // first fetched; neither changes anything.
    void prefetchSlot(std::size_t hash) const { __builtin_prefetch(&slots_[hash & mask_]); }
    void prefetchText(std::size_t hash) const;

private:
    // An empty slot has id 0; others hold the text's number plus one, the high
    // half of its hash (which settles most misses without the characters),
    // where its characters lie in chars_, and the caller's value.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t id = 0;
        std::uint32_t text = 0;
        std::uint32_t value = 0;
    };

    // A stored text's header: its stored length, with this bit set when the
    // prefix was left out.
    static constexpr std::uint32_t kPrefixed = 1U << 31;

    static std::uint32_t tagOf(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }
    // Whether the text stored at `at` in chars_ is `text`; `prefixed` says
    // whether `text` begins with the prefix, worked out on first need.
    bool storedIs(std::uint32_t at, std::string_view text, int& prefixed) const;
    std::uint32_t store(std::string_view text);
    // Doubles the slots; gives where the text numbered `id` lies now.
    std::size_t grow(std::uint32_t id);

    std::vector<Slot> slots_; // a power of two, at most half full
    std::size_t mask_ = 0;
    std::vector<char> chars_;
    std::string prefix_;
    std::vector<std::size_t> hashes_; // by number, for regrowth
};

} // namespace orv
