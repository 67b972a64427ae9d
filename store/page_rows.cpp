#include "store/page_rows.h"

#include <utility>

namespace orv {

PageRows shareRows(std::vector<PageResult>&& rows)
{
    PageRows shared;
    shared.reserve(rows.size());
    for (auto& row : rows) {
        shared.push_back(std::make_shared<const PageResult>(std::move(row)));
    }
    rows.clear();
    return shared;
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
