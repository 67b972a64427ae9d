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
    // Guarded by mutex_.
    std::unordered_map<std::string, std::vector<std::string>> sources_;
};

} // namespace orv
