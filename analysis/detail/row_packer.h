#pragma once

// Packs the snippets of the page rows a crawl file is read into, beside the
// reading. Packing a page's snippets costs about as much as reading its row,
// so the reader keeps them plain (PackedText::PlainOnThisThread) and hands its
// rows here: they are packed in batches on a few threads of their own while
// the reading goes on, through the file's two learners, so a file's pages
// share a dictionary as a crawl's do. Batches are small and only a few wait at
// a time, so the plain snippets held at once stay at a few hundred kilobytes,
// and the rows keep the file's order.
//
// Without threads (one core, or none to be had) the reading thread packs each
// batch itself, with the same learners.

#include "core/packed_text.h"
#include "store/page_records.h"
#include "store/page_rows.h"

#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

namespace orv::detail {

class RowPacker {
public:
    static constexpr std::size_t kBatchRows = 32;
    static constexpr unsigned kMaxThreads = 4;

    // Threads to pack on: up to kMaxThreads, leaving one core to the reading.
    static unsigned threadsFor(unsigned hardware) noexcept;

    // Rows are appended to `rows`, packed and in order, as their batches end.
    explicit RowPacker(PageRows& rows, unsigned threads = threadsFor(std::thread::hardware_concurrency()));
    RowPacker(const RowPacker&) = delete;
    RowPacker& operator=(const RowPacker&) = delete;
    // Batches still being packed are waited for, then dropped.
    ~RowPacker();

    // A row read with its snippets plain.
    void add(PageResult&& row);
    // A row already packed (one the audit holds already): it goes in as it
    // is, after the rows added before it.
    void addShared(PageRow row);

    // Every row, packed and in order, is in the rows. A failure of a packing
    // thread (no memory) is thrown here, on the reading thread.
    void finish();

private:
    struct Pending {
        std::unique_ptr<std::vector<PageResult>> rows;
        std::exception_ptr failure;
        std::jthread thread; // packs `rows`; joined before they go
    };

    void pack(std::vector<PageResult>& batch);
    void submit();
    void takeOldest();
    void append(std::vector<PageResult>& batch);

    PageRows& rows_;
    const unsigned threads_;
    PackLearner sourceHTML_;
    PackLearner visibleText_;
    std::vector<PageResult> batch_;
    std::deque<std::unique_ptr<Pending>> pending_;
};

} // namespace orv::detail
