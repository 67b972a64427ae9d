/*
 * Splits URL text into the fields of ParsedURL, writes them back, and resolves one reference
 * against another. parseURLInto does the reading: it cleans the text, takes off scheme and
 * authority, then cuts fragment and query from the end, so that what is left is the path.
 * Components are escaped while parsing, which lets writeText and resolveReference join them
 * without further encoding. splitLogin works on the raw address instead, so that the rest of it
 * stays byte for byte. The form functions at the end share only the escaping helper with the
 * parser.
 */
#include "net/url.h"

#include "core/text.h"
#include "platform/percent_decode.h"

#include <idn2.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace orv {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

bool isAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool isSpecialScheme(std::string_view scheme)
{
    return scheme == "http" || scheme == "https";
}

// Bytes that may not stand in a URL as they are. Browsers leave a few of them
// ("|", "^", "[", "]") unencoded in paths, but the written form goes to libcurl,
// to reports and to other tools, so it keeps to what RFC 3986 allows. "[" and "]"
// stay: they are common in query names ("a[]=1") and harmless to every reader.
bool mustEncode(unsigned char c)
{
    // Covers controls, space, DEL and every byte of a multi-byte UTF-8 character, so "é" (C3 A9)
    // is written as "%C3%A9".
    if (c <= 0x20 || c >= 0x7F) {
        return true;
    }
    switch (c) {
    case '"':
    case '<':
    case '>':
    case '\\':
    case '^':
    case '`':
    case '{':
    case '|':
    case '}':
        return true;
    default:
        return false;
    }
}

void appendEscaped(std::string& out, unsigned char c)
{
    // The byte is unsigned so that the shift gives an index from 0 to 15: "|" is 0x7C, which gives
    // 7 and 12, hence "%7C".
    out += '%';
    out += kHexDigits[c >> 4];
    out += kHexDigits[c & 0x0F];
}

// Percent-encodes what must be encoded and keeps every "%" as written, valid
// escape or not, as browsers do; in a special path a "\" becomes "/". `out` is
// written over, its capacity kept.
void encodeComponent(std::string_view raw, bool backslashIsSlash, std::string& out)
{
    out.clear();
    out.reserve(raw.size());
    for (char ch : raw) {
        const auto c = static_cast<unsigned char>(ch);
        // Tested before mustEncode, which would otherwise turn the backslash into "%5C".
        if (c == '\\' && backslashIsSlash) {
            out += '/';
        }
        else if (mustEncode(c)) {
            appendEscaped(out, c);
        }
        else {
            out += ch;
        }
    }
}

// std::string_view::find_first_of calls memchr over the set for every byte; these
// scans run on every link, so they test the few bytes directly.
template <class Pred> std::size_t findIf(std::string_view text, Pred pred)
{
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (pred(text[i])) {
            return i;
        }
    }
    return std::string_view::npos;
}

// Tabs and line breaks are dropped anywhere and C0 controls and spaces at both
// ends, like a browser's URL parser does (an href split over two lines still works).
std::string_view cleanInput(std::string_view text, std::string& storage)
{
    // Without the cast, a platform with signed char would see bytes from 0x80 up as negative and
    // trim non-ASCII letters as if they were blanks.
    while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) {
        text.remove_prefix(1);
    }
    while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) {
        text.remove_suffix(1);
    }
    // The usual text needs no copy and comes back as a view of the input. Otherwise the view lies
    // in `storage`, which must then outlive it and must be empty on entry.
    if (findIf(text, [](char c) { return c == '\t' || c == '\n' || c == '\r'; }) == std::string_view::npos) {
        return text;
    }
    storage.reserve(text.size());
    for (char c : text) {
        if (c != '\t' && c != '\n' && c != '\r') {
            storage += c;
        }
    }
    return storage;
}

