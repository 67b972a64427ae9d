/*
 * Turns plain page records into shared read-only rows and back, and pairs rows with inlink counts
 * for readers. The counted lists hold bare pointers into the rows, so they must not outlive them.
 */
#include "store/page_rows.h"

#include <utility>

namespace orv {

PageRows shareRows(std::vector<PageResult>&& rows)
{
    // Taken over, so the emptied rows' own block goes back on return rather
    // than with the caller's vector.
    std::vector<PageResult> taken = std::move(rows);
    rows.clear();
    PageRows shared;
    shared.reserve(taken.size());
    for (auto& row : taken) {
        // Each record is moved into its shared row, so no page text is copied.
        shared.push_back(std::make_shared<const PageResult>(std::move(row)));
    }
    return shared;
}

bool onlyHeldBy(const PageRow& row, long holders)
{
    // A lower count fails as well as a higher one: with 2 counted holders, 3 means someone else
    // still has the row.
    if (row.use_count() != holders) {
        return false;
    }
    // The copy's count steps are atomic read-modify-writes, never left out.
    [[maybe_unused]] const PageRow orderedAfterEveryDrop = row;
    return true;
}

std::vector<PageResult> copyRows(const PageRows& rows)
{
    std::vector<PageResult> copies;
    copies.reserve(rows.size());
    for (const auto& row : rows) {
        copies.push_back(*row);
    }
    return copies;
}

std::vector<CountedPage> CountedPageRows::pages() const
{
    std::vector<CountedPage> pages;
    pages.reserve(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Indexed unchecked, so inlinks must be at least as long as rows.
        pages.push_back({rows[i].get(), inlinks[i]});
    }
    return pages;
}

std::vector<CountedPage> countedPages(const PageRows& rows)
{
    std::vector<CountedPage> pages;
    pages.reserve(rows.size());
    for (const auto& row : rows) {
        pages.push_back({row.get(), row->Inlinks});
    }
    return pages;
}

std::vector<CountedPage> countedPages(const std::vector<PageResult>& pages)
{
    std::vector<CountedPage> counted;
    counted.reserve(pages.size());
    for (const PageResult& page : pages) {
        counted.push_back({&page, page.Inlinks});
    }
    return counted;
}

} // namespace orv
