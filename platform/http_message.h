#pragma once
// One request of the page and its reply, as the window host and the loopback
// test harness hand them to the program's request handler.
//
// A reply carries its body whole, or a producer that writes it in pieces after
// the handler has returned: the transport sends the status and the headers,
// then runs the producer on the request's thread and passes each piece on as it
// comes, so a large reply never sits whole in memory. A reply with neither a
// status nor a body (nor a producer) reaches the page as 501.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

// Where a produced body goes. write() blocks while the reader is behind and
// returns false once the reader has gone away or the transport is shutting
// down; the producer then stops, frees what it holds and returns.
class BodySink {
public:
    virtual ~BodySink() = default;
    virtual bool write(std::string_view bytes) = 0;
};

// Runs on the request's thread after the head has gone out. It owns (or shares)
// everything it reads and holds no lock while it writes: the reader sets its
// pace. Exceptions are the transport's to catch; the body then ends short.
using BodyProducer = std::function<void(BodySink& sink)>;

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct HttpRequest {
    std::string method; // upper case, as the page sent it
    std::string path;   // decoded path, always beginning with "/"
    std::string query;  // raw query text after "?", without it
    HeaderList headers; // names as sent; look-ups ignore ASCII case
    std::string body;
};

struct HttpReply {
    int status = 0; // 0: the handler set none
    HeaderList headers;
    std::string body;
    // When set, the body is this producer's output and `body` is not sent; the
    // length is not known ahead, so no Content-Length goes out.
    BodyProducer producer;

    // Replaces any header of the same name (ASCII case ignored).
    void setHeader(std::string name, std::string value);
    // The value of the first header of this name, or nullptr.
    const std::string* header(std::string_view name) const;
};

// The first value of a request header (ASCII case ignored), or nullptr.
const std::string* findHeader(const HeaderList& headers, std::string_view name);

// The status the page receives for a reply the handler finished.
inline int deliveredStatus(const HttpReply& reply)
{
    if (reply.status == 0 && reply.body.empty() && !reply.producer)
        return 501;
    return reply.status == 0 ? 200 : reply.status;
}

// Runs the producer into `sink`, catching what it throws; false when the body
// ended short (the sink refused a piece, or the producer failed).
bool produceBody(const BodyProducer& producer, BodySink& sink) noexcept;

// Turns a produced reply into a whole one: the producer's output becomes the
// body. For transports that cannot stream and for tests.
void collectBody(HttpReply& reply);

using RequestHandler = std::function<void(const HttpRequest&, HttpReply&)>;

} // namespace orv
