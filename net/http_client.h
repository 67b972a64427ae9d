#pragma once

// The program's outbound HTTP on libcurl. An `HTTPClient` is a configuration
// plus a private stock of easy handles: every call checks out a handle of its
// own, so any number of threads may call one client at once and no handle is
// ever used by two transfers at a time. Two clients never share a handle, so they
// never share a connection.
//
// This is the program's one HTTP transport: the crawl, the site lookups, the
// release check, the update download, usage events and the assistant all send
// through it. Transport rules that hold for every client: only http and https,
// also on redirects; no proxy (the environment's proxy variables are ignored);
// no netrc; no cookie store; certificates verified against what net/trust.h
// trusts; gzip asked for and decoded. Redirects are followed here, not
// by libcurl, so the hop limit and the one deadline over all hops behave the same
// for every client. Every read is capped: headers at kMaxResponseHeaderBytes, the
// decoded body at the limit the caller gives.
//
// Error texts never quote the request URL, so a URL that carries a key never
// reaches a log line through them.

#include "core/result.h"

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

inline constexpr std::size_t kMaxResponseHeaderBytes = 256 * 1024;
// A following client without a redirect limit of its own stops after this many
// requests for one call and hands back the last response, a redirect included.
inline constexpr int kMaxRequestsPerCall = 5;

// Which redirects keep the credentials the caller set (Authorization, Cookie,
// Proxy-Authorization). Once a hop drops them they stay dropped for the call.
enum class CredentialScope {
    // Every hop to the scheme and host of the hop before; the crawler's clients.
    SameOrigin,
    // Every hop to the first request's host name (any port) or a subdomain of
    // it, never past a redirect from https to http.
    HostAndSubdomains,
};

// The HostAndSubdomains rule for one hop from `fromURL` to `toURL` of a call
// whose credentials were set for `credentialURL`. A subdomain is a longer name
// ending in "." and the host's name; an IP address has none.
bool credentialsFollowRedirect(std::string_view credentialURL, std::string_view fromURL, std::string_view toURL);

