#pragma once

// What a link on a page points to, whether the crawl follows it, and the keys
// under which URLs are queued (the crawl key) and matched across records written
// in different ways (the comparison key). Pure functions over the URL model of
// net/url.h and one constant table, so every worker calls them at once
// without a lock.

#include "net/url.h"
#include "store/crawl_params.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// Extensions of files that are never pages, lower-case, with the dot.
inline constexpr std::array<std::string_view, 17> kAssetExtensions = {
    ".jpg", ".jpeg", ".png",   ".gif", ".svg", ".webp", ".pdf", ".css", ".js",
    ".ico", ".woff", ".woff2", ".ttf", ".eot", ".mp4",  ".mp3", ".zip",
};

bool isAssetExtension(std::string_view lowerExtension);

// The answer of a link resolver: an empty URL means the link is dropped.
struct LinkTarget {
    std::string URL;
    bool External = false;

    friend bool operator==(const LinkTarget&, const LinkTarget&) = default;
};

// An href of `page` resolved with the crawl's scope, key and resource rules.
LinkTarget resolveLinkWithOptions(const ParsedURL& page, std::string_view href, std::string_view baseURL,
                                  const CrawlOptions& options);

// The same without settings: fragment always dropped, no crawl-key rules, assets
// on the site dropped. Used for redirect targets.
LinkTarget resolveLink(const ParsedURL& page, std::string_view href, std::string_view baseURL);

enum class LinkScope : std::uint8_t { Dropped, Internal, External };

// resolveLinkWithOptions for the links of one page walk: the base URL is parsed
// once, not once a link, and the link, its resolution and its target are
// written into buffers the resolver keeps, so a walk's links allocate only
// while those grow. When the base URL parses, an internal target's text is
// its own crawl key (normalizeCrawlURL gives it back unchanged: the key rules
// are applied before the text is written, applying them again changes
// nothing, and a written URL reads back as the same text), so the crawl
// queues it as it stands.
//
// One resolver per walk, used on one thread; `options` must outlive it.
class LinkResolver {
public:
    LinkResolver(std::string_view baseURL, const CrawlOptions& options);
    LinkResolver(const LinkResolver&) = delete;
    LinkResolver& operator=(const LinkResolver&) = delete;

    // resolveLinkWithOptions(page, href, baseURL, options): Dropped where that
    // gives an empty URL, else the URL in target() until the next call.
    LinkScope resolve(const ParsedURL& page, std::string_view href);
    const std::string& target() const { return target_; }

    // isInternalAbs(url, baseURL).
    bool internalAbs(std::string_view url);

private:
    std::string baseURL_;
    const CrawlOptions& options_;
    Result<ParsedURL> base_;
    std::string baseNoWWW_; // hostNoWWW of the base's host, when it parses
    ParsedURL reference_;
    ParsedURL resolved_;
    std::string target_;
};

// The crawl key: the fragment and query rules of `options` applied to the URL.
// An empty text gives ""; a text that does not parse is its own key, trimmed.
std::string normalizeCrawlURL(std::string_view url, const CrawlOptions& options);

// The crawl-key rules on an already parsed URL, for callers that hold one.
void applyCrawlKeyRules(ParsedURL& url, const CrawlOptions& options);

// Parameter names separated by white space, commas and semicolons; the first form
// of each name, repeats in another letter case dropped.
std::vector<std::string> parseRemoveParamList(std::string_view text);

// True for a URL whose path ends in an asset extension, and for one that does not parse.
bool isJunk(std::string_view url);

// The resource switches for an internal target. They read the extension of the
// whole text (query and fragment included) after its last "/": ".css", ".js",
// ".pdf" and the image extensions are allowed only when their switch is on, all
// others are allowed. Targets whose path is an asset file never get here: the
// resolver drops them first, so the switches never admit an asset file.
bool resourceAllowed(std::string_view url, const CrawlOptions& options);

// Same host (letter case ignored, port ignored) and inside the base's folder.
bool sameSiteURL(const ParsedURL& url, std::string_view baseURL);

// Trimmed, lower-cased, a leading "www." removed.
std::string hostNoWWW(std::string_view host);

// `host` is `baseHost` or one of its subdomains, "www." ignored on both; the
// base's parent domain does not match.
bool sameRegisteredHost(std::string_view host, std::string_view baseHost);

// An absolute URL with a host that is on the site of `baseURL`.
bool isInternalAbs(std::string_view url, std::string_view baseURL);

// Both URLs have the same host without port, ignoring letter case and a leading
// "www." written in lower case.
bool sameHostOnly(std::string_view a, std::string_view b);

// `word` is one of the white-space separated words of `rel`, letter case ignored.
bool hasRelToken(std::string_view rel, std::string_view word);

// The key that matches one URL written in different ways: no fragment, scheme and
// host lower-cased, default port dropped, trailing "/" dropped except for the
// root path. The query stays as written.
std::string normalizeURLForCompare(std::string_view url);

// The URL hygiene codes of a page URL, in their fixed order: "invalid_url" alone,
// or any of "too_long", "underscores", "uppercase", "parameters", "encoded_chars",
// "long_slug", "double_slash".
std::vector<std::string> urlIssueList(std::string_view url);

} // namespace orv
