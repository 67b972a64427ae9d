/*
 * Turns crawled pages into two kinds of XML file, a plain urlset and one that also lists images.
 * Both list types the callers may pass are first reduced by pagesOf to a vector of page pointers,
 * so one writer per format serves them. The writer runs that vector through selectPages, in list
 * order and with a fresh SitemapSelection, then streams one entry per page inside the
 * writeFileAtomic callback. Pages are reached through pointers and views into the caller's data
 * until the call returns.
 */
#include "exports/sitemap.h"

#include "core/atomic_file.h"
#include "core/text.h"
#include "core/xml_escape.h"
#include "crawler/url_rules.h"
#include "store/page_kind.h"

#include <array>
#include <ostream>
#include <string>
#include <unordered_set>

namespace orv {

namespace {

constexpr unsigned kSitemapMode = 0644;
constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kSitemapStart = "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\">\n";
constexpr std::string_view kImageSitemapStart = "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
                                                "xmlns:image=\"http://www.google.com/schemas/sitemap-image/1.1\">\n";
constexpr std::string_view kEnd = "</urlset>\n";

// A page that names another URL as its canonical hands its place in the index
// to that URL: listing both would offer the search engine the copy as well.
bool isOwnCanonical(const PageResult& page)
{
    // Trimming serves only the emptiness test, where a canonical of blanks counts as none; the
    // comparison hands both values over as they stand.
    return trimSpace(page.Canonical).empty() ||
           normalizeURLForCompare(page.Canonical) == normalizeURLForCompare(page.URL);
}

// The selected pages as pointers into `pages`, which must outlive them.
std::vector<const PageResult*> selectPages(const std::vector<const PageResult*>& pages)
{
    std::vector<const PageResult*> selected;
    // Local to the call, so the set of taken URLs starts empty for each file.
    SitemapSelection selection;
    for (const PageResult* page : pages) {
        if (selection.take(*page)) {
            selected.push_back(page);
        }
    }
    return selected;
}

// Points at the caller's own elements, so the result goes stale if the vector is resized.
std::vector<const PageResult*> pagesOf(const std::vector<PageResult>& pages)
{
    std::vector<const PageResult*> listed;
    listed.reserve(pages.size());
    for (const PageResult& page : pages) {
        listed.push_back(&page);
    }
    return listed;
}

// The raw pointers hold no share in the rows, so `rows` must outlive the result; selectPages
// dereferences each one, so none may be null.
std::vector<const PageResult*> pagesOf(const PageRows& rows)
{
    std::vector<const PageResult*> listed;
    listed.reserve(rows.size());
    for (const PageRow& row : rows) {
        listed.push_back(row.get());
    }
    return listed;
}

// The page's images as trimmed views into its resource list, first ones first.
std::vector<std::string_view> pageImages(const PageResult& page)
{
    std::vector<std::string_view> images;
    std::unordered_set<std::string_view> seen;
    for (const std::string& resource : page.Resources) {
        // The cap counts accepted images, not resources read: 300 scripts followed by 5 images
        // still give those 5.
        if (images.size() >= kSitemapImagesPerPage) {
            break;
        }
        const std::string_view entry = trimSpace(resource);
        // Repeats are found by exact trimmed text, so "a.png" and "a.png?v=2" are both kept.
        if (entry.empty() || seen.contains(entry) || !looksImageURL(entry)) {
            continue;
        }
        seen.insert(entry);
        images.push_back(entry);
    }
    return images;
}

void put(std::ostream& out, std::string_view text)
{
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

// Leaves the url element open, so that each writer can add its own children before the closing
// tag.
void appendPageStart(std::string& entry, const PageResult& page)
{
    entry += "  <url>\n    <loc>";
    entry += xmlText(page.URL);
    entry += "</loc>\n";
}

// The sitemap of the pages `listed` points at.
Status writeSitemap(const std::filesystem::path& path, const std::vector<const PageResult*>& listed)
{
    return writeFileAtomic(path, kSitemapMode, [&](std::ostream& out) -> Status {
        put(out, kDeclaration);
        put(out, kSitemapStart);
        for (const PageResult* page : selectPages(listed)) {
            if (!out) {
                break; // the atomic write reports the system's reason
            }
            std::string entry;
            appendPageStart(entry, *page);
            entry += "  </url>\n";
            put(out, entry);
        }
        put(out, kEnd);
        return ok();
    });
}

// The image prefix must be declared on the urlset, which is why this format has its own start tag.
Status writeImageSitemap(const std::filesystem::path& path, const std::vector<const PageResult*>& listed)
{
    return writeFileAtomic(path, kSitemapMode, [&](std::ostream& out) -> Status {
        put(out, kDeclaration);
        put(out, kImageSitemapStart);
        for (const PageResult* page : selectPages(listed)) {
            if (!out) {
                break;
            }
            const std::vector<std::string_view> images = pageImages(*page);
            // Tested before the entry is begun, so a page that is left out writes nothing at all.
            if (images.empty()) {
                continue;
            }
            std::string entry;
            appendPageStart(entry, *page);
            for (const std::string_view image : images) {
                entry += "    <image:image><image:loc>";
                entry += xmlText(image);
                entry += "</image:loc></image:image>\n";
            }
            entry += "  </url>\n";
            put(out, entry);
        }
        put(out, kEnd);
        return ok();
    });
}

} // namespace

bool SitemapSelection::take(const PageResult& page)
{
    const std::string_view url = trimSpace(page.URL);
    if (url.empty() || !isIndexable(page) || !isOwnCanonical(page)) {
        return false;
    }
    // Only a selected page takes its URL, so one passed over blocks nothing.
    return taken_.insert(url).second;
}

// Copies each chosen page into the result, unlike the file writers, which work through pointers.
std::vector<PageResult> sitemapExportRows(const std::vector<PageResult>& pages)
{
    std::vector<PageResult> rows;
    for (const PageResult* page : selectPages(pagesOf(pages))) {
        rows.push_back(*page);
    }
    return rows;
}

Status exportSitemapXML(const std::filesystem::path& path, const std::vector<PageResult>& pages)
{
    return writeSitemap(path, pagesOf(pages));
}

Status exportRowsSitemapXML(const std::filesystem::path& path, const PageRows& pages)
{
    return writeSitemap(path, pagesOf(pages));
}

Status exportImageSitemapXML(const std::filesystem::path& path, const std::vector<PageResult>& pages)
{
    return writeImageSitemap(path, pagesOf(pages));
}

Status exportRowsImageSitemapXML(const std::filesystem::path& path, const PageRows& pages)
{
    return writeImageSitemap(path, pagesOf(pages));
}

bool looksImageURL(std::string_view url)
{
    static constexpr std::array<std::string_view, 6> kExtensions{".jpg", ".jpeg", ".png", ".webp", ".gif", ".svg"};
    std::string lowered = toLowerText(url);
    // The cut comes before the extension test: "/A.PNG?w=20" becomes "/a.png" and matches, while
    // "/view?file=a.png" becomes "/view" and does not.
    if (const std::size_t cut = lowered.find_first_of("?#"); cut != std::string::npos) {
        lowered.resize(cut);
    }
    for (const std::string_view extension : kExtensions) {
        if (lowered.ends_with(extension)) {
            return true;
        }
    }
    return false;
}

} // namespace orv
