/*
 * These tests build on one another: HTML type, then 2xx status, then the row's Indexed text.
 */
#include "store/page_kind.h"

#include "core/text.h"

namespace orv {

bool isHTMLContentType(std::string_view contentType)
{
    return asciiLowered(contentType).find("html") != std::string::npos;
}

bool isPage(std::int64_t status, std::string_view contentType)
{
    return status >= 200 && status <= 299 && isHTMLContentType(contentType);
}

bool isPage(const PageResult& row)
{
    return isPage(row.Status, row.ContentType);
}

bool isIndexable(const PageResult& row)
{
    // Exactly "no" excludes a page; an empty Indexed leaves it indexable.
    return isPage(row) && row.Indexed != "no";
}

} // namespace orv
