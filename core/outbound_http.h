#pragma once

// The small HTTP client of the core's own calls to the maker's server: the
// release check, the update download and usage events. The crawler has its
// own client; this one stays deliberately narrow.
//
// Every request: http and https only (redirects: https only, at most 5), proxy
// environment variables ignored, no netrc, no cookie store, no headers of the
// program's own beyond a Content-Type for a body, one time-out for the whole
// exchange, the reply body capped. Plain http is accepted only for loopback
// hosts (127.0.0.0/8, ::1, localhost), and never when `httpsOnly` is set.
//
// Extra CA: `caFile` (the ORVANTA_CA_FILE setting) names a PEM bundle that is
// trusted in addition to the system's. CURLOPT_CAINFO would replace the system
// bundle, so it is never set: the extra bundle goes in as CURLOPT_CAINFO_BLOB,
// which stands in for the bundle file only, while the system certificates stay
// reachable through libcurl's CA folder (/etc/ssl/certs on Debian). A libcurl
// built without a CA folder gets the system bundle and the extra one joined in
// one blob instead. With `caFile` empty the system's defaults apply unchanged.
//
// Threads: any; each call uses a handle of its own.

#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orv {

struct OutboundRequest {
    std::string method = "GET"; // "GET" or "POST"
    std::string url;
    std::string body;        // sent with POST
    std::string contentType; // Content-Type of the body, when not empty
    std::chrono::milliseconds timeout{10'000};
    std::size_t maxBody = 1 << 20; // reply bytes kept; more marks the reply cut
    bool httpsOnly = false;
    std::string caFile;
    // When set, a 200 reply's body goes here, chunk by chunk, instead of into
    // OutboundReply::body (still capped by maxBody). Returning false aborts the
    // transfer; the sink keeps its own reason.
    std::function<bool(std::string_view)> sink;
    // A stop request aborts the transfer.
    std::stop_token stop;
};

struct OutboundReply {
    long status = 0;
    std::string body;
    std::uint64_t received = 0; // body bytes taken in, sink included
    bool cut = false;           // the body went past maxBody; reading stopped there
    bool sinkFailed = false;    // the sink refused a chunk; reading stopped there
};

// Whether the address may be requested at all: a parsable http(s) URL, plain
// http only for loopback hosts and not at all with `httpsOnly`. The error is
// the reason, ready to show.
Status checkOutboundUrl(std::string_view url, bool httpsOnly);

// Sends the request (checking the address first). A transport failure (no
// connection, time-out, TLS) is the error, with libcurl's reason as text. A cut
// body or a refused chunk is not an error: the reply says so.
Result<OutboundReply> sendOutbound(const OutboundRequest& request);

// A setting's origin ("https://host[:port]", trailing slashes dropped) joined
// with an absolute path.
std::string joinOrigin(std::string_view origin, std::string_view path);

} // namespace orv