struct HTTPTimeouts {
    std::chrono::milliseconds total{15'000}; // per call, redirects included
    std::chrono::milliseconds tlsHandshake{8'000};
    std::chrono::milliseconds responseHeaders{15'000};
    std::chrono::milliseconds idleConnection{60'000};
    std::chrono::milliseconds expectContinue{1'000};
};

// "content-TYPE" gives "Content-Type": the first letter and every letter after a
// hyphen in upper case, the others in lower case. A name that is not an HTTP
// token comes back unchanged.
std::string canonicalHeaderName(std::string_view name);

// Header fields in the order they arrived, names in canonical form. The
// fields' text is held in one block, so a response's fields cost one
// allocation between them rather than one or two each; every view handed out
// (get, values, fields) lasts until the headers next change.
class HTTPHeaders {
    struct Span {
        std::size_t nameAt = 0;
        std::size_t nameSize = 0;
        std::size_t valueAt = 0;
        std::size_t valueSize = 0;
    };

public:
    using Field = std::pair<std::string_view, std::string_view>; // name, value

    // The fields in order, read in place.
    class Fields {
    public:
        class Iterator {
        public:
            using iterator_category = std::input_iterator_tag;
            using value_type = Field;
            using difference_type = std::ptrdiff_t;
            using pointer = void;
            using reference = Field;

            Iterator() = default;
            Iterator(const HTTPHeaders* headers, std::size_t at) : headers_(headers), at_(at) {}
            Field operator*() const { return headers_->field(at_); }
            Iterator& operator++()
            {
                ++at_;
                return *this;
            }
            Iterator operator++(int)
            {
                Iterator before = *this;
                ++at_;
                return before;
            }
            friend bool operator==(const Iterator&, const Iterator&) = default;

        private:
            const HTTPHeaders* headers_ = nullptr;
            std::size_t at_ = 0;
        };

        explicit Fields(const HTTPHeaders& headers) : headers_(&headers) {}
        std::size_t size() const { return headers_->spans_.size(); }
        Field operator[](std::size_t at) const { return headers_->field(at); }
        Iterator begin() const { return Iterator(headers_, 0); }
        Iterator end() const { return Iterator(headers_, size()); }

    private:
        const HTTPHeaders* headers_;
    };

    // Both texts may lie in these headers' own fields.
    void add(std::string_view name, std::string_view value);
    // Replaces every field of that name.
    void set(std::string_view name, std::string_view value);
    void remove(std::string_view name);
    // Continues the value of the last field (an obsolete folded header line).
    void extendLast(std::string_view more);
    bool has(std::string_view name) const;
    // The first value, or "".
    std::string_view get(std::string_view name) const;
    std::vector<std::string_view> values(std::string_view name) const;
    Fields fields() const { return Fields(*this); }
    bool empty() const { return spans_.empty(); }
    // Keeps the room already taken, for headers filled again.
    void clear()
    {
        spans_.clear();
        text_.clear();
    }
    // Room for `fields` fields of `textBytes` bytes of names and values in all.
    void reserve(std::size_t fields, std::size_t textBytes = 0)
    {
        spans_.reserve(fields);
        text_.reserve(textBytes);
    }
    // The same fields in the same order.
    friend bool operator==(const HTTPHeaders& a, const HTTPHeaders& b);

private:
    Field field(std::size_t at) const
    {
        const Span& span = spans_[at];
        const std::string_view text(text_);
        return {text.substr(span.nameAt, span.nameSize), text.substr(span.valueAt, span.valueSize)};
    }

    // Removed and extended fields leave their old text behind until clear().
    std::string text_;
    std::vector<Span> spans_;
};

// Whether a following client may go on to `next`; an error refuses the
// redirect and ends the call with it.
using RedirectCheck = std::function<Status(const std::string& next)>;

// Takes the body of the response that ends the call, piece by piece; false
// stops the transfer (the response then says sinkFailed).
using ResponseSink = std::function<bool(std::string_view piece)>;

struct HTTPRequest {
    std::string method = "GET"; // "GET", "HEAD" or "POST"
    std::string url;
    HTTPHeaders headers; // no User-Agent or Accept unless given here
    std::string body;    // sent with POST only
    // Every request of the call, redirects included, must be https.
    bool httpsOnly = false;
    // Consulted before each redirect a following client would take.
    RedirectCheck allowRedirect;
    // When set, the body goes here instead of into HTTPResponse::body, still
    // within the limit the caller chose.
    ResponseSink sink;
    // A stop request ends the call at once with the error "cancelled".
    std::stop_token stop;
};

struct HTTPResponse {
    long status = 0;
    HTTPHeaders headers;
    std::string body;        // decoded bytes, at most the limit the caller chose
    bool bodyCut = false;    // more bytes came than the limit; they were never read
    bool sinkFailed = false; // the request's sink refused a piece; reading stopped there
    std::string bodyError;   // the body broke off after complete headers; status and headers stand
    std::string url;         // the URL that gave this response
    int requests = 0;        // requests made for the call
};

// Called once the headers of the response that ends the call are in; says how
// many decoded body bytes to read (0: none, the transfer stops there). It runs
// inside a libcurl callback: what it throws ends the call with an error.
using BodyLimit = std::function<std::size_t(const HTTPResponse&)>;

// Fails for a text that cannot be a request target: not a URL, not http or
// https, or without a host. Nothing is sent for such a URL.
Status checkRequestTarget(std::string_view url);

class HTTPClient {
public:
    // n is the connection count: at most n transfers to one host at a time, and
    // at most 4 x n idle handles kept (each keeps up to 2 connections).
    HTTPClient(int connections, bool followRedirects);
    ~HTTPClient();
    HTTPClient(HTTPClient&&) noexcept;
    HTTPClient& operator=(HTTPClient&&) noexcept;

    int connections() const { return connections_; }
    bool followsRedirects() const { return follow_; }
    const HTTPTimeouts& timeouts() const { return timeouts_; }

    // Set before the client is handed to other threads; calls only read them.
    void setTimeout(std::chrono::milliseconds total) { timeouts_.total = total; }
    void setTLSHandshakeTimeout(std::chrono::milliseconds limit) { timeouts_.tlsHandshake = limit; }
    void setResponseHeaderTimeout(std::chrono::milliseconds limit) { timeouts_.responseHeaders = limit; }
    void setTimeouts(const HTTPTimeouts& timeouts) { timeouts_ = timeouts; }
    // A following client with a limit follows at most `redirects` redirects in a
    // row; the next one ends the call with "stopped after N redirects".
    void setRedirectLimit(int redirects) { redirectLimit_ = std::max(0, redirects); }
    void setCredentialScope(CredentialScope scope) { credentialScope_ = scope; }
    int redirectLimit() const { return redirectLimit_; } // -1: none
    CredentialScope credentialScope() const { return credentialScope_; }

    // One call: the request, its redirects when the client follows them, all
    // within one total deadline. A failure before complete headers is an error;
    // after complete headers the response stands and `bodyError` tells why the
    // body is short. Safe from any thread.
    Result<HTTPResponse> send(const HTTPRequest& request, const BodyLimit& bodyLimit) const;
    Result<HTTPResponse> send(const HTTPRequest& request, std::size_t bodyLimit) const;

private:
    struct Stock;
    int connections_ = 1;
    bool follow_ = false;
    int redirectLimit_ = -1;
    CredentialScope credentialScope_ = CredentialScope::SameOrigin;
    HTTPTimeouts timeouts_;
    std::unique_ptr<Stock> stock_;
};

// A new client with the transport above and a total time limit of 15 s.
HTTPClient buildHTTPClient(int connections, bool follow);
HTTPClient buildClient(int connections);
HTTPClient buildFollowClient(int connections);

// Every client the crawler makes, with its connection count, redirect rule and
// limits.
enum class ClientUse {
    PageFetch,        // n = workers, TimeoutSec
    ExternalCheck,    // n = half the workers (at least 2), 6 s
    RobotsAtStart,    // n = 2, follows, 15 s
    Sitemaps,         // n = 3, follows, 15 s
    RobotsAtEnd,      // n = 5, follows, 15 s
    SiteLookups,      // n = 3, 8 s; also the uniqueness check
    AutomaticRefetch, // n = 2, 45 s, TLS handshake 12 s, response headers 30 s
    ManualRefetch,    // n = 8, 15 s
    PageSpeedLookups, // n = 3, 10 s
};

// `workers` and `pageTimeout` are read only by the uses that depend on them.
HTTPClient clientFor(ClientUse use, std::int64_t workers = 20,
                     std::chrono::seconds pageTimeout = std::chrono::seconds(15));

} // namespace orv
