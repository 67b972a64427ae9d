#pragma once

// What a handled page offers the crawl's frontier, beside its internal link
// targets (each offered by its crawl key, normalizeCrawlURL): shared by the
// result loop, which offers it, and the end of the crawl, which counts the
// clicks along what was offered.

#include "store/page_records.h"

#include <string>

namespace orv::detail {

// The address the page's redirect offers: its target, when that is an absolute
// address on the site (resolved as the site's own links are); "" otherwise.
std::string offeredRedirect(const PageResult& row, const std::string& baseURL);

} // namespace orv::detail
