/*
 * Files source pages under their target URL in one map behind a shared mutex: writers take it
 * alone, while readers share it and leave with a count or a copy, so nothing they hold points into
 * the map.
 */
#include "core/inlink_registry.h"

#include <mutex>
#include <utility>

namespace orv {

void InlinkRegistry::Add(std::string source, const std::string& target)
{
    std::unique_lock lock(mutex_);
    sources_[target].push_back(std::move(source));
}

std::size_t InlinkRegistry::Count(const std::string& target) const
{
    std::shared_lock lock(mutex_);
    auto it = sources_.find(target);
    return it == sources_.end() ? 0 : it->second.size();
}

std::vector<std::string> InlinkRegistry::Get(const std::string& target) const
{
    std::shared_lock lock(mutex_);
    auto it = sources_.find(target);
    return it == sources_.end() ? std::vector<std::string>{} : it->second;
}

void InlinkRegistry::Clear()
{
    std::unordered_map<std::string, std::vector<std::string>> old;
    {
        std::unique_lock lock(mutex_);
        old.swap(sources_);
    }
    // `old` is freed here, after the lock: a large map takes a while to free.
}

void InlinkRegistry::swapContents(InlinkRegistry& other)
{
    // Locking the same mutex twice in one scoped_lock is undefined behaviour, so a self-swap
    // returns first.
    if (&other == this) {
        return;
    }
    std::scoped_lock lock(mutex_, other.mutex_);
    sources_.swap(other.sources_);
}

} // namespace orv
