/*
 * Decides whether a link found on a page is dropped, internal or external, and rewrites URLs into
 * the text forms used for crawling and comparison. LinkResolver parses the base once, then takes
 * each link through the dead-scheme test, resolution against the page, the site test, the query
 * and fragment rules and the resource filters. Its scratch URLs and its target are overwritten by
 * later calls, so one resolver must not be shared between threads without a lock. resolveLink is
 * the route without options, and also the fallback when the base does not parse. The remaining
 * functions compare hosts, filter resources, clean parameter lists and list a URL's formal
 * defects.
 */
#include "crawler/url_rules.h"

#include "core/query_string.h"
#include "core/text.h"
#include "platform/percent_decode.h"

#include <algorithm>

namespace orv {

namespace {

// Links that lead nowhere a crawler goes. The parsed scheme is checked too: a
// browser drops tabs and line breaks inside "java\nscript:", so the parser does.
bool isDeadScheme(std::string_view text)
{
    for (std::string_view prefix : {"mailto:", "tel:", "javascript:", "data:"}) {
        if (startsWithIgnoreAsciiCase(text, prefix)) {
            return true;
        }
    }
    return false;
}

// Whether the last segment of the decoded path ends in an asset extension (from
// its last "." on, letter case ignored). The escaped path is decoded backwards,
// only as far as the extension: an escape never overlaps another (its "%" is no
// hexadecimal digit), so "%XY" read from its end decodes as it does from the
// path's start, a "%2F" ending the segment and a "%2E" starting the extension.
bool hasAssetExtension(std::string_view escapedPath)
{
    // Must be at least the longest entry of kAssetExtensions, not counting the dot; a longer
    // extension added there would never match until this is raised.
    constexpr std::size_t kLongestStem = 5; // "woff2"
    char stem[kLongestStem];
    std::size_t kept = 0; // the stem's bytes, last first
    std::size_t i = escapedPath.size();
    while (i > 0) {
        char c = escapedPath[i - 1];
        // In "/a%2Ejpg" the loop takes g, p and j, then reads "%2E" as one "." and finds the
        // extension ".jpg".
        if (i >= 3 && escapedPath[i - 3] == '%' && hexDigitValue(escapedPath[i - 2]) >= 0 && hexDigitValue(c) >= 0) {
            c = static_cast<char>(hexDigitValue(escapedPath[i - 2]) * 16 + hexDigitValue(c));
            i -= 3;
        }
        else {
            --i;
        }
        if (c == '/') {
            return false;
        }
        if (c == '.') {
            char extension[kLongestStem + 1];
            extension[0] = '.';
            for (std::size_t k = 0; k < kept; ++k) {
                // The stem was gathered from the end, so it is turned round here: g, p, j becomes
                // ".jpg".
                extension[k + 1] = stem[kept - 1 - k];
            }
            return isAssetExtension(std::string_view(extension, kept + 1));
        }
        // A sixth character before any dot means no listed extension can match; stopping here also
        // keeps `stem` within its bounds.
        if (kept == kLongestStem) {
            return false;
        }
        // Lowered because isAssetExtension compares exactly with a lower-case list.
        stem[kept++] = asciiLower(c);
    }
    return false;
}

bool onSite(const ParsedURL& url, const ParsedURL& base)
{
    if (!equalsIgnoreAsciiCase(url.hostNoPort(), base.hostNoPort())) {
        return false;
    }
    const auto folder = withoutTrailing(base.escapedPath(), '/');
    if (folder.empty()) {
        return true;
    }
    // The path, less its trailing "/" and with one "/" after it, starts with
    // the folder and a "/".
    const auto path = withoutTrailing(url.escapedPath(), '/');
    // The sizes are compared first, so path[folder.size()] is read only when the path is longer
    // than the folder.
    return path.size() >= folder.size() && path.substr(0, folder.size()) == folder &&
           (path.size() == folder.size() || path[folder.size()] == '/');
}

bool sameSite(const ParsedURL& url, const Result<ParsedURL>& base, std::string_view baseText)
{
    // Without a parsed base there is no host or folder to compare, and a plain text prefix
    // decides.
    if (!base) {
        return url.text().starts_with(baseText);
    }
    return onSite(url, *base);
}

bool isDeadSchemeName(std::string_view scheme)
{
    for (std::string_view name : {"mailto", "tel", "javascript", "data"}) {
        if (equalsIgnoreAsciiCase(scheme, name)) {
            return true;
        }
    }
    return false;
}

// Steps shared by both resolvers: dead links dropped, the trimmed href parsed
// into `ref`. False for a link that is dropped.
bool parseHref(std::string_view href, ParsedURL& ref)
{
    // Expects an already trimmed href, since the first character and the scheme prefix are tested
    // in place. A link starting with "#" stays on its own page.
    if (href.empty() || href.front() == '#' || isDeadScheme(href)) {
        return false;
    }
    return parseURLInto(href, ref) && !isDeadSchemeName(ref.scheme);
}

} // namespace

// The extension must come in lower case and with its dot, as in ".jpg".
bool isAssetExtension(std::string_view lowerExtension)
{
    return std::find(kAssetExtensions.begin(), kAssetExtensions.end(), lowerExtension) != kAssetExtensions.end();
}

LinkResolver::LinkResolver(std::string_view baseURL, const CrawlOptions& options)
    : baseURL_(baseURL), options_(options), base_(parseURL(baseURL))
{
    // A base that fails to parse is kept as a failed result, and resolve() and internalAbs() then
    // take their fallback paths.
    if (base_) {
        baseNoWWW_ = hostNoWWW(base_->hostNoPort());
    }
}

// The target holds text only after Internal or External; each path that returns Dropped leaves it
// empty.
LinkScope LinkResolver::resolve(const ParsedURL& page, std::string_view href)
{
    target_.clear();
    const auto trimmed = trimSpace(href);
    if (!parseHref(trimmed, reference_)) {
        return LinkScope::Dropped;
    }
    if (!base_) {
        // This path does not use the options: the fragment is removed regardless and the query
        // stays whole.
        LinkTarget link = resolveLink(page, trimmed, baseURL_);
        // Only the URL is moved out, so reading link.External afterwards is still valid.
        target_ = std::move(link.URL);
        return target_.empty() ? LinkScope::Dropped : link.External ? LinkScope::External : LinkScope::Internal;
    }
    ParsedURL& resolved = resolved_;
    resolveReference(page, reference_, resolved);
    if (options_.IgnoreFragments) {
        resolved.fragment.clear();
    }
    const auto host = resolved.hostNoPort();
    const auto baseHost = base_->hostNoPort();
    const bool internal = onSite(resolved, *base_) ||
                          (options_.CrawlOutsideStartFolder && hostNoWWW(host) == baseNoWWW_) ||
                          (options_.CrawlAllSubdomains && sameRegisteredHost(host, baseHost));
    const bool hasHost = !resolved.host.empty();
    // Asset files on the site are never crawled, whatever the switches say; the
    // switches can only drop targets whose text (not path) ends like one.
    const bool asset = hasAssetExtension(resolved.escapedPath());
    // Must precede writeText, because resourceAllowed judges the finished text. "/p?f=x.pdf"
    // counts as a PDF there, but with IgnoreURLParams it has already become "/p" and passes.
    applyCrawlKeyRules(resolved, options_);
    if (internal) {
        // Applies to internal links only; an asset on another host is still returned as external.
        if (asset) {
            return LinkScope::Dropped;
        }
        resolved.writeText(target_);
        if (!resourceAllowed(target_, options_)) {
            target_.clear();
            return LinkScope::Dropped;
        }
        return LinkScope::Internal;
    }
    if (!hasHost) {
        return LinkScope::Dropped;
    }
    resolved.writeText(target_);
    return LinkScope::External;
}

// Says whether an absolute URL lies under the base, without regard to the crawl switches. It
// overwrites the scratch reference but leaves the last target alone; a relative URL has no host
// and gives false.
bool LinkResolver::internalAbs(std::string_view url)
{
    if (!parseURLInto(trimSpace(url), reference_) || reference_.host.empty()) {
        return false;
    }
    return sameSite(reference_, base_, baseURL_);
}

LinkTarget resolveLinkWithOptions(const ParsedURL& page, std::string_view href, std::string_view baseURL,
                                  const CrawlOptions& options)
{
    // Parses the base for this one link; a caller with many links should keep a LinkResolver
    // instead.
    LinkResolver resolver(baseURL, options);
    const LinkScope scope = resolver.resolve(page, href);
    if (scope == LinkScope::Dropped) {
        return {};
    }
    return {resolver.target(), scope == LinkScope::External};
}

LinkTarget resolveLink(const ParsedURL& page, std::string_view href, std::string_view baseURL)
{
    ParsedURL ref;
    if (!parseHref(trimSpace(href), ref)) {
        return {};
    }
    ParsedURL resolved = resolveReference(page, ref);
    // The fragment is removed here without asking the options, while the query is kept.
    resolved.fragment.clear();
    // The site test comes first so that asset links are dropped only on the site itself; external
    // ones are returned.
    if (sameSite(resolved, parseURL(baseURL), baseURL)) {
        if (hasAssetExtension(resolved.escapedPath())) {
            return {};
        }
        return {resolved.text(), false};
    }
    if (resolved.host.empty()) {
        return {};
    }
    return {resolved.text(), true};
}

void applyCrawlKeyRules(ParsedURL& url, const CrawlOptions& options)
{
    if (options.IgnoreFragments) {
        url.fragment.clear();
    }
    if (options.IgnoreURLParams) {
        url.query.clear();
        // Cleared along with the text, since a query can be present yet empty and would leave a
        // bare "?".
        url.hasQuery = false;
        return;
    }
    // With nothing to remove, the query skips the decode and encode below and keeps its exact
    // spelling.
    if (options.RemoveURLParams.empty() || url.query.empty()) {
        return;
    }
    auto values = parseFormQuery(url.query);
    // Names must match exactly, letter case included, and repeated parameters all go:
    // "utm=1&id=2&utm=3" without "utm" leaves "id=2".
    std::erase_if(values, [&options](const auto& pair) {
        return std::find(options.RemoveURLParams.begin(), options.RemoveURLParams.end(), pair.first) !=
               options.RemoveURLParams.end();
    });
    url.query = encodeFormQuery(std::move(values));
    // When the last parameter is gone, the "?" goes with it.
    url.hasQuery = !url.query.empty();
}

// Applies the same query and fragment rules as LinkResolver::resolve, so both forms agree on them.
// Text that does not parse comes back trimmed but otherwise unchanged; blank input gives an empty
// string.
std::string normalizeCrawlURL(std::string_view url, const CrawlOptions& options)
{
    const auto trimmed = trimSpace(url);
    if (trimmed.empty()) {
        return {};
    }
    auto parsed = parseURL(trimmed);
    if (!parsed) {
        return std::string(trimmed);
    }
    applyCrawlKeyRules(*parsed, options);
    return parsed->text();
}

std::vector<std::string> parseRemoveParamList(std::string_view text)
{
    std::vector<std::string> names;
    std::vector<std::string> lowered;
    while (!text.empty()) {
        const auto cut = text.find_first_of("\n\r\t ,;");
        const auto piece = trimSpace(text.substr(0, cut));
        // Without a further separator the rest is consumed whole, which ends the loop.
        // Neighbouring separators, as in "a, b", give an empty piece that is skipped below.
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        if (piece.empty()) {
            continue;
        }
        // Duplicates are found without regard to letter case, but the first spelling is kept:
        // "Utm,utm" gives "Utm".
        auto lower = toLowerText(piece);
        if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) {
            continue;
        }
        lowered.push_back(std::move(lower));
        names.emplace_back(piece);
    }
    return names;
}

