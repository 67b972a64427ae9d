/*
 * Runs an HTTP or HTTPS server on its own thread and answers from a table of routes. For each
 * request a handler records it, checks the login, picks a reply by value under the mutex, and then
 * does the waits and the writing with that copy. Held and delayed replies sleep on one condition
 * variable, which is woken by each new request and by the stop. The constructor returns only once
 * the listening loop runs; the destructor raises the stop flag, wakes the sleepers, stops the
 * server and joins its thread, in that order.
 */
#include "tests/support/site_server.h"

#include <httplib.h>
#include <zlib.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace orv::test {

namespace {

bool sameNameIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes are compared first because this form of std::equal reads as many characters of b
    // as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values, hence the casts for bytes above
               // 127.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

struct Route {
    std::vector<SiteReply> replies;
    std::size_t served = 0;
};

} // namespace

std::string SeenRequest::header(std::string_view name) const
{
    for (const auto& [key, value] : headers) {
        if (sameNameIgnoringCase(key, name)) {
            return value;
        }
    }
    return {};
}

// Tells a header that is absent from one sent with an empty value; header() gives "" for both.
bool SeenRequest::hasHeader(std::string_view name) const
{
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& field) { return sameNameIgnoringCase(field.first, name); });
}

std::string gzipBytes(std::string_view data)
{
    z_stream stream{};
    // 15 is the largest window, and adding 16 makes zlib write a gzip header and trailer instead
    // of its own format.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        throw std::runtime_error("deflateInit2 failed");
    }
    std::string out;
    // The buffer must take all the output, since deflate is called just once. deflateBound gives
    // the worst case for this stream, so it has to follow deflateInit2.
    out.resize(deflateBound(&stream, static_cast<uLong>(data.size())) + 32);
    // zlib declares the input pointer without const, but deflate only reads through it.
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    // Released before the result is checked, so the throw below does not leak the stream's memory.
    deflateEnd(&stream);
    if (rc != Z_STREAM_END) {
        throw std::runtime_error("deflate did not finish");
    }
    return out;
}

struct SiteServer::Impl {
    explicit Impl(const SiteTLS* tls)
        : owned(tls == nullptr ? std::make_unique<httplib::Server>()
                               : std::make_unique<httplib::SSLServer>(tls->certFile.c_str(), tls->keyFile.c_str())),
          server(*owned), https(tls != nullptr)
    {
    }

    // Holds either kind of server. The reference below is bound from it in the constructor, so
    // this member has to stay declared first.
    std::unique_ptr<httplib::Server> owned;
    httplib::Server& server;
    bool https = false;
    std::string host;
    int port = 0;
    std::jthread thread;

    mutable std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::map<std::string, Route, std::less<>> routes;
    std::vector<SeenRequest> seen;
    std::string requiredAuthorization; // empty: no login asked for
    int holdsTimedOut = 0;

    // False when the server stopped during the wait.
    bool waitFor(std::chrono::milliseconds length)
    {
        std::unique_lock lock(mutex);
        // wait_for returns the value of the predicate: true means stopping, false means that the
        // full time went by.
        return !wake.wait_for(lock, length, [this] { return stopping; });
    }

