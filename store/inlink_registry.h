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
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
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
    mutable std::shared_mutex mutex_;
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept { return std::hash<std::string_view>{}(text); }
    };
    struct Equal {
        using is_transparent = void;
        bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
    };
    using Map = std::unordered_map<SharedText, std::vector<SharedText>, Hash, Equal>;

    std::vector<SharedText>& entryFor(const SharedText& target);

    // Guarded by mutex_. Shared handles: a crawl's registry repeats each page's
    // URL once per target it links to, and the targets are the texts the
    // crawl's link records already hold.
    Map sources_;
};

} // namespace orv
