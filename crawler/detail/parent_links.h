#pragma once

#include "crawler/detail/crawl_path.h"

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace orv::detail {

// Where the crawl found each key it admitted: the n-th key admitted is node
// n, with the node of the page whose result offered it (none for a start).
// A page is admitted before the keys its result offers, so a node's parent
// has a lower number and following parents always ends. Each key's text is
// held once, in one run of characters: the driver appends while workers read
// their pages' paths, under the one lock.
class ParentLinks {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    // Driver thread. `parent` is kNone or a node added before.
    std::uint32_t add(std::string_view key, std::uint32_t parent)
    {
        std::unique_lock lock(mutex_);
        if (nodes_.size() >= kNone || chars_.size() > std::numeric_limits<std::uint32_t>::max() - key.size()) {
            throw std::length_error("too many crawl keys to keep their parents");
        }
        const auto at = static_cast<std::uint32_t>(chars_.size());
        chars_.insert(chars_.end(), key.begin(), key.end());
        nodes_.push_back(Node{at, static_cast<std::uint32_t>(key.size()), parent});
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }

    // The node's crawl path as crawlPathFor gives it: earliest ancestor first,
    // the node's key last, at most kMaxCrawlPath entries. Any thread.
    std::vector<std::string> pathTo(std::uint32_t node) const
    {
        std::array<std::uint32_t, kMaxCrawlPath> walk{};
        std::size_t steps = 0;
        std::shared_lock lock(mutex_);
        for (std::uint32_t at = node; at != kNone && steps < walk.size(); at = nodes_[at].parent) {
            walk[steps++] = at;
        }
        std::vector<std::string> path;
        path.reserve(steps);
        while (steps > 0) {
            const Node& entry = nodes_[walk[--steps]];
            path.emplace_back(chars_.data() + entry.at, entry.size);
        }
        return path;
    }

private:
    struct Node {
        std::uint32_t at;   // where its key begins in chars_
        std::uint32_t size; // the key's length
        std::uint32_t parent;
    };
    mutable std::shared_mutex mutex_;
    std::vector<char> chars_; // guarded by mutex_
    std::vector<Node> nodes_; // guarded by mutex_
};

} // namespace orv::detail
