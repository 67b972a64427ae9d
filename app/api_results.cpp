#include "core/api_reply.h"
#include "core/api_routes.h"
#include "core/state.h"

#include <string>
#include <vector>

namespace orv {
namespace {

// The page reads these replies as arrays, so an empty list is [] rather than the
// codec's null for a bare empty vector.
template <class T> void replyList(HttpReply& reply, const std::vector<T>& list)
{
    std::string body;
    {
        json::Writer writer(body);
        writer.beginArray();
        for (const auto& item : list) {
            json::writeValue(writer, item);
        }
        writer.endArray();
    }
    body += '\n';
    reply.status = 200;
    reply.setHeader("Content-Type", "application/json");
    reply.body = std::move(body);
}

} // namespace

void handleStop(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    if (state.isCrawling() && state.stopToken().stop_possible()) {
        state.addLog(kStopLogMessage);
        state.broadcast("status", json::Object{{"msg", kStopStatusMessage}, {"crawling", true}});
        // The store closes the signal in one atomic step, so of two stops at the
        // same moment only one fires it; a later one only logs and broadcasts.
        (void)state.requestStop();
    }
    replyJSON(reply, json::Object{{"ok", true}});
}

void handleProgress(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    replyJSON(reply, state.progressSnapshot());
}

void handleLogs(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    json::Value lines = json::Value::array();
    for (auto& line : state.recentLogs()) {
        lines.push_back(std::move(line));
    }
    replyJSON(reply, json::Object{{"logs", std::move(lines)}});
}

void handleData(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    FullSnapshot snap = state.fullSnapshot();
    const std::string tab = queryValue(request.query, "tab");
    if (tab == "errors") {
        replyList(reply, snap.errors);
    }
    else if (tab == "external") {
        replyList(reply, snap.external);
    }
    else if (tab == "descDupes") {
        replyList(reply, snap.descDupes);
    }
    else if (tab == "titleDupes") {
        replyList(reply, snap.titleDupes);
    }
    else {
        replyList(reply, snap.internal);
    }
}

void handleInlinks(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    replyList(reply, state.inlinks().Get(queryValue(request.query, "url")));
}

} // namespace orv
