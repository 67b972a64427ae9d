#include "crawler/detail/frontier.h"

#include "crawler/url_rules.h"

#include <algorithm>
#include <utility>

namespace orv::detail {

Frontier::Frontier(RunState& run, std::stop_token stop)
    : run_(run), stop_(stop), seen_(1024, 64 * 1024, run.settings.BaseURL)
{
}

bool Frontier::enqueueCrawlURL(const std::string& url, std::int64_t depth, std::uint32_t parent)
{
    return enqueueCrawlKey(normalizeCrawlURL(url, run_.settings.Options), depth, parent);
}

bool Frontier::enqueueCrawlKey(std::string key, std::int64_t depth, std::uint32_t parent)
{
    if (key.empty() || !run_.allows(key)) {
        return false;
    }
    const std::size_t hash = TextTable::hashOf(key);
    return admit(key, nullptr, hash, depth, parent);
}

bool Frontier::admitKey(const SharedText& key, std::size_t hash, std::int64_t depth, std::uint32_t parent)
{
    return admit(key, &key, hash, depth, parent);
}

bool Frontier::admit(std::string_view key, const SharedText* handle, std::size_t hash, std::int64_t depth,
                     std::uint32_t parent)
{
    const CrawlSettings& s = run_.settings;
    if (run_.admitted.load() >= s.MaxPages || (s.MaxDepth > 0 && depth > s.MaxDepth) || stop_.stop_requested()) {
        return false;
    }
    std::size_t slot = seen_.probe(key, hash);
    if (seen_.idAt(slot) != TextTable::kNone) {
        return false;
    }
    seen_.add(slot, key, hash, 0);
    // A start or redirect key comes as text: the pool's handle is the one its
    // links hold, when any does.
    const std::uint32_t node = run_.parents.add(handle != nullptr ? *handle : run_.texts.intern(key), parent);
    run_.admitted.fetch_add(1);
    run_.open.fetch_add(1);
    if (jobsClosed_) {
        run_.open.fetch_sub(1);
        return true;
    }
    CrawlJob job{std::string(key), std::max<std::int64_t>(depth, 0), node};
    if (!overflow_.empty() || !run_.jobs.tryPush(job)) {
        overflow_.push_back(std::move(job));
    }
    return true;
}

// Only the driver thread pushes to or closes the job queue, so a push that
// fails here failed for want of room.
void Frontier::feedWorkers()
{
    while (!jobsClosed_ && !overflow_.empty() && run_.jobs.tryPush(overflow_.front())) {
        overflow_.pop_front();
    }
}

void Frontier::closeJobQueue()
{
    if (jobsClosed_) {
        return;
    }
    jobsClosed_ = true;
    run_.jobs.close();
    overflow_.clear();
}

void Frontier::queueExternal(std::vector<std::string>& targets)
{
    for (std::string& target : targets) {
        if (!externalSeen_.insert(target).second) {
            continue;
        }
        // A full queue never holds the loop up, and an external URL is never
        // reported unchecked because of it: the surplus waits its turn.
        if (!externalOverflow_.empty() || !run_.externalQueue.tryPush(target)) {
            externalOverflow_.push_back(std::move(target));
        }
    }
}

void Frontier::feedExternal()
{
    while (!externalOverflow_.empty() && run_.externalQueue.tryPush(externalOverflow_.front())) {
        externalOverflow_.pop_front();
    }
}

void Frontier::closeExternal()
{
    // After a stop no URL still waiting is checked.
    if (!stop_.stop_requested()) {
        for (std::string& url : externalOverflow_) {
            if (!run_.externalQueue.push(std::move(url), stop_)) {
                break;
            }
        }
    }
    externalOverflow_.clear();
    run_.externalQueue.close();
}

} // namespace orv::detail
