#pragma once

// Sitemap files made from the crawled pages: a urlset of the sitemap protocol
// 0.9 and one with the image extension 1.1. One file whatever the number of
// URLs (no index, no split), no dates or priorities; lines end with a line feed,
// every URL is escaped by xmlText. Files are streamed into a hidden temporary and
// renamed into place (mode 0644), so a failed write leaves nothing under the
// final name; errors read "write <path>: <reason>". No state, no lock: any
// thread may call these with pages that stay unchanged until they return.

#include "core/result.h"
#include "store/page_records.h"
#include "store/page_rows.h"

#include <cstddef>
#include <filesystem>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace orv {

// Images listed for one page at the most.
inline constexpr std::size_t kSitemapImagesPerPage = 100;

// The pages that belong in a sitemap, in the order given: a trimmed URL not
// empty and not taken by an earlier selected page, an indexable page
// (store/page_kind.h: a 2xx HTML answer whose `indexed` is not "no"), and no
// canonical, or one that names the page itself (compared as
// normalizeURLForCompare gives them). Redirects, error pages, downloads and
// pages canonicalised elsewhere are left out.
std::vector<PageResult> sitemapExportRows(const std::vector<PageResult>& pages);

// The same selection, one page at a time, for callers that walk their own list
// (the store's shared rows) in order. Every page offered must outlive the
// selection: a taken URL is kept as a view into its page.
class SitemapSelection {
public:
    // Whether the page belongs in the sitemap after the pages offered before it.
    bool take(const PageResult& page);

private:
    std::unordered_set<std::string_view> taken_;
};

// The sitemap of the selected pages; with none, the urlset is empty.
Status exportSitemapXML(const std::filesystem::path& path, const std::vector<PageResult>& pages);
// The same of the store's shared rows, read where they lie.
Status exportRowsSitemapXML(const std::filesystem::path& path, const PageRows& pages);

// The image sitemap: each selected page with its image resources, trimmed,
// without repeats, at most kSitemapImagesPerPage; a page without images is left
// out. The same image may stand under several pages.
Status exportImageSitemapXML(const std::filesystem::path& path, const std::vector<PageResult>& pages);
Status exportRowsImageSitemapXML(const std::filesystem::path& path, const PageRows& pages);

// Whether a resource URL names an image file by its extension (.jpg, .jpeg,
// .png, .webp, .gif, .svg in any letter case), ignoring a query or fragment.
bool looksImageURL(std::string_view url);

} // namespace orv
