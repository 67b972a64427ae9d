// Feeds arbitrary bytes to the sitemap reader: it never crashes, a document it
// refuses holds no URLs, and a sitemap never lists an empty URL.

#include "crawler/sitemap_robots.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void check(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const orv::SitemapDocument doc = orv::parseSitemapDocument(input);
    if (doc.kind == orv::SitemapDocument::Kind::Invalid) {
        check(doc.locs.empty());
    }
    if (doc.kind == orv::SitemapDocument::Kind::URLSet) {
        for (const auto& loc : doc.locs) {
            check(!loc.empty());
        }
    }
    return 0;
}
