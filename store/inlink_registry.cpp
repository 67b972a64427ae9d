#include "store/inlink_registry.h"

#include <mutex>
#include <utility>

namespace orv {

// The caller holds mutex_ for writing.
std::vector<SharedText>& InlinkRegistry::entryFor(const SharedText& target)
{
    auto it = sources_.find(std::string_view(target));
    if (it == sources_.end()) {
        it = sources_.try_emplace(target).first;
    }
    return it->second;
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
    auto it = sources_.find(std::string_view(target));
    return it == sources_.end() ? 0 : it->second.size();
}

std::vector<std::string> InlinkRegistry::Get(const std::string& target) const
{
    std::vector<std::string> out;
    std::shared_lock lock(mutex_);
    auto it = sources_.find(std::string_view(target));
    if (it != sources_.end()) {
        out.reserve(it->second.size());
        for (const SharedText& source : it->second) {
            out.push_back(source.str());
        }
    }
    return out;
}

void InlinkRegistry::Clear()
{
    Map old;
    {
        std::unique_lock lock(mutex_);
        old.swap(sources_);
    }
    // `old` is freed here, after the lock: a large map takes a while to free.
}

void InlinkRegistry::swapContents(InlinkRegistry& other)
{
    if (&other == this) {
        return;
    }
    std::scoped_lock lock(mutex_, other.mutex_);
    sources_.swap(other.sources_);
}

} // namespace orv
