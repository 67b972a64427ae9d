#pragma once

// Shared, immutable page rows: how the store keeps its page lists. A row is
// built once and never changed afterwards, so any number of lists (the internal
// rows, the error rows, the duplicate tables) and threads share it without a
// lock, and copying a list costs one pointer per row. Whoever needs a changed
// row makes a new one and puts it in place of the old pointer.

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

} // namespace orv
