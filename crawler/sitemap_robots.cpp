/*
 * Downloads and reads a site's robots.txt and XML sitemaps. The text checkRobots returns can go to
 * validateRobots and robotsDisallowPrefixes, which walk it through one shared line splitter and so
 * agree on comments, colons and letter case; the resulting prefixes feed robotsAllowed. On the
 * sitemap side, fetchSitemap starts a recursive walk in which each downloaded document goes
 * through parseSitemapDocument, while a single budget counts documents and URLs over the whole
 * tree. A failed request or unreadable document ends only its own branch, and what was gathered
 * elsewhere is kept.
 */
#include "crawler/sitemap_robots.h"

#include "core/text.h"
#include "crawler/crawl_settings.h"
#include "net/url.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cstdio>

namespace orv {

namespace {

// One robots.txt line without its comment and surrounding white space; `colon`
// is false for a line without ":".
struct RobotsLine {
    // The views point into the content being read, so a RobotsLine must not outlive that buffer;
    // only `directive` owns its bytes.
    std::string_view text;
    bool colon = false;
    std::string_view rawDirective; // before the colon, as written
    std::string directive;         // trimmed, lower case
    std::string_view value;        // trimmed
};

RobotsLine prepareLine(std::string_view raw)
{
    RobotsLine line;
    // The comment goes before the colon is sought, so "# a: b" is a blank line and "Disallow:
    // /a#b" has the value "/a".
    if (const auto hash = raw.find('#'); hash != std::string_view::npos) {
        raw = raw.substr(0, hash);
    }
    line.text = trimSpace(raw);
    const auto colon = line.text.find(':');
    if (colon == std::string_view::npos) {
        return line;
    }
    line.colon = true;
    line.rawDirective = line.text.substr(0, colon);
    line.directive = toLowerText(trimSpace(line.rawDirective));
    line.value = trimSpace(line.text.substr(colon + 1));
    return line;
}

// Numbers start at 1 and count blank lines too. The piece after the last line feed is visited even
// when empty, so "a\n" gives two visits and empty content gives one.
template <class Visit> void forEachLine(std::string_view content, Visit visit)
{
    std::size_t number = 1;
    while (true) {
        const auto feed = content.find('\n');
        // On the last line `feed` is npos, and substr then takes all that is left.
        visit(number, prepareLine(content.substr(0, feed)));
        if (feed == std::string_view::npos) {
            break;
        }
        content.remove_prefix(feed + 1);
        ++number;
    }
}

// Characters that a quoted text shows as an escape rather than as themselves.
bool isPrintable(char32_t cp)
{
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)) {
        return false;
    }
    // The plain space is the one white-space character shown as itself; a no-break space, for
    // example, would look the same in a message and is escaped.
    if (cp != ' ' && isUnicodeSpace(cp)) {
        return false;
    }
    // Soft hyphen, zero-width characters, direction controls, byte order mark and the like: they
    // would be invisible or reorder the text around them.
    if (cp == 0xAD || (cp >= 0x200B && cp <= 0x200F) || (cp >= 0x202A && cp <= 0x202E) ||
        (cp >= 0x2060 && cp <= 0x206F) || cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB)) {
        return false;
    }
    // Private-use characters and noncharacters. The mask catches the last two code points of a
    // plane: 0x1FFFF & 0xFFFE is 0xFFFE.
    if ((cp >= 0xE000 && cp <= 0xF8FF) || cp >= 0xF0000 || (cp >= 0xFDD0 && cp <= 0xFDEF) || (cp & 0xFFFE) == 0xFFFE) {
        return false;
    }
    return true;
}

// The text in double quotes with backslash escapes for quotes, backslashes,
// bytes that are not UTF-8 and characters that cannot be printed.
std::string quoted(std::string_view text)
{
    std::string out = "\"";
    // The longest escape, "\U" with eight digits, takes 11 bytes with its terminator.
    char buffer[16];
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t begin = pos;
        const char32_t cp = decodeUtf8(text, pos);
        // A replacement character also stands for a decoding failure. If the text really holds
        // U+FFFD, its three bytes EF BF BD are there, and it is not treated as a bad byte.
        const bool invalid = cp == kReplacementChar && !text.substr(begin).starts_with("\xEF\xBF\xBD");
        if (invalid) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned char>(text[begin]));
            out += buffer;
            continue;
        }
        switch (cp) {
        case '"':
            out += "\\\"";
            // `continue` acts on the loop, not the switch, so an escaped character never reaches
            // the printable test below.
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\a':
            out += "\\a";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\v':
            out += "\\v";
            continue;
        default:
            break;
        }
        if (isPrintable(cp)) {
            // The source bytes are copied as they stand, so nothing has to be encoded again.
            out.append(text.substr(begin, pos - begin));
        }
        else if (cp < 0x80) {
            std::snprintf(buffer, sizeof buffer, "\\x%02x", static_cast<unsigned>(cp));
            out += buffer;
        }
        else if (cp < 0x10000) {
            std::snprintf(buffer, sizeof buffer, "\\u%04x", static_cast<unsigned>(cp));
            out += buffer;
        }
        else {
            std::snprintf(buffer, sizeof buffer, "\\U%08x", static_cast<unsigned>(cp));
            out += buffer;
        }
    }
    out += '"';
    return out;
}

