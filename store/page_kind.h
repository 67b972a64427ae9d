#pragma once

// What a crawled row is for the content checks. A row is a page when it answered
// 2xx with an HTML body: error pages, redirects and downloads carry no title,
// description or words of the site's own, so no check and no count of page content
// may take them. The stored `Indexed` field keeps what the crawl saw; indexability
// is derived from it here, so crawl files of any version read the same.
//
// The page's script holds the same two tests (`isPageRow`, `isIndexableRow`); a
// change here changes them too.

#include "store/page_records.h"

#include <cstdint>
#include <string_view>

namespace orv {

bool isHTMLContentType(std::string_view contentType);
bool isPage(std::int64_t status, std::string_view contentType);
bool isPage(const PageResult& row);
bool isIndexable(const PageResult& row);

} // namespace orv
