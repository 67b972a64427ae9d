#pragma once

// Duplicate tables: the pages that share a title, or a description, with
// another page. Only rows that are pages take part (store/page_kind.h): the
// server's "404 Not Found" body on four missing URLs is no duplicate title.
// The store rebuilds both whenever its internal rows are replaced; the end of a
// crawl and the opening of a crawl file build them too, so the builder lives
// here, beside the records, for every subsystem to use.
//
// A table is the rows of every group of two or more rows with the same key (the
// key trimmed of white space, letter case kept, empty keys skipped), larger
// groups first, groups of equal size in the order their keys first appear, rows
// of a group in input order. Groups count rows, not distinct URLs. Pure
// functions: no state, no lock, any thread.

#include "store/page_records.h"
#include "store/page_rows.h"

#include <string>
#include <string_view>
#include <vector>

namespace orv {

using DupeKeyFn = std::string_view (*)(const PageResult&);

std::string_view titleDupeKey(const PageResult& row);
std::string_view descriptionDupeKey(const PageResult& row);

std::vector<PageResult> buildDupeTable(const std::vector<PageResult>& rows, DupeKeyFn key);
// The same table over shared rows: the result shares the rows it lists.
PageRows buildDupeTable(const PageRows& rows, DupeKeyFn key);

// The texts trimmed, blank ones dropped, each once, in byte order.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& texts);

} // namespace orv