std::string lineMessage(std::size_t number, std::string_view text)
{
    std::string message = "строка ";
    message += std::to_string(number);
    message += ": ";
    message += text;
    return message;
}

// Drops a namespace prefix, so "sm:loc" counts as "loc"; the namespace itself is not checked. The
// result points into `name`.
std::string_view localName(const char* name)
{
    std::string_view text(name);
    const auto colon = text.rfind(':');
    return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

// The character data directly inside the element; a later `loc` of the same
// entry replaces an earlier one.
std::string locOf(const pugi::xml_node& entry)
{
    std::string loc;
    for (const pugi::xml_node child : entry.children()) {
        if (child.type() != pugi::node_element || localName(child.name()) != "loc") {
            continue;
        }
        // Cleared before reading, so a later empty `loc` also wipes out an earlier address.
        loc.clear();
        for (const pugi::xml_node text : child.children()) {
            // Text and CDATA pieces are joined, nested elements are passed over:
            // "<loc>a<b>x</b>c</loc>" gives "ac".
            if (text.type() == pugi::node_pcdata || text.type() == pugi::node_cdata) {
                loc += text.value();
            }
        }
    }
    return loc;
}

// Passed by reference through the whole recursion, so its limits hold for the tree and not for
// each branch.
struct SitemapBudget {
    std::size_t documents = 0;
    std::vector<std::string> urls;
};

// Started at depth 0, the walk reads levels 0 to 3; an index on level 3 is still downloaded, but
// its children return at once. Visited addresses are not remembered, so an index that lists itself
// is ended by these limits alone.
void collectSitemap(std::string_view address, const HTTPClient& client, int depth, SitemapBudget& budget)
{
    if (depth > kMaxSitemapDepth || budget.documents >= kMaxSitemapDocuments || budget.urls.size() >= kMaxSitemapURLs) {
        return;
    }
    if (!checkRequestTarget(address)) {
        return;
    }
    // Counted before the request, so failed downloads use up the budget too; otherwise an index
    // full of dead addresses would not be bounded by it.
    ++budget.documents;
    HTTPRequest request;
    request.url = std::string(address);
    request.headers.set("User-Agent", kBotUserAgent);
    auto response = client.send(request, kSitemapBodyLimit);
    if (!response || response->status != 200) {
        return;
    }
    SitemapDocument document = parseSitemapDocument(response->body);
    response->body = std::string(); // the URLs are copied out; the body can go before the recursion
    if (document.kind == SitemapDocument::Kind::Index && !document.locs.empty()) {
        for (const std::string& loc : document.locs) {
            collectSitemap(loc, client, depth + 1, budget);
        }
        return;
    }
    if (document.kind == SitemapDocument::Kind::URLSet) {
        for (std::string& loc : document.locs) {
            // One document can cross the limit by itself, so it is tested before each URL; the
            // earliest ones in document order are kept.
            if (budget.urls.size() >= kMaxSitemapURLs) {
                break;
            }
            budget.urls.push_back(std::move(loc));
        }
    }
}

} // namespace

RobotsFile checkRobots(std::string_view baseURL, const HTTPClient& client)
{
    RobotsFile out;
    HTTPRequest request;
    // The base is joined as it stands, so it should come without a trailing "/".
    request.url = std::string(baseURL) + "/robots.txt";
    request.headers.set("User-Agent", "Mozilla/5.0");
    if (!checkRequestTarget(request.url)) {
        return out;
    }
    auto response = client.send(request, kRobotsBodyLimit);
    if (!response || response->status != 200) {
        return out;
    }
    out.content = std::string(trimSpace(response->body));
    out.found = !out.content.empty();
    return out;
}

// Produces at most two messages for a line, and one without a number at the end when no User-agent
// line was seen. Empty content therefore yields exactly that one message.
std::vector<std::string> validateRobots(std::string_view content)
{
    std::vector<std::string> messages;
    bool sawUserAgent = false;
    forEachLine(content, [&](std::size_t number, const RobotsLine& line) {
        if (line.text.empty()) {
            return;
        }
        if (!line.colon) {
            messages.push_back(lineMessage(number, "нет двоеточия в директиве"));
            return;
        }
        const std::string& d = line.directive;
        // These are known directives whose values are not examined.
        if (d == "host" || d == "sitemap" || d == "clean-param" || d == "crawl-delay") {
            return;
        }
        if (d == "allow" || d == "disallow") {
            // An empty Disallow is valid and forbids nothing; an empty Allow is accepted likewise.
            if (line.value.empty()) {
                return;
            }
            if (!line.value.starts_with('/')) {
                messages.push_back(lineMessage(number, d + " должен начинаться с /"));
            }
            // Independent of the test above: the value "a\b" gets both messages.
            if (line.value.find('\\') != std::string_view::npos) {
                messages.push_back(lineMessage(number, "найден обратный слеш в правиле"));
            }
            return;
        }
        if (d == "user-agent") {
            // Set even when the value is empty, so such a line is not also reported as a missing
            // block.
            sawUserAgent = true;
            if (line.value.empty()) {
                messages.push_back(lineMessage(number, "пустой User-agent"));
            }
            return;
        }
        messages.push_back(lineMessage(number, "неизвестная директива " + quoted(line.rawDirective)));
    });
    if (!sawUserAgent) {
        messages.emplace_back("не найден блок User-agent");
    }
    return messages;
}

