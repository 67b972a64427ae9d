#pragma once

// URL references as the crawler reads them from real pages: RFC 3986 structure
// and reference resolution, parsed the tolerant way a browser does. Spaces,
// non-ASCII letters and characters such as "|", "{}" and "^" are accepted and
// percent-encoded in the written form instead of failing the parse; tabs and line
// breaks inside the text are removed; "\" counts as "/" in http and https
// references; non-ASCII host names are converted to their IDNA (punycode) form.
// Only an unusable authority fails: a bad port, a malformed IPv6 literal, a host
// with characters no host name may hold, or a host IDNA rejects.
//
// Everything here is a pure function of its arguments and safe on any thread.

#include "core/query_string.h"
#include "core/result.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

struct ParsedURL {
    std::string scheme;   // lower-cased; empty for a relative reference
    std::string userinfo; // escaped, without the "@"
    std::string host;     // with ":port" as written; an IDN host in its ASCII form
    std::string path;     // escaped form: every byte a URL may not hold is percent-encoded
    std::string query;    // raw, without the "?"; only bytes a URL may not hold are encoded
    std::string fragment; // raw, without the "#"
    bool hasAuthority = false;
    bool hasUserinfo = false;
    bool hasQuery = false; // "?" present, even with an empty query

    // The standard written form; no "#" part when the fragment is empty.
    std::string text() const;
    // The same written over `out`, whose capacity is kept.
    void writeText(std::string& out) const;
    const std::string& escapedPath() const { return path; }
    // The path with its percent escapes decoded; a "%" that starts no valid escape
    // stays as written. The bytes need not be valid UTF-8.
    std::string decodedPath() const;
    // The host without ":port" and, for an IPv6 literal, without its brackets.
    std::string_view hostNoPort() const;
    std::string_view port() const;

    friend bool operator==(const ParsedURL&, const ParsedURL&) = default;
};

Result<ParsedURL> parseURL(std::string_view text);

// parseURL written over `url`, whose strings keep their capacity: a loop that
// reads link after link into one ParsedURL allocates only while its strings
// grow. `text` must not lie in `url`'s strings; after a failure `url` holds no
// meaningful value.
Status parseURLInto(std::string_view text, ParsedURL& url);

// The address with its user name and password ("user:password@" before the
// host) taken out and every other byte as written; an address without them
// comes back unchanged. For the copies of an address that are shown or stored
// (log lines, the crawl file), never for the one that is fetched. An address
// written without a scheme ("user:pw@host/") counts as starting with its host,
// as the crawl reads it.
std::string withoutCredentials(std::string_view address);

// An address split into the part that is shown and stored and the login
// written into it. `user` and `password` are percent-decoded; the password is
// everything after the first ":" of "user:password".
struct AddressLogin {
    std::string address; // withoutCredentials of the address
    std::string user;
    std::string password;

    bool hasLogin() const { return !user.empty() || !password.empty(); }
};
AddressLogin splitLogin(std::string_view address);

// "scheme://host[:port]" of an absolute URL: scheme and host in lower case, the
// port only when it is not the scheme's default. Two URLs of one origin give the
// same text; "" for a text that names no host.
std::string requestOrigin(std::string_view url);

// Reference resolution of RFC 3986 section 5.2, dot segments removed. For http
// and https it takes the section's non-strict form, as browsers do: "http:x"
// against an http page is the relative reference "x".
ParsedURL resolveReference(const ParsedURL& base, const ParsedURL& reference);
// The same written over `target`, which is neither `base` nor `reference`.
void resolveReference(const ParsedURL& base, const ParsedURL& reference, ParsedURL& target);

// A Location or link address resolved against the page, without its fragment;
// when either text does not parse, the trimmed address itself.
std::string absoluteLocation(std::string_view pageURL, std::string_view address);

// RFC 3986 section 5.2.4, on an escaped path (so "%2F" never splits a segment).
std::string removeDotSegments(std::string_view path);
// The same written over `out`, which must not hold `path`'s characters.
void removeDotSegments(std::string_view path, std::string& out);

// The form writing of one name or value: every byte but letters, digits, "-", "_",
// "." and "~" percent-encoded, a space written as "+".
std::string queryEscape(std::string_view text);

// Names sorted in byte order, the values of one name kept in their order, every
// pair written as name "=" value (also for an empty value), joined with "&".
std::string encodeFormQuery(FormValues values);

} // namespace orv