// Host characters RFC 3986 allows in a registered name, after percent-decoding.
bool isHostChar(char c)
{
    if (isAlpha(c) || isDigit(c)) {
        return true;
    }
    switch (c) {
    case '-':
    case '.':
    case '_':
    case '~':
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// Strings from libidn2 go back through its own free function, since the library may use another
// heap than the program.
struct Idn2Free {
    void operator()(char* p) const { idn2_free(p); }
};

Result<std::string> toASCIIHost(const std::string& host)
{
    if (!isValidUtf8(host)) {
        return makeError("host is not valid UTF-8");
    }
    // Non-transitional processing is what current browsers use; the transitional
    // form still accepts a few names (deviation characters) the first refuses.
    for (int flags : {IDN2_NFC_INPUT | IDN2_NONTRANSITIONAL, IDN2_NFC_INPUT | IDN2_TRANSITIONAL}) {
        char* out = nullptr;
        // The first form that succeeds wins, so the transitional one is tried only for names the
        // other refused.
        if (idn2_to_ascii_8z(host.c_str(), &out, flags) == IDN2_OK && out != nullptr) {
            std::unique_ptr<char, Idn2Free> owned(out);
            return std::string(owned.get());
        }
        idn2_free(out);
    }
    return makeError("host is not a valid international domain name");
}

// Writes the host over `host`.
Status parseHost(std::string_view raw, std::string& host)
{
    // Decoding comes before the ASCII test so that an escaped international name also reaches the
    // IDNA conversion. It also exposes hidden delimiters: "a%2Fb" becomes "a/b" and is refused by
    // the character check below.
    if (raw.find('%') != std::string_view::npos) {
        std::optional<std::string> decoded = percentDecode(raw, PercentMode::Strict);
        if (!decoded) {
            return makeError("broken percent escape in host");
        }
        host = std::move(*decoded);
    }
    else {
        host.assign(raw);
    }
    const bool ascii =
        std::all_of(host.begin(), host.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
    if (!ascii) {
        auto converted = toASCIIHost(host);
        if (!converted) {
            return converted.error();
        }
        host = std::move(*converted);
    }
    // Checked on the final form, whichever way it came about. An ASCII host skips the conversion
    // and keeps its letter case; requestOrigin lowers it for comparison.
    if (!std::all_of(host.begin(), host.end(), isHostChar)) {
        return makeError("invalid character in host");
    }
    return ok();
}

// Writes the host with its port over `host`.
Status parseHostPort(std::string_view raw, std::string& host)
{
    std::string_view hostPart = raw;
    std::string_view portPart;
    bool hasPort = false;
    // Brackets are handled first because the colons inside them do not start a port.
    if (!raw.empty() && raw.front() == '[') {
        const auto close = raw.find(']');
        if (close == std::string_view::npos) {
            return makeError("unclosed IPv6 literal");
        }
        // Only the shape is checked: at least one colon, and nothing but hex digits, colons and
        // dots. "[1:2]" therefore passes, while a zone such as "[fe80::1%eth0]" is refused.
        const auto literal = raw.substr(1, close - 1);
        const bool valid = literal.find(':') != std::string_view::npos &&
                           std::all_of(literal.begin(), literal.end(),
                                       [](char c) { return hexDigitValue(c) >= 0 || c == ':' || c == '.'; });
        if (!valid) {
            return makeError("invalid IPv6 literal");
        }
        // The brackets stay in the stored host; hostNoPort and port need them to tell the address
        // from the port.
        host.assign(raw.substr(0, close + 1));
        const auto rest = raw.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                return makeError("text after IPv6 literal");
            }
            portPart = rest.substr(1);
            hasPort = true;
        }
    }
    else {
        // With the last colon taken as the port's, an earlier one stays in the host part and fails
        // the character check: "a:b:80" gives the host "a:b", which is refused.
        const auto colon = raw.rfind(':');
        if (colon != std::string_view::npos) {
            hostPart = raw.substr(0, colon);
            portPart = raw.substr(colon + 1);
            hasPort = true;
        }
        if (Status parsed = parseHost(hostPart, host); !parsed) {
            return parsed;
        }
    }
    if (hasPort && !portPart.empty()) {
        // The length test runs first and keeps atoi within int: five digits give at most 99999.
        // "65536" is refused, while "00080" passes and is kept as written.
        if (portPart.size() > 5 || !std::all_of(portPart.begin(), portPart.end(), isDigit) ||
            std::atoi(std::string(portPart).c_str()) > 65535) {
            return makeError("invalid port");
        }
        if (host.empty()) {
            return makeError("port without host");
        }
        host += ':';
        host += portPart;
    }
    // An empty port ("ex.com:") means the default one, so the colon is dropped.
    return ok();
}

// "http://x", "http:\\x" and, in a relative reference, "\\x" all start an authority.
bool startsAuthority(std::string_view rest, bool special)
{
    if (rest.size() < 2) {
        return false;
    }
    const auto slash = [special](char c) { return c == '/' || (special && c == '\\'); };
    return slash(rest[0]) && slash(rest[1]);
}

} // namespace

