/*
 * Climbs from a URL through its parents, one lookup a step, then turns the list around.
 */
#pragma once
#include <algorithm>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

namespace orv {

inline constexpr std::size_t kMaxCrawlPath = 50;

// `parentOf(url)` gives std::optional<std::string>: the parent entry, if any.
template <class ParentOf> std::vector<std::string> crawlPathFor(const std::string& url, ParentOf&& parentOf)
{
    std::vector<std::string> path;
    std::unordered_set<std::string> seen;
    std::string current = url;
    // With parents c to b, b to a and a to b, the second b ends the climb: a, b, c.
    while (!current.empty() && path.size() < kMaxCrawlPath && seen.insert(current).second) {
        path.push_back(current);
        std::optional<std::string> parent = parentOf(current);
        if (!parent) {
            break;
        }
        current = std::move(*parent);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

} // namespace orv
