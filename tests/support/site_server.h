#pragma once

// A web site on a loopback address for integration tests, fed a table of paths.
//
//     SiteServer site;                          // 127.0.0.1, a free port
//     site.route("/", {.body = "<title>Home</title>"});
//     site.route("/old", {.status = 301, .headers = {{"Location", "/"}}});
//     site.route("/flaky", {{.status = 503}, {.status = 200}}); // 1st hit, then the rest
//     site.route("HEAD /x", {.status = 405});   // a reply for one method only
//     fetch(site.url("/old"));
//     EXPECT_EQ(site.hits("/old"), 1);
//
// A path is matched with its query ("/a?b=1"); a "METHOD /path" route wins over
// a plain "/path" route; an unknown path gets 404. GET, HEAD and POST are served. Replies are written exactly
// as given (the server never compresses on its own). Bind a second server to
// 127.0.0.2 for an "external" host. Waits inside a reply end at once when the
// server stops, so a test never waits for a slow reply to finish.

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::test {

struct SiteReply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::string contentType = "text/html; charset=utf-8"; // "" sends no Content-Type
    bool gzip = false;                                    // body sent gzip-compressed with Content-Encoding: gzip
    std::size_t streamBytes = 0;                          // when > 0: a body of that many "a" bytes, made as it is sent
    std::chrono::milliseconds headerDelay{};              // wait before the headers
    std::chrono::milliseconds bodyStall{};                // wait after the first half of the body
    // When set: the reply waits until a request for this target (path and
    // query) has arrived, so a test orders two fetches by what happened, not
    // by time. The bound only keeps a broken test from hanging; a hold that
    // ends by it is counted (SiteServer::holdsTimedOut).
    std::string holdUntilRequested;
    std::chrono::milliseconds holdBound{std::chrono::seconds(60)};
};

struct SeenRequest {
    std::string method;
    std::string target; // path and query
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // as sent, for POST
    int remotePort = 0;

    // The first value of a header, letter case of the name ignored; "" when absent.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
};

// gzip bytes of the data, for bodies sent with their own Content-Encoding.
std::string gzipBytes(std::string_view data);

// A certificate and its key as PEM files, for a site served over https.
struct SiteTLS {
    std::string certFile;
    std::string keyFile;
};

class SiteServer {
public:
    // port 0 picks a free port.
    explicit SiteServer(std::string host = "127.0.0.1", int port = 0);
    // The same site over https with this certificate (the TLS fixture's, for
    // 127.0.0.1); clients trust it through ORVANTA_CA_FILE.
    SiteServer(std::string host, int port, const SiteTLS& tls);
    ~SiteServer();
    SiteServer(const SiteServer&) = delete;
    SiteServer& operator=(const SiteServer&) = delete;

    // Replaces the route. With several replies, hit n gets reply n and the last
    // one repeats.
    void route(std::string key, SiteReply reply);
    void route(std::string key, std::vector<SiteReply> replies);

    // From now on every request without this user name and password (HTTP Basic)
    // gets 401 with a WWW-Authenticate challenge; it is still recorded.
    void requireBasicAuth(const std::string& user, const std::string& password);

    std::string origin() const; // "http://127.0.0.1:PORT", "https://..." over TLS
    std::string url(std::string_view target) const { return origin() + std::string(target); }
    int port() const;

    // Requests seen for a target (any method), and all requests in order.
    int hits(std::string_view target) const;
    // Replies held until another request whose wait ended by its bound instead.
    int holdsTimedOut() const;
    std::vector<SeenRequest> requests() const;

private:
    SiteServer(std::string host, int port, const SiteTLS* tls);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace orv::test