// A URL that does not parse counts as junk too.
bool isJunk(std::string_view url)
{
    const auto parsed = parseURL(url);
    return !parsed || hasAssetExtension(parsed->escapedPath());
}

bool resourceAllowed(std::string_view url, const CrawlOptions& options)
{
    // The whole text's extension, query and fragment included: from its last
    // "." after its last "/".
    const auto dot = url.rfind('.');
    const auto slash = url.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return true;
    }
    const auto ext = url.substr(dot);
    const auto is = [ext](std::string_view name) { return equalsIgnoreAsciiCase(ext, name); };
    if (is(".css")) {
        return options.CrawlCSS;
    }
    if (is(".js")) {
        return options.CrawlJS;
    }
    if (is(".pdf")) {
        return options.CrawlPDF;
    }
    if (is(".gif") || is(".ico") || is(".jpg") || is(".jpeg") || is(".png") || is(".svg") || is(".webp")) {
        return options.CrawlImages;
    }
    // Unlisted extensions pass, as does ".css?v=2", because the query is part of the compared
    // text.
    return true;
}

bool sameSiteURL(const ParsedURL& url, std::string_view baseURL)
{
    return sameSite(url, parseURL(baseURL), baseURL);
}

std::string hostNoWWW(std::string_view host)
{
    auto lower = toLowerText(trimSpace(host));
    if (lower.starts_with("www.")) {
        lower.erase(0, 4);
    }
    return lower;
}