// Convenience form for a single URL; loops use parseURLInto to keep the capacity of the strings.
Result<ParsedURL> parseURL(std::string_view text)
{
    ParsedURL url;
    if (Status parsed = parseURLInto(text, url); !parsed) {
        return parsed.error();
    }
    return url;
}

Status parseURLInto(std::string_view input, ParsedURL& url)
{
    std::string storage;
    // `text` may point into `storage`, so both live until the last component has been copied out.
    std::string_view text = cleanInput(input, storage);
    // Every field is reset because `url` may still hold the previous link, and the steps below set
    // only what they find.
    url.scheme.clear();
    url.userinfo.clear();
    url.host.clear();
    url.path.clear();
    url.query.clear();
    url.fragment.clear();
    url.hasAuthority = false;
    url.hasUserinfo = false;
    url.hasQuery = false;

    // A scheme is a letter followed by letters, digits, "+", "-" or "." up to a colon.
    // "localhost:8080/x" thus reads as scheme "localhost" with path "8080/x", while "1a:b" has no
    // scheme.
    if (!text.empty() && isAlpha(text.front())) {
        std::size_t i = 1;
        while (i < text.size() &&
               (isAlpha(text[i]) || isDigit(text[i]) || text[i] == '+' || text[i] == '-' || text[i] == '.')) {
            ++i;
        }
        if (i < text.size() && text[i] == ':') {
            for (std::size_t k = 0; k < i; ++k) {
                url.scheme += asciiLower(text[k]);
            }
            text.remove_prefix(i + 1);
        }
    }
    // A relative reference is read as if it came from an http page, which is where
    // the crawler resolves it.
    const bool special = url.scheme.empty() || isSpecialScheme(url.scheme);

    if (startsAuthority(text, special)) {
        text.remove_prefix(2);
        // `end` is npos when the authority runs to the end of the text, so the prefix removed
        // below is measured by the authority's own size.
        const auto end =
            findIf(text, [special](char c) { return c == '/' || c == '?' || c == '#' || (special && c == '\\'); });
        auto authority = text.substr(0, end);
        text.remove_prefix(authority.size());
        url.hasAuthority = true;
        // The last "@" ends the login, so "a@b@host" has the userinfo "a@b" and the host "host".
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            url.hasUserinfo = true;
            encodeComponent(authority.substr(0, at), false, url.userinfo);
            authority.remove_prefix(at + 1);
        }
        if (Status host = parseHostPort(authority, url.host); !host) {
            return host;
        }
    }

    // The fragment is cut off before the query is looked for, because a "?" after "#" belongs to
    // the fragment: "p#a?b" has no query.
    const auto fragmentAt = text.find('#');
    if (fragmentAt != std::string_view::npos) {
        encodeComponent(text.substr(fragmentAt + 1), false, url.fragment);
        text = text.substr(0, fragmentAt);
    }
    const auto queryAt = text.find('?');
    if (queryAt != std::string_view::npos) {
        url.hasQuery = true;
        encodeComponent(text.substr(queryAt + 1), false, url.query);
        text = text.substr(0, queryAt);
    }
    encodeComponent(text, special, url.path);
    return ok();
}

