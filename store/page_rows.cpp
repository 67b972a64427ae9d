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
        shared.push_back(std::make_shared<const PageResult>(std::move(row)));
    }
    return shared;
}

bool onlyHeldBy(const PageRow& row, long holders)
{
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

} // namespace orv
