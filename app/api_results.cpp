#include "app/api_reply.h"
#include "app/api_routes.h"
#include "core/state.h"

#include <string>
#include <vector>

namespace orv {
namespace {

// A page list of the store as the page reads it: an array ([] when empty),
// streamed from the shared rows, each with its current inlink count unless the
// rows keep their stored ones (external URLs).
void replyRows(HttpReply& reply, PageRows rows, const InlinkRegistry* fresh)
{
    replyStreamedJSON(reply, [rows = std::move(rows), fresh](json::Writer& w) {
        w.beginArray();
        for (const PageRow& shared : rows) {
            if (w.failed()) {
                break;
            }
            if (fresh == nullptr) {
                json::writeValue(w, *shared);
                continue;
            }
            PageResult row = *shared;
            row.Inlinks = static_cast<std::int64_t>(fresh->Count(row.URL));
            json::writeValue(w, row);
        }
        w.endArray();
    });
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
    replyStreamedJSON(reply, [lines = state.recentLogs()](json::Writer& w) {
        w.beginObject();
        w.key("logs");
        writeArray(w, lines);
        w.endObject();
    });
}

void handleData(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    const std::string tab = queryValue(request.query, "tab");
    PageRows rows = state.read([&tab](const AuditData& d) {
        if (tab == "errors") {
            return d.errors;
        }
        if (tab == "external") {
            return d.external;
        }
        if (tab == "descDupes") {
            return d.descDupes;
        }
        if (tab == "titleDupes") {
            return d.titleDupes;
        }
        return d.internal;
    });
    // The registry lives as long as the store, which outlives every request.
    replyRows(reply, std::move(rows), tab == "external" ? nullptr : &state.inlinks());
}

void handleInlinks(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    replyStreamedJSON(reply, [sources = state.inlinks().Get(queryValue(request.query, "url"))](json::Writer& w) {
        writeArray(w, sources);
    });
}

} // namespace orv
