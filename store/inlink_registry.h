#pragma once

// Target URL to the pages that link or redirect to it, for the inbound-link
// counts of the page rows and the inlinks route.
//
// Thread safety: the registry locks itself; any number of Count and Get calls
// run side by side, Add and Clear run alone. Lock order: a holder of the store's
// lock (AppState, read or write) may call the registry; the registry never calls
// out and never takes the store's lock while it holds its own, so the order
// store -> registry can never be reversed.
//
// URLs are kept exactly as given: no normalising, so "https://a/x" and
// "https://a/x/" are two targets. Repeats are kept and counted.

#include "core/shared_text.h"

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

class InlinkRegistry {
public:
    InlinkRegistry() = default;
    InlinkRegistry(const InlinkRegistry&) = delete;
    InlinkRegistry& operator=(const InlinkRegistry&) = delete;

    // Source first, target second: `source` links (or redirects) to `target`.
    void Add(std::string source, const std::string& target);
    // One page's targets at once, under one lock: the crawl adds every page's
    // internal targets, and each entry then holds the page's one URL handle.
    void Add(const SharedText& source, const std::vector<SharedText>& targets);
    // Constant time: the store calls it once per row on every snapshot.
    std::size_t Count(const std::string& target) const;
    // The sources in the order they were added; empty for an unknown target.
    std::vector<std::string> Get(const std::string& target) const;
    // Lists handed out by Get before stay as they were.
    void Clear();
    // Exchanges the contents with `other` in one step, so a registry rebuilt
    // aside replaces this one without readers ever seeing it half built. Locks
    // both; `other` must not be locked by a thread that waits for this one.
    void swapContents(InlinkRegistry& other);

private:
    // A target and the pages that lead to it. The hash's low half places the
    // target's slot, and is kept here so that growing the table hashes nothing.
    struct Target {
        SharedText url;
        std::uint32_t place = 0;
        std::vector<SharedText> sources;
    };
    // An open-addressed table of numbers into the targets, beside the hash's high
    // half: a probe reads a target only where the halves agree, and a target
    // given as the crawl's own handle then matches on the handle alone. A slot
    // takes 8 bytes where a node map took a node and a bucket, and the results
    // thread, which adds each page's tens of targets, reads a slot and a
    // target per link instead of a chain of nodes and their texts.
    struct Slot {
        std::uint32_t tag = 0;
        std::uint32_t target = 0; // its index plus one; 0 in a free slot
    };
    struct Table {
        std::vector<Target> targets;
        std::vector<Slot> slots; // a power of two long, at most three in four in use
    };

    // The target's index, or -1 (as std::size_t) when the registry has none.
    std::size_t find(std::string_view url, std::size_t hash, const SharedText* handle) const;
    std::vector<SharedText>& entryFor(const SharedText& target);
    void grow();

    mutable std::shared_mutex mutex_;
    // Guarded by mutex_. Shared handles: a crawl's registry repeats each page's
    // URL once per target it links to, and the targets are the texts the
    // crawl's link records already hold.
    Table table_;
};

} // namespace orv