    // False when the server stopped during the wait. Every request recorded
    // wakes the held replies to look again.
    bool holdUntilRequested(const std::string& target, std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex);
        // Looks through everything recorded so far, so a target that was requested before the hold
        // began ends it at once.
        const auto arrived = [&] {
            return std::any_of(seen.begin(), seen.end(), [&](const SeenRequest& r) { return r.target == target; });
        };
        if (!wake.wait_for(lock, bound, [&] { return stopping || arrived(); })) {
            // Reached when the bound ran out. The reply is still sent afterwards, so a test has to
            // look at the count to notice it.
            ++holdsTimedOut;
        }
        return !stopping;
    }

    SiteReply pick(const httplib::Request& request)
    {
        SeenRequest record;
        record.method = request.method;
        record.target = request.target;
        record.body = request.body;
        record.remotePort = request.remote_port;
        for (const auto& [name, value] : request.headers) {
            record.headers.emplace_back(name, value);
        }
        std::lock_guard lock(mutex);
        // Recorded before the login check and the route lookup, so requests answered with 401 or
        // 404 are counted by hits() as well.
        seen.push_back(std::move(record));
        wake.notify_all();
        // The header is read from the request, because the record has just been moved away.
        if (!requiredAuthorization.empty() && request.get_header_value("Authorization") != requiredAuthorization) {
            // A challenge leaves the route's count alone: the first request with the right login
            // still gets the first reply.
            SiteReply challenge;
            challenge.status = 401;
            challenge.headers = {{"WWW-Authenticate", "Basic realm=\"site\""}};
            challenge.body = "login required";
            challenge.contentType = "text/plain";
            return challenge;
        }
        // For HEAD on "/x" the key "HEAD /x" is tried first and then "/x". Methods that fall back
        // to the plain key share one count of replies served.
        auto found = routes.find(request.method + " " + request.target);
        if (found == routes.end()) {
            found = routes.find(request.target);
        }
        if (found == routes.end() || found->second.replies.empty()) {
            SiteReply missing;
            missing.status = 404;
            missing.body = "not found";
            missing.contentType = "text/plain";
            return missing;
        }
        Route& route = found->second;
        // With replies 503 and 200, hits one, two and three take indexes 0, 1 and 1.
        const std::size_t index = std::min(route.served, route.replies.size() - 1);
        ++route.served;
        return route.replies[index];
    }

    void serve(const httplib::Request& request, httplib::Response& response)
    {
        SiteReply reply = pick(request);
        // The hold comes before the header delay, so when both are set the delay starts only after
        // the awaited request has arrived.
        if (!reply.holdUntilRequested.empty() && !holdUntilRequested(reply.holdUntilRequested, reply.holdBound)) {
            return;
        }
        if (reply.headerDelay.count() > 0 && !waitFor(reply.headerDelay)) {
            return;
        }
        response.status = reply.status;
        for (const auto& [name, value] : reply.headers) {
            response.set_header(name, value);
        }
        if (reply.gzip) {
            // Compressed before the length is taken, so that the length counts the bytes really
            // sent. Even an empty body becomes a few gzip bytes and so does not take the empty
            // branch below.
            reply.body = gzipBytes(reply.body);
            response.set_header("Content-Encoding", "gzip");
        }
        // A streamed size takes the place of the body text.
        const std::size_t length = reply.streamBytes > 0 ? reply.streamBytes : reply.body.size();
        if (length == 0) {
            // Without a content provider, nothing else sets the type for an empty body.
            if (!reply.contentType.empty()) {
                response.set_header("Content-Type", reply.contentType);
            }
            return;
        }
        // A provider with a known length is sent as written: the server library
        // compresses only bodies it holds whole or chunked streams.
        auto body = std::make_shared<std::string>(std::move(reply.body));
        // For a length of 1 this is 0, so the stall comes before the only byte.
        const std::size_t half = length / 2;
        const auto stall = reply.bodyStall;
        const bool stream = reply.streamBytes > 0;
        // The provider is called after serve() has returned, so it owns the body through a shared
        // pointer. The stalled flag lives in the lambda and keeps the pause to one for each reply.
        response.set_content_provider(length, reply.contentType,
                                      [this, body, half, stall, stream, stalled = false](
                                          std::size_t offset, std::size_t size, httplib::DataSink& sink) mutable {
                                          if (stall.count() > 0 && !stalled && offset >= half) {
                                              stalled = true;
                                              if (!waitFor(stall)) {
                                                  // False makes the library give the reply up, so the
                                                  // client sees a body cut short.
                                                  return false;
                                              }
                                          }
                                          std::size_t piece = std::min<std::size_t>(size, 16 * 1024);
                                          // Cuts the piece so that it ends exactly at the half.
                                          // With 40000 bytes and a stall, the pieces are 16384 and
                                          // 3616, then the pause, then 16384 and 3616 again,
                                          // provided the library asks for all that is left each
                                          // time.
                                          if (stall.count() > 0 && !stalled && offset < half) {
                                              piece = std::min(piece, half - offset);
                                          }
                                          if (stream) {
                                              // The filler is as long as the largest piece, so the
                                              // write cannot read past its end. Change both sizes
                                              // together.
                                              static const std::string filler(16 * 1024, 'a');
                                              return sink.write(filler.data(), piece);
                                          }
                                          return sink.write(body->data() + offset, piece);
                                      });
    }
};

