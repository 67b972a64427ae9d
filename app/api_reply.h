#pragma once
// The reply forms every /api/ route answers in, and the request's query values.
//
// A route writes exactly one reply. The access-control headers the dispatcher
// set first stay on every form.
#include "core/json.h"
#include "core/query_string.h"
#include "platform/http_message.h"

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace orv {

// JSON reply: status 200, "application/json", the compact form and a line feed.
template <class T> void replyJSON(HttpReply& reply, const T& value)
{
    reply.status = 200;
    reply.setHeader("Content-Type", "application/json");
    reply.producer = nullptr;
    reply.body = json::toReply(value);
}

// The piece a streamed reply is handed to the transport in.
inline constexpr std::size_t kReplyChunkBytes = 256 * 1024;

// JSON reply whose body is written while it is sent: `write` writes one value,
// which goes out in pieces of kReplyChunkBytes, then the line feed. `write` runs
// after the route has returned, on the request's thread, for as long as the
// reader takes: it owns (or shares) everything it reads, taken from the store
// by the route, never a lock of the store, and a long write stops once
// w.failed() says the reader has gone. The reply looks exactly like replyJSON's.
void replyStreamedJSON(HttpReply& reply, std::function<void(json::Writer& w)> write);

// The same for a record or a list written whole; the value moves into the reply.
template <class T> void replyStreamedValue(HttpReply& reply, T value)
{
    replyStreamedJSON(reply, [value = std::move(value)](json::Writer& w) { json::writeValue(w, value); });
}

// A list written as an array in any case ([] when empty, never null), stopping
// early once the reader has gone.
template <class List> void writeArray(json::Writer& w, const List& list)
{
    w.beginArray();
    for (const auto& item : list) {
        if (w.failed()) {
            break;
        }
        json::writeValue(w, item);
    }
    w.endArray();
}

// The reply of a route that wrote a file: {"filename","ok":true,"path"}, with
// the file's last path element and its full path.
void replyFile(HttpReply& reply, const std::string& path);
// The same for a tabled export, with "rows": the number of rows written.
void replyFile(HttpReply& reply, const std::string& path, std::size_t rows);

// Text error: the status, a plain-text type with nosniff, no Content-Length,
// the message and a line feed.
void replyText(HttpReply& reply, int status, std::string_view message);

// 405 with {"ok":false,"message":"method not allowed"} as a text error.
void replyMethodNotAllowed(HttpReply& reply);

// Download: the media type, an attachment file name (cleaned by the caller) and
// the exact length.
void replyDownload(HttpReply& reply, std::string_view mediaType, std::string_view fileName, std::string body);

// Download of a file on disk, sent from the file in pieces rather than read
// whole: the same headers, Content-Length from the file opened now. The file
// is opened here (a missing or unreadable file is the error, and nothing is
// written to the reply); the reply then reads from that descriptor, so the
// file may be renamed or removed meanwhile.
[[nodiscard]] Status replyFileDownload(HttpReply& reply, std::string_view mediaType, std::string_view fileName,
                                       const std::filesystem::path& path);

} // namespace orv