std::string ParsedURL::text() const
{
    std::string out;
    writeText(out);
    return out;
}

void ParsedURL::writeText(std::string& out) const
{
    out.clear();
    out.reserve(scheme.size() + userinfo.size() + host.size() + path.size() + query.size() + fragment.size() + 8);
    if (!scheme.empty()) {
        out += scheme;
        out += ':';
    }
    if (hasAuthority) {
        out += "//";
        if (hasUserinfo) {
            out += userinfo;
            out += '@';
        }
        out += host;
        // A path without a leading slash would otherwise run into the host: "ex.com" and "x" would
        // read back as "ex.comx".
        if (!path.empty() && path.front() != '/') {
            out += '/';
        }
    }
    else if (path.size() >= 2 && path[0] == '/' && path[1] == '/') {
        // Without an authority a path may not begin with "//": it would read back as one.
        out += "/.";
    }
    else if (scheme.empty()) {
        // Likewise a first segment with ":" would read back as a scheme.
        const auto segmentEnd = path.find('/');
        // Only the first segment matters: "a:b/c" is written "./a:b/c", while "a/b:c" needs no
        // prefix. Without a slash the whole path is that segment.
        if (path.substr(0, segmentEnd).find(':') != std::string::npos) {
            out += "./";
        }
    }
    out += path;
    if (hasQuery) {
        out += '?';
        out += query;
    }
    if (!fragment.empty()) {
        out += '#';
        out += fragment;
    }
}

std::string ParsedURL::decodedPath() const
{
    // Dereferenced without a test, so this relies on Url mode giving a value for every input,
    // broken escapes included.
    return *percentDecode(path, PercentMode::Url);
}

std::string_view ParsedURL::hostNoPort() const
{
    std::string_view h = host;
    // For "[::1]:80" the closing bracket is at index 4, so three characters from index 1 give
    // "::1".
    if (!h.empty() && h.front() == '[') {
        const auto close = h.find(']');
        return h.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1);
    }
    const auto colon = h.rfind(':');
    return colon == std::string_view::npos ? h : h.substr(0, colon);
}

std::string_view ParsedURL::port() const
{
    std::string_view h = host;
    // A colon before the closing bracket is part of the address: "[::1]" has no port, while
    // "[::1]:80" gives "80". The digits come back as written, leading zeros included.
    const auto close = h.rfind(']');
    const auto colon = h.rfind(':');
    if (colon == std::string_view::npos || (close != std::string_view::npos && colon < close)) {
        return {};
    }
    return h.substr(colon + 1);
}

std::string removeDotSegments(std::string_view in)
{
    std::string out;
    removeDotSegments(in, out);
    return out;
}

void removeDotSegments(std::string_view in, std::string& out)
{
    out.clear();
    out.reserve(in.size());
    // Cuts from the last slash on, so "/a/b" becomes "/a". With nothing left to cut, `out` stays
    // empty, which is why "/../x" ends as "/x" and cannot climb above the root.
    const auto dropLastSegment = [&out] {
        const auto last = out.rfind('/');
        out.erase(last == std::string::npos ? 0 : last);
    };
    // Each round shortens `in` or moves one segment to `out`. For "/a/b/../c", `out` grows to
    // "/a/b", the "/../" cuts it back to "/a" and leaves "/c", and the result is "/a/c".
    while (!in.empty()) {
        // Leading dots of a relative path have no segment before them, so they are simply dropped.
        if (in.substr(0, 3) == "../") {
            in.remove_prefix(3);
        }
        else if (in.substr(0, 2) == "./") {
            in.remove_prefix(2);
        }
        else if (in.substr(0, 3) == "/./") {
            // Two of the three characters go, because the second slash starts the next segment.
            in.remove_prefix(2);
        }
        else if (in == "/.") {
            in = "/";
        }
        else if (in.substr(0, 4) == "/../") {
            in.remove_prefix(3);
            dropLastSegment();
        }
        else if (in == "/..") {
            in = "/";
            // The slash left in `in` is copied in the next round, so the result still names a
            // directory: "/a/b/.." gives "/a/".
            dropLastSegment();
        }
        else if (in == "." || in == "..") {
            in = {};
        }
        else {
            // The search starts at 1 so that a leading slash stays with its segment. Empty
            // segments survive that way: "//a" is copied as "/" and then "/a".
            const auto segment = in.substr(0, in.find('/', 1));
            out += segment;
            in.remove_prefix(segment.size());
        }
    }
}