SiteServer::SiteServer(std::string host, int port) : SiteServer(std::move(host), port, nullptr) {}

SiteServer::SiteServer(std::string host, int port, const SiteTLS& tls) : SiteServer(std::move(host), port, &tls) {}

// Both public constructors end here; a null pointer selects plain http.
SiteServer::SiteServer(std::string host, int port, const SiteTLS* tls) : impl_(std::make_unique<Impl>(tls))
{
    if (!impl_->server.is_valid()) {
        throw std::runtime_error("cannot load the site's certificate");
    }
    impl_->host = std::move(host);
    // Limits how long an idle kept-alive connection can occupy a worker, in seconds.
    impl_->server.set_keep_alive_timeout(2);
    impl_->server.set_write_timeout(5);
    auto handler = [impl = impl_.get()](const httplib::Request& request, httplib::Response& response) {
        impl->serve(request, response);
    };
    impl_->server.Get(".*", handler);
    impl_->server.Post(".*", handler);
    if (port == 0) {
        impl_->port = impl_->server.bind_to_any_port(impl_->host);
    }
    else {
        // bind_to_port only reports success, so a failure becomes -1 and both ways of binding
        // share the check below.
        impl_->port = impl_->server.bind_to_port(impl_->host, port) ? port : -1;
    }
    if (impl_->port <= 0) {
        throw std::runtime_error("cannot bind " + impl_->host);
    }
    impl_->thread = std::jthread([impl = impl_.get()] { impl->server.listen_after_bind(); });
    // A stop before the loop runs would be lost and the join would never return.
    while (!impl_->server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

SiteServer::~SiteServer()
{
    {
        std::lock_guard lock(impl_->mutex);
        impl_->stopping = true;
    }
    impl_->wake.notify_all();
    impl_->server.stop();
    if (impl_->thread.joinable()) {
        // The join has to happen here. The mutex and the condition variable are declared after the
        // thread, so Impl would destroy them first while handlers might still use them.
        impl_->thread.join();
    }
}

void SiteServer::route(std::string key, SiteReply reply)
{
    route(std::move(key), std::vector<SiteReply>{std::move(reply)});
}

void SiteServer::route(std::string key, std::vector<SiteReply> replies)
{
    std::lock_guard lock(impl_->mutex);
    // A fresh Route also sets the served count back to zero.
    impl_->routes[std::move(key)] = Route{std::move(replies), 0};
}

void SiteServer::requireBasicAuth(const std::string& user, const std::string& password)
{
    std::lock_guard lock(impl_->mutex);
    // Keeps the complete header value, so pick() needs only a string comparison and no decoding.
    impl_->requiredAuthorization = httplib::make_basic_authentication_header(user, password).second;
}

std::string SiteServer::origin() const
{
    return (impl_->https ? "https://" : "http://") + impl_->host + ":" + std::to_string(impl_->port);
}

int SiteServer::port() const
{
    return impl_->port;
}

int SiteServer::hits(std::string_view target) const
{
    std::lock_guard lock(impl_->mutex);
    return static_cast<int>(std::count_if(impl_->seen.begin(), impl_->seen.end(),
                                          [target](const SeenRequest& r) { return r.target == target; }));
}

int SiteServer::holdsTimedOut() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->holdsTimedOut;
}

std::vector<SeenRequest> SiteServer::requests() const
{
    std::lock_guard lock(impl_->mutex);
    return impl_->seen;
}

} // namespace orv::test
