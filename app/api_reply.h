#pragma once
// The reply forms every /api/ route answers in, and the request's query values.
//
// A route writes exactly one reply. The access-control headers the dispatcher
// set first stay on every form.
#include "core/json.h"
#include "platform/http_message.h"

#include <string>
#include <string_view>

namespace orv {

// JSON reply: status 200, "application/json", the compact form and a line feed.
template <class T> void replyJSON(HttpReply& reply, const T& value)
{
    reply.status = 200;
    reply.setHeader("Content-Type", "application/json");
    reply.body = json::toReply(value);
}

// Text error: the status, a plain-text type with nosniff, no Content-Length,
// the message and a line feed.
void replyText(HttpReply& reply, int status, std::string_view message);

// 405 with {"ok":false,"message":"method not allowed"} as a text error.
void replyMethodNotAllowed(HttpReply& reply);

// Download: the media type, an attachment file name (cleaned by the caller) and
// the exact length.
void replyDownload(HttpReply& reply, std::string_view mediaType, std::string_view fileName, std::string body);

// The first value of a query key in form encoding; an absent key (or one whose
// value holds a broken escape) reads as empty text.
std::string queryValue(std::string_view query, std::string_view key);

} // namespace orv
