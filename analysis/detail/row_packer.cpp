#include "analysis/detail/row_packer.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace orv::detail {

unsigned RowPacker::threadsFor(unsigned hardware) noexcept
{
    return hardware <= 1 ? 0 : std::min(kMaxThreads, hardware - 1);
}

RowPacker::RowPacker(PageRows& rows, unsigned threads) : rows_(rows), threads_(std::min(threads, kMaxThreads))
{
    batch_.reserve(kBatchRows);
}

RowPacker::~RowPacker()
{
    // The threads use the learners and their rows: every one ends first.
    for (auto& pending : pending_) {
        if (pending->thread.joinable()) {
            pending->thread.join();
        }
    }
}

void RowPacker::add(PageResult&& row)
{
    batch_.push_back(std::move(row));
    if (batch_.size() == kBatchRows) {
        submit();
    }
}

void RowPacker::addShared(PageRow row)
{
    // The rows keep the file's order, so whatever waits goes in first. A
    // crawl's duplicate tables are shared whole, so nothing waits then.
    finish();
    rows_.push_back(std::move(row));
}

void RowPacker::finish()
{
    if (!batch_.empty()) {
        submit();
    }
    while (!pending_.empty()) {
        takeOldest();
    }
}

void RowPacker::pack(std::vector<PageResult>& batch)
{
    for (PageResult& row : batch) {
        sourceHTML_.pack(row.SourceHTML);
        visibleText_.pack(row.TextSnippet);
    }
}

void RowPacker::submit()
{
    const bool anyText = std::any_of(batch_.begin(), batch_.end(), [](const PageResult& row) {
        return !row.SourceHTML.empty() || !row.TextSnippet.empty();
    });
    if (!anyText && pending_.empty()) {
        // External rows and the like: nothing to wait a thread for.
        append(batch_);
        batch_.clear();
        return;
    }
    auto batch = std::make_unique<std::vector<PageResult>>(std::move(batch_));
    batch_ = {};
    batch_.reserve(kBatchRows);
    if (threads_ > 0) {
        if (pending_.size() >= threads_) {
            takeOldest();
        }
        auto pending = std::make_unique<Pending>();
        pending->rows = std::move(batch);
        try {
            Pending* job = pending.get();
            pending->thread = std::jthread([this, job] {
                try {
                    pack(*job->rows);
                }
                catch (...) {
                    job->failure = std::current_exception();
                }
            });
            pending_.push_back(std::move(pending));
            return;
        }
        catch (const std::system_error&) {
            batch = std::move(pending->rows); // no thread to be had: this one packs
        }
    }
    while (!pending_.empty()) {
        takeOldest(); // the batches before first, so the rows keep their order
    }
    pack(*batch);
    append(*batch);
}

void RowPacker::takeOldest()
{
    std::unique_ptr<Pending> oldest = std::move(pending_.front());
    pending_.pop_front();
    oldest->thread.join();
    if (oldest->failure) {
        std::rethrow_exception(oldest->failure);
    }
    append(*oldest->rows);
}

void RowPacker::append(std::vector<PageResult>& batch)
{
    for (PageResult& row : batch) {
        rows_.push_back(std::make_shared<const PageResult>(std::move(row)));
    }
}

} // namespace orv::detail
