#pragma once

// Shared, immutable page rows: how the store keeps its page lists. A row never
// changes while anyone but the store can see it, so any number of lists (the
// internal rows, the error rows, the duplicate tables) and threads share it
// without a lock, and copying a list costs one pointer per row. Whoever needs
// a changed row makes a new one and puts it in place of the old pointer; only
// the store, under its write lock, changes a row that its own lists alone hold
// where it lies (see onlyHeldBy).

#include "store/page_records.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace orv {

using PageRow = std::shared_ptr<const PageResult>;
using PageRows = std::vector<PageRow>;

// Takes the rows over; the caller's vector is left empty.
PageRows shareRows(std::vector<PageResult>&& rows);

// Plain copies that belong to the caller.
std::vector<PageResult> copyRows(const PageRows& rows);

// A page as a reader shows it: its row and the inlink count it shows. A shared
// row keeps the count it was stored with, so a reader that shows counts pairs
// each row with the count of the moment it took the rows, and copies none.
struct CountedPage {
    const PageResult* page = nullptr;
    std::int64_t inlinks = 0;
};

// Shared rows with the inlink counts of one moment: inlinks[i] is the count of
// rows[i].
struct CountedPageRows {
    PageRows rows;
    std::vector<std::int64_t> inlinks;

    std::size_t size() const { return rows.size(); }
    bool empty() const { return rows.empty(); }
    // Each row with its count; valid while these rows are held.
    std::vector<CountedPage> pages() const;
};

// Each row with the count it was stored with; valid while `rows` are held.
std::vector<CountedPage> countedPages(const PageRows& rows);
// Each page with its own count; valid while `pages` lives unchanged.
std::vector<CountedPage> countedPages(const std::vector<PageResult>& pages);

// Whether `row` has no holders but the `holders` the caller has counted (the
// store's own lists, under its write lock, from which alone new holders are
// made). Then no reader can reach the row and it may be changed where it lies.
// After true, whatever each holder that has gone did with the row happens
// before what the caller does next: the count is read once more through a
// copy of the pointer, a step libstdc++ makes an acquire-release one, which
// follows the release of every holder's drop.
bool onlyHeldBy(const PageRow& row, long holders);

} // namespace orv
