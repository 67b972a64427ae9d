#pragma once

#include "core/shared_text.h"
#include "crawler/detail/crawl_path.h"

#include <array>
#include <cstdint>
#include <limits>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace orv::detail {

// Where the crawl found each key it admitted: the n-th key admitted is node
// n, with the node of the page whose result offered it (none for a start).
// A page is admitted before the keys its result offers, so a node's parent
// has a lower number and following parents always ends. Each node holds its
// key as the crawl's handle (the very text of the link that offered it), so a
// page's path is a copy of its ancestors' handles and every row that passes
// through an ancestor shares its one text. The driver appends while workers
// read their pages' paths, under the one lock.
class ParentLinks {
public:
    static constexpr std::uint32_t kNone = std::numeric_limits<std::uint32_t>::max();

    // Driver thread. `key` is not empty; `parent` is kNone or a node added before.
    std::uint32_t add(SharedText key, std::uint32_t parent)
    {
        std::unique_lock lock(mutex_);
        if (nodes_.size() >= kNone) {
            throw std::length_error("too many crawl keys to keep their parents");
        }
        nodes_.push_back(Node{std::move(key), parent});
        return static_cast<std::uint32_t>(nodes_.size() - 1);
    }

    // The node's crawl path as crawlPathFor gives it: earliest ancestor first,
    // the node's key last, at most kMaxCrawlPath entries. Any thread.
    std::vector<SharedText> pathTo(std::uint32_t node) const
    {
        std::array<std::uint32_t, kMaxCrawlPath> walk{};
        std::size_t steps = 0;
        std::shared_lock lock(mutex_);
        for (std::uint32_t at = node; at != kNone && steps < walk.size(); at = nodes_[at].parent) {
            walk[steps++] = at;
        }
        std::vector<SharedText> path;
        path.reserve(steps);
        while (steps > 0) {
            path.push_back(nodes_[walk[--steps]].key);
        }
        return path;
    }

private:
    struct Node {
        SharedText key;
        std::uint32_t parent;
    };
    mutable std::shared_mutex mutex_;
    std::vector<Node> nodes_; // guarded by mutex_
};

} // namespace orv::detail
