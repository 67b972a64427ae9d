#pragma once

// A site's robots.txt and XML sitemaps. Stateless: the prefix list is built once
// per crawl and then only read, by every worker at once. No operation reports an
// error; every failure reads as "not found", "nothing" or "allowed".

#include "net/http_client.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

inline constexpr std::size_t kRobotsBodyLimit = 65'536;
inline constexpr std::size_t kSitemapBodyLimit = 5'242'880;
inline constexpr int kMaxSitemapDepth = 3;
// Bounds on one top-level sitemap read, so that a hostile index cannot make the
// crawl fetch or hold without end.
inline constexpr std::size_t kMaxSitemapDocuments = 2'000;
inline constexpr std::size_t kMaxSitemapURLs = 1'000'000;

struct RobotsFile {
    bool found = false;
    std::string content; // trimmed; empty when not found
};

// GET base URL + "/robots.txt" with the user agent "Mozilla/5.0"; only a final
// 200 with a non-blank body counts as found.
RobotsFile checkRobots(std::string_view baseURL, const HTTPClient& client);

// Numbered Russian messages in line order.
std::vector<std::string> validateRobots(std::string_view content);

// The Disallow path prefixes of the all-agents group, longest first.
std::vector<std::string> robotsDisallowPrefixes(std::string_view content);

// False when the URL's escaped path begins with one of the prefixes.
bool robotsAllowed(std::string_view url, const std::vector<std::string>& prefixes);

// What one sitemap document holds.
struct SitemapDocument {
    enum class Kind { Invalid, Index, URLSet };
    Kind kind = Kind::Invalid;
    // An index's sitemap addresses, or a sitemap's non-empty page URLs, in
    // document order, exactly as written.
    std::vector<std::string> locs;
};

// Reads the bytes as a sitemap index or a sitemap; Invalid for anything else
// (another root, malformed XML, an encoding other than UTF-8).
SitemapDocument parseSitemapDocument(std::string_view body);

// The page URLs of the sitemap at `address`, following indexes down to
// kMaxSitemapDepth; nothing above it.
std::vector<std::string> fetchSitemap(std::string_view address, const HTTPClient& client, int depth);

} // namespace orv