// True for the base host and names below it, not the other way round. Against "host.org",
// "shop.host.org" matches because a dot stands before the suffix, while "myhost.org" has a letter
// there.
bool sameRegisteredHost(std::string_view host, std::string_view baseHost)
{
    const auto a = hostNoWWW(host);
    const auto b = hostNoWWW(baseHost);
    if (a == b) {
        return true;
    }
    // An empty base would otherwise make every host with a trailing dot a subdomain.
    return !b.empty() && a.size() > b.size() + 1 && a.ends_with(b) && a[a.size() - b.size() - 1] == '.';
}

bool isInternalAbs(std::string_view url, std::string_view baseURL)
{
    const auto parsed = parseURL(trimSpace(url));
    if (!parsed || parsed->host.empty()) {
        return false;
    }
    return sameSiteURL(*parsed, baseURL);
}

// Both URLs must parse and have a host, so two broken addresses never count as equal. Scheme, port
// and path play no part.
bool sameHostOnly(std::string_view a, std::string_view b)
{
    const auto first = parseURL(trimSpace(a));
    const auto second = parseURL(trimSpace(b));
    if (!first || !second || first->host.empty() || second->host.empty()) {
        return false;
    }
    const auto bare = [](std::string_view host) {
        if (host.starts_with("www.")) {
            host.remove_prefix(4);
        }
        return host;
    };
    return equalsIgnoreAsciiCase(bare(first->hostNoPort()), bare(second->hostNoPort()));
}

