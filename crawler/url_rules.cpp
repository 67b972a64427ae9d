#include "crawler/url_rules.h"

#include "core/text.h"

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

// The extension of the last path segment, lower-cased, with its dot; empty when
// the segment has no ".".
std::string pathExtension(std::string_view decodedPath)
{
    for (std::size_t i = decodedPath.size(); i > 0; --i) {
        const char c = decodedPath[i - 1];
        if (c == '/') {
            return {};
        }
        if (c == '.') {
            return asciiLowered(decodedPath.substr(i - 1));
        }
    }
    return {};
}

// The extension the resource switches look at: the whole text's, query and
// fragment included, from its last "." after its last "/", lower-cased.
std::string textExtension(std::string_view text)
{
    const auto dot = text.rfind('.');
    const auto slash = text.rfind('/');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return {};
    }
    return asciiLowered(text.substr(dot));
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
    std::string path(withoutTrailing(url.escapedPath(), '/'));
    path += '/';
    return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

bool sameSite(const ParsedURL& url, const Result<ParsedURL>& base, std::string_view baseText)
{
    if (!base) {
        return url.text().starts_with(baseText);
    }
    return onSite(url, *base);
}

// Steps shared by both resolvers: the href trimmed, dead links dropped, parsed.
Result<ParsedURL> parseHref(std::string_view href)
{
    if (href.empty() || href.front() == '#' || isDeadScheme(href)) {
        return makeError("no link");
    }
    auto ref = parseURL(href);
    if (ref && isDeadScheme(ref->scheme + ":")) {
        return makeError("no link");
    }
    return ref;
}

} // namespace

bool isAssetExtension(std::string_view lowerExtension)
{
    return std::find(kAssetExtensions.begin(), kAssetExtensions.end(), lowerExtension) != kAssetExtensions.end();
}

LinkTarget resolveLinkWithOptions(const ParsedURL& page, std::string_view href, std::string_view baseURL,
                                  const CrawlOptions& options)
{
    const auto trimmed = trimSpace(href);
    const auto ref = parseHref(trimmed);
    if (!ref) {
        return {};
    }
    ParsedURL resolved = resolveReference(page, *ref);
    if (options.IgnoreFragments) {
        resolved.fragment.clear();
    }
    const auto base = parseURL(baseURL);
    if (!base) {
        return resolveLink(page, trimmed, baseURL);
    }
    const auto host = resolved.hostNoPort();
    const auto baseHost = base->hostNoPort();
    const bool internal = onSite(resolved, *base) ||
                          (options.CrawlOutsideStartFolder && hostNoWWW(host) == hostNoWWW(baseHost)) ||
                          (options.CrawlAllSubdomains && sameRegisteredHost(host, baseHost));
    const bool hasHost = !resolved.host.empty();
    // Asset files on the site are never crawled, whatever the switches say; the
    // switches can only drop targets whose text (not path) ends like one.
    const bool asset = isAssetExtension(pathExtension(resolved.decodedPath()));
    applyCrawlKeyRules(resolved, options);
    if (internal) {
        std::string target = resolved.text();
        if (asset || !resourceAllowed(target, options)) {
            return {};
        }
        return {std::move(target), false};
    }
    if (!hasHost) {
        return {};
    }
    return {resolved.text(), true};
}

LinkTarget resolveLink(const ParsedURL& page, std::string_view href, std::string_view baseURL)
{
    const auto ref = parseHref(trimSpace(href));
    if (!ref) {
        return {};
    }
    ParsedURL resolved = resolveReference(page, *ref);
    resolved.fragment.clear();
    if (sameSite(resolved, parseURL(baseURL), baseURL)) {
        if (isAssetExtension(pathExtension(resolved.decodedPath()))) {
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
        url.hasQuery = false;
        return;
    }
    if (options.RemoveURLParams.empty() || url.query.empty()) {
        return;
    }
    auto values = parseFormQuery(url.query);
    std::erase_if(values, [&options](const auto& pair) {
        return std::find(options.RemoveURLParams.begin(), options.RemoveURLParams.end(), pair.first) !=
               options.RemoveURLParams.end();
    });
    url.query = encodeFormQuery(std::move(values));
    url.hasQuery = !url.query.empty();
}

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
        text.remove_prefix(cut == std::string_view::npos ? text.size() : cut + 1);
        if (piece.empty()) {
            continue;
        }
        auto lower = toLowerText(piece);
        if (std::find(lowered.begin(), lowered.end(), lower) != lowered.end()) {
            continue;
        }
        lowered.push_back(std::move(lower));
        names.emplace_back(piece);
    }
    return names;
}

bool isJunk(std::string_view url)
{
    const auto parsed = parseURL(url);
    return !parsed || isAssetExtension(pathExtension(parsed->decodedPath()));
}

bool resourceAllowed(std::string_view url, const CrawlOptions& options)
{
    const auto ext = textExtension(url);
    if (ext == ".css") {
        return options.CrawlCSS;
    }
    if (ext == ".js") {
        return options.CrawlJS;
    }
    if (ext == ".pdf") {
        return options.CrawlPDF;
    }
    if (ext == ".gif" || ext == ".ico" || ext == ".jpg" || ext == ".jpeg" || ext == ".png" || ext == ".svg" ||
        ext == ".webp") {
        return options.CrawlImages;
    }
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

std::string absoluteLocation(std::string_view pageURL, std::string_view address)
{
    const auto trimmed = trimSpace(address);
    if (trimmed.empty()) {
        return {};
    }
    const auto page = parseURL(pageURL);
    const auto ref = parseURL(trimmed);
    if (!page || !ref) {
        return std::string(trimmed);
    }
    ParsedURL resolved = resolveReference(*page, *ref);
    resolved.fragment.clear();
    return resolved.text();
}

bool hasRelToken(std::string_view rel, std::string_view word)
{
    const auto wanted = toLowerText(trimSpace(word));
    const auto lower = toLowerText(rel);
    const auto words = splitWords(lower);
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
        parsed->host.erase(parsed->host.rfind(':'));
    }
    if (parsed->path != "/") {
        parsed->path.erase(withoutTrailing(parsed->path, '/').size());
    }
    return parsed->text();
}

std::vector<std::string> urlIssueList(std::string_view url)
{
    const auto parsed = parseURL(url);
    if (!parsed) {
        return {"invalid_url"};
    }
    std::vector<std::string> codes;
    const auto decoded = parsed->decodedPath();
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
        if (segments.substr(0, slash).size() > 45) {
            codes.emplace_back("long_slug");
            break;
        }
        segments.remove_prefix(slash == std::string_view::npos ? segments.size() : slash + 1);
    }
    if (decoded.find("//") != std::string::npos) {
        codes.emplace_back("double_slash");
    }
    return codes;
}

} // namespace orv