namespace {

// Where the "user:password@" of an address lies: its first byte and its length,
// the "@" included; nullopt when the address has none.
std::optional<std::pair<std::size_t, std::size_t>> userinfoSpan(std::string_view address)
{
    // Blanks and quotes in front are skipped but not removed; they remain in the address that
    // splitLogin returns.
    std::size_t start = address.find_first_not_of(" \t\"'");
    if (start == std::string_view::npos) {
        return std::nullopt;
    }
    std::size_t schemeEnd = start;
    if (isAlpha(address[schemeEnd])) {
        while (++schemeEnd < address.size() &&
               (isAlpha(address[schemeEnd]) || isDigit(address[schemeEnd]) || address[schemeEnd] == '+' ||
                address[schemeEnd] == '-' || address[schemeEnd] == '.')) {
        }
    }
    // The full "://" is required, since in "user:pw@host" the text before the colon is a login
    // name and not a scheme.
    if (schemeEnd > start && address.substr(schemeEnd).starts_with("://")) {
        start = schemeEnd + 3;
    }
    else if (address.substr(start).starts_with("//")) {
        start += 2;
    }
    // The login ends at the last "@" before where parseURL ends the authority,
    // or before a blank, which no host holds.
    const std::size_t end = std::min(address.find_first_of("/?#\\ \t\n\r\v\f", start), address.size());
    const std::size_t at = address.substr(start, end - start).rfind('@');
    if (at == std::string_view::npos) {
        return std::nullopt;
    }
    return std::pair(start, at + 1);
}

} // namespace

std::string withoutCredentials(std::string_view address)
{
    return splitLogin(address).address;
}

AddressLogin splitLogin(std::string_view address)
{
    AddressLogin out;
    const auto span = userinfoSpan(address);
    if (!span) {
        out.address = std::string(address);
        return out;
    }
    const auto [start, length] = *span;
    out.address = std::string(address.substr(0, start));
    out.address += address.substr(start + length);
    const std::string_view userinfo = address.substr(start, length - 1);
    // Split before decoding, so that an escaped "%3A" in the name is not taken for the separator.
    // Without a colon, the whole userinfo is the user.
    const std::size_t colon = userinfo.find(':');
    out.user = *percentDecode(userinfo.substr(0, colon), PercentMode::Url);
    if (colon != std::string_view::npos) {
        out.password = *percentDecode(userinfo.substr(colon + 1), PercentMode::Url);
    }
    return out;
}

std::string requestOrigin(std::string_view url)
{
    const Result<ParsedURL> parsed = parseURL(url);
    // A relative reference has no origin, and neither has a URL with an empty host; both give the
    // empty text.
    if (!parsed || parsed->scheme.empty() || parsed->hostNoPort().empty()) {
        return {};
    }
    std::string host = asciiLowered(parsed->hostNoPort());
    // Only an IPv6 literal can hold a colon here, because parseHost refuses it in names.
    // hostNoPort took the brackets off, and they are needed again in front of a port.
    if (host.find(':') != std::string::npos) {
        host = "[" + host + "]";
    }
    std::string origin = parsed->scheme + "://" + host;
    std::string_view port = parsed->port();
    // Ports are parsed as written, so "0443" must become "443" before the comparison. The last
    // digit is kept, which leaves "0" as it is.
    while (port.size() > 1 && port.front() == '0') {
        port.remove_prefix(1);
    }
    const bool defaultPort =
        port.empty() || (parsed->scheme == "http" && port == "80") || (parsed->scheme == "https" && port == "443");
    if (!defaultPort) {
        origin += ':';
        origin += port;
    }
    return origin;
}