bool hasRelToken(std::string_view rel, std::string_view word)
{
    const auto wanted = toLowerText(trimSpace(word));
    const auto lower = toLowerText(rel);
    const auto words = splitWords(lower);
    // Whole words are compared, so "nofollow" is not found inside "nofollowed".
    return std::find(words.begin(), words.end(), wanted) != words.end();
}

std::string normalizeURLForCompare(std::string_view url)
{
    const auto trimmed = trimSpace(url);
    if (trimmed.empty()) {
        return {};
    }
    auto parsed = parseURL(trimmed);
    if (!parsed) {
        return std::string(withoutTrailing(trimmed, '/'));
    }
    parsed->fragment.clear();
    std::transform(parsed->host.begin(), parsed->host.end(), parsed->host.begin(), asciiLower);
    if ((parsed->scheme == "http" && parsed->host.ends_with(":80")) ||
        (parsed->scheme == "https" && parsed->host.ends_with(":443"))) {
        // The port follows the last colon, so an IPv6 host such as "[::1]:80" keeps the colons of
        // its address.
        parsed->host.erase(parsed->host.rfind(':'));
    }
    // The root path keeps its slash, while "/a/" becomes "/a".
    if (parsed->path != "/") {
        parsed->path.erase(withoutTrailing(parsed->path, '/').size());
    }
    return parsed->text();
}

// Codes come in a fixed order, each at most once; a URL that does not parse yields "invalid_url"
// alone.
std::vector<std::string> urlIssueList(std::string_view url)
{
    const auto parsed = parseURL(url);
    if (!parsed) {
        return {"invalid_url"};
    }
    std::vector<std::string> codes;
    const auto decoded = parsed->decodedPath();
    // The length of the whole URL in bytes: 115 still passes, 116 is reported.
    if (url.size() > 115) {
        codes.emplace_back("too_long");
    }
    if (decoded.find('_') != std::string::npos) {
        codes.emplace_back("underscores");
    }
    // Compared with the repaired text, so a byte that is not UTF-8 does not count
    // as a letter that changes.
    if (toLowerText(decoded) != repairUtf8(decoded)) {
        codes.emplace_back("uppercase");
    }
    if (!parsed->query.empty()) {
        codes.emplace_back("parameters");
    }
    // Looked for in the escaped path, because decoding has already turned the escapes in `decoded`
    // into characters.
    if (parsed->escapedPath().find('%') != std::string::npos || parsed->query.find('%') != std::string::npos) {
        codes.emplace_back("encoded_chars");
    }
    std::string_view segments = decoded;
    while (!segments.empty() && segments.front() == '/') {
        segments.remove_prefix(1);
    }
    segments = withoutTrailing(segments, '/');
    while (!segments.empty()) {
        const auto slash = segments.find('/');
        // Counts bytes of the decoded segment, not letters: 23 Cyrillic letters of two bytes each
        // make 46 and are reported.
        if (segments.substr(0, slash).size() > 45) {
            codes.emplace_back("long_slug");
            break;
        }
        segments.remove_prefix(slash == std::string_view::npos ? segments.size() : slash + 1);
    }
    // Only the path is searched, so the "//" after the scheme does not count.
    if (decoded.find("//") != std::string::npos) {
        codes.emplace_back("double_slash");
    }
    return codes;
}

} // namespace orv