std::vector<std::string> robotsDisallowPrefixes(std::string_view content)
{
    std::vector<std::string> prefixes;
    bool allAgents = false;
    forEachLine(content, [&](std::size_t, const RobotsLine& line) {
        if (!line.colon) {
            return;
        }
        if (line.directive == "user-agent") {
            // The flag carries over from line to line: rules before the first User-agent line are
            // ignored, and separate "*" groups all add to one list.
            allAgents = line.value == "*";
            return;
        }
        if (line.directive == "disallow" && allAgents && line.value.starts_with('/')) {
            std::string_view prefix = line.value;
            if (prefix.size() > 1 && prefix.ends_with('*')) {
                prefix.remove_suffix(1);
            }
            prefixes.emplace_back(prefix);
        }
    });
    // Stable, so prefixes of equal length keep their order in the file.
    std::stable_sort(prefixes.begin(), prefixes.end(),
                     [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    return prefixes;
}

bool robotsAllowed(std::string_view url, const std::vector<std::string>& prefixes)
{
    if (prefixes.empty()) {
        return true;
    }
    auto parsed = parseURL(url);
    if (!parsed) {
        return true;
    }
    const std::string path = parsed->escapedPath().empty() ? std::string("/") : parsed->escapedPath();
    for (const std::string& prefix : prefixes) {
        if (prefix == "/") {
            return false;
        }
    }
    for (const std::string& prefix : prefixes) {
        // A plain comparison in which letter case counts and no segment boundary is needed: "/adm"
        // also forbids "/admin".
        if (!prefix.empty() && path.starts_with(prefix)) {
            return false;
        }
    }
    return true;
}

SitemapDocument parseSitemapDocument(std::string_view body)
{
    SitemapDocument out;
    // Checked here because pugixml does not validate UTF-8 itself.
    if (!isValidUtf8(body)) {
        return out;
    }
    pugi::xml_document xml;
    // parse_default leaves the XML declaration out of the tree; parse_declaration keeps it for the
    // encoding check below. Naming the encoding turns off pugixml's own detection.
    const auto parsed =
        xml.load_buffer(body.data(), body.size(), pugi::parse_default | pugi::parse_declaration, pugi::encoding_utf8);
    if (!parsed) {
        return out;
    }
    for (const pugi::xml_node node : xml.children()) {
        if (node.type() == pugi::node_declaration) {
            const pugi::xml_attribute encoding = node.attribute("encoding");
            // A declaration without an encoding passes, as UTF-8 is the XML default.
            if (encoding && !equalsIgnoreAsciiCase(encoding.value(), "utf-8")) {
                return out;
            }
        }
    }
    const pugi::xml_node root = xml.document_element();
    if (!root) {
        return out;
    }
    const std::string_view rootName = localName(root.name());
    std::string_view entryName;
    if (rootName == "sitemapindex") {
        // The kind is set before any entry is read, so a root without entries is a valid document
        // with no addresses.
        out.kind = SitemapDocument::Kind::Index;
        entryName = "sitemap";
    }
    else if (rootName == "urlset") {
        out.kind = SitemapDocument::Kind::URLSet;
        entryName = "url";
    }
    else {
        return out;
    }
    for (const pugi::xml_node entry : root.children()) {
        if (entry.type() != pugi::node_element || localName(entry.name()) != entryName) {
            continue;
        }
        std::string loc = locOf(entry);
        // A `url` without an address is skipped, while a `sitemap` without one stays in an index's
        // list as an empty string.
        if (out.kind == SitemapDocument::Kind::URLSet && loc.empty()) {
            continue;
        }
        out.locs.push_back(std::move(loc));
    }
    return out;
}

// `depth` is the level given to the first address: 0 allows the full descent, 3 reads that
// document alone without following an index, and more reads nothing.
std::vector<std::string> fetchSitemap(std::string_view address, const HTTPClient& client, int depth)
{
    SitemapBudget budget;
    collectSitemap(address, client, depth, budget);
    // A member of a local is not moved implicitly; without std::move the whole list would be
    // copied.
    return std::move(budget.urls);
}

} // namespace orv