ParsedURL resolveReference(const ParsedURL& base, const ParsedURL& ref)
{
    ParsedURL target;
    resolveReference(base, ref, target);
    return target;
}

void resolveReference(const ParsedURL& base, const ParsedURL& ref, ParsedURL& target)
{
    const bool sameSpecial =
        !ref.scheme.empty() && ref.scheme == base.scheme && isSpecialScheme(ref.scheme) && !ref.hasAuthority;
    // True when the reference stands on its own and takes no host or path from the base.
    const bool own = (!ref.scheme.empty() && !sameSpecial) || ref.hasAuthority;
    const ParsedURL& from = own ? ref : base;
    // "//cdn/x" has its own host but no scheme, so it takes the scheme of the base.
    target.scheme = own && !ref.scheme.empty() && !sameSpecial ? ref.scheme : base.scheme;
    target.hasAuthority = from.hasAuthority;
    target.hasUserinfo = from.hasUserinfo;
    target.userinfo = from.userinfo;
    target.host = from.host;
    // The fragment of the base is never inherited, even when the reference is empty.
    target.fragment = ref.fragment;
    if (own) {
        removeDotSegments(ref.path, target.path);
        target.hasQuery = ref.hasQuery;
        target.query = ref.query;
        return;
    }
    // An empty path keeps the page's own. On "/a?q=1", the reference "?p=2" gives "/a?p=2", an
    // empty one keeps "q=1", and a bare "?" replaces the query with an empty one.
    if (ref.path.empty()) {
        target.path = base.path;
        target.hasQuery = ref.hasQuery || base.hasQuery;
        target.query = ref.hasQuery ? ref.query : base.query;
        return;
    }
    if (ref.path.front() == '/') {
        removeDotSegments(ref.path, target.path);
    }
    else {
        // The merged path is built in a buffer of the thread's own, kept from
        // link to link.
        thread_local std::string merged;
        // The buffer still holds the path of the previous link on this thread.
        merged.clear();
        if (base.hasAuthority && base.path.empty()) {
            merged = "/";
        }
        else {
            // The base path is kept up to and including its last slash: "/a/b" with "c" gives
            // "/a/c". A base without a slash contributes nothing.
            const auto slash = base.path.rfind('/');
            if (slash != std::string::npos) {
                merged.assign(base.path, 0, slash + 1);
            }
        }
        merged += ref.path;
        removeDotSegments(merged, target.path);
    }
    target.hasQuery = ref.hasQuery;
    target.query = ref.query;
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
    // Links that differ only in their fragment thus give the same text.
    resolved.fragment.clear();
    return resolved.text();
}

std::string queryEscape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Everything else is escaped, a literal "+" included ("%2B"), because a bare one stands
        // for a space: "a b&c" becomes "a+b%26c".
        if (isAlpha(ch) || isDigit(ch) || ch == '-' || ch == '_' || ch == '.' || ch == '~') {
            out += ch;
        }
        else if (ch == ' ') {
            out += '+';
        }
        else {
            appendEscaped(out, c);
        }
    }
    return out;
}

std::string encodeFormQuery(FormValues values)
{
    // The sort must be stable to keep the values of one name in order: b=2, a=3, b=1 gives
    // "a=3&b=2&b=1". It compares the names before escaping.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, value] : values) {
        // Works as the test for the first pair, because even an empty name and value write a "=".
        if (!out.empty()) {
            out += '&';
        }
        out += queryEscape(name);
        out += '=';
        out += queryEscape(value);
    }
    return out;
}

} // namespace orv
