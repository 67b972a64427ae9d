/*
 * Maps each target URL to its sources with a hash table made of two vectors: the targets in the
 * order first added, and slots that hold numbers into them. Adding goes through entryFor, which
 * probes with find, grows the slots when they fill and returns the list to append to. Count and
 * Get use the same find under a shared lock. Targets are never removed singly, so probing needs no
 * marks for deleted slots.
 */
#include "store/inlink_registry.h"

#include <functional>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace orv {

namespace {

constexpr std::size_t kNotFound = static_cast<std::size_t>(-1);
// Must be a power of two, as probes mask the hash with the size less one; doubling in grow keeps
// it so.
constexpr std::size_t kFirstSlots = 64;

std::size_t hashOf(std::string_view url)
{
    return std::hash<std::string_view>{}(url);
}

std::uint32_t placeOf(std::size_t hash)
{
    return static_cast<std::uint32_t>(hash);
}

std::uint32_t tagOf(std::size_t hash)
{
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(hash) >> 32);
}

} // namespace

// The caller holds mutex_, for reading at least.
std::size_t InlinkRegistry::find(std::string_view url, std::size_t hash, const SharedText* handle) const
{
    const std::vector<Slot>& slots = table_.slots;
    if (slots.empty()) {
        return kNotFound;
    }
    const std::size_t mask = slots.size() - 1;
    const std::uint32_t tag = tagOf(hash);
    // Linear probing that wraps at the end. It stops because entryFor keeps at least a quarter of
    // the slots free.
    for (std::size_t i = placeOf(hash) & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (slot.target == 0) {
            return kNotFound;
        }
        if (slot.tag != tag) {
            continue;
        }
        const SharedText& held = table_.targets[slot.target - 1].url;
        if (handle != nullptr ? held == *handle : std::string_view(held) == url) {
            return slot.target - 1;
        }
    }
}

// The caller holds mutex_ for writing.
void InlinkRegistry::grow()
{
    const std::size_t count = table_.slots.empty() ? kFirstSlots : table_.slots.size() * 2;
    if (count - 1 > UINT32_MAX) {
        throw std::length_error("too many link targets");
    }
    std::vector<Slot> grown(count);
    const std::size_t mask = count - 1;
    for (const Slot& slot : table_.slots) {
        if (slot.target == 0) {
            continue;
        }
        // The start is worked out again under the wider mask: place 70 starts at slot 6 among 64
        // slots and at slot 70 among 128.
        std::size_t i = table_.targets[slot.target - 1].place & mask;
        while (grown[i].target != 0) {
            i = (i + 1) & mask;
        }
        grown[i] = slot;
    }
    table_.slots = std::move(grown);
}

// The caller holds mutex_ for writing.
std::vector<SharedText>& InlinkRegistry::entryFor(const SharedText& target)
{
    const std::string_view url = target;
    const std::size_t hash = hashOf(url);
    if (const std::size_t at = find(url, hash, &target); at != kNotFound) {
        return table_.targets[at].sources;
    }
    // Counts the target about to be added. With 64 slots the 48th target still fits (192 > 192 is
    // false) and the 49th doubles the table first (196 > 192). An empty table gives 4 > 0, so
    // slots exist before the probe below.
    if ((table_.targets.size() + 1) * 4 > table_.slots.size() * 3) {
        grow();
    }
    if (table_.targets.size() >= UINT32_MAX) {
        throw std::length_error("too many link targets");
    }
    table_.targets.push_back(Target{target, placeOf(hash), {}});
    const std::size_t mask = table_.slots.size() - 1;
    std::size_t i = placeOf(hash) & mask;
    while (table_.slots[i].target != 0) {
        i = (i + 1) & mask;
    }
    table_.slots[i] = Slot{tagOf(hash), static_cast<std::uint32_t>(table_.targets.size())};
    // Use the reference before the next new target is added: push_back may move the targets.
    return table_.targets.back().sources;
}

void InlinkRegistry::Add(std::string source, const std::string& target)
{
    const SharedText shared(std::move(source));
    const SharedText key(target);
    std::unique_lock lock(mutex_);
    entryFor(key).push_back(shared);
}

void InlinkRegistry::Add(const SharedText& source, const std::vector<SharedText>& targets)
{
    std::unique_lock lock(mutex_);
    for (const SharedText& target : targets) {
        entryFor(target).push_back(source);
    }
}

std::size_t InlinkRegistry::Count(const std::string& target) const
{
    std::shared_lock lock(mutex_);
    const std::size_t at = find(target, hashOf(target), nullptr);
    return at == kNotFound ? 0 : table_.targets[at].sources.size();
}

std::vector<std::string> InlinkRegistry::Get(const std::string& target) const
{
    std::vector<std::string> out;
    std::shared_lock lock(mutex_);
    const std::size_t at = find(target, hashOf(target), nullptr);
    if (at != kNotFound) {
        const std::vector<SharedText>& sources = table_.targets[at].sources;
        out.reserve(sources.size());
        for (const SharedText& source : sources) {
            out.push_back(source.str());
        }
    }
    return out;
}

void InlinkRegistry::Clear()
{
    Table old;
    {
        std::unique_lock lock(mutex_);
        std::swap(old, table_);
    }
    // `old` is freed here, after the lock: a large registry takes a while to free.
}

void InlinkRegistry::swapContents(InlinkRegistry& other)
{
    if (&other == this) {
        return;
    }
    // Takes both locks without deadlock, even when two threads swap the same pair in opposite
    // directions.
    std::scoped_lock lock(mutex_, other.mutex_);
    std::swap(table_, other.table_);
}

} // namespace orv
