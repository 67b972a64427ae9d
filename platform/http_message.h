#pragma once
// One request of the page and its reply, as the window host and the loopback
// test harness hand them to the program's request handler.
//
// The reply is complete when the handler returns: the window host cannot
// stream. A reply with neither a status nor a body reaches the page as 501.
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv {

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
    if (reply.status == 0 && reply.body.empty())
        return 501;
    return reply.status == 0 ? 200 : reply.status;
}

using RequestHandler = std::function<void(const HttpRequest&, HttpReply&)>;

} // namespace orv
