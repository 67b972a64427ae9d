#pragma once

// Shared, immutable page rows: how the store keeps its page lists. A row is
// built once and never changed afterwards, so any number of lists (the internal
// rows, the error rows, the duplicate tables) and threads share it without a
// lock, and copying a list costs one pointer per row. Whoever needs a changed
// row makes a new one and puts it in place of the old pointer.

#include "store/page_records.h"

#include <memory>
#include <vector>

namespace orv {

using PageRow = std::shared_ptr<const PageResult>;
using PageRows = std::vector<PageRow>;

// Takes the rows over; the caller's vector is left empty.
PageRows shareRows(std::vector<PageResult>&& rows);

// Plain copies that belong to the caller.
std::vector<PageResult> copyRows(const PageRows& rows);

} // namespace orv
