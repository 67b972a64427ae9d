#include "app/api_reply.h"
#include "app/api_routes.h"
#include "store/audit_store.h"
#include "tables/table_pages.h"

#include <string>
#include <vector>

namespace orv {
namespace {

const PageResult& rowAt(const PageRows& rows, std::size_t i)
{
    return *rows[i];
}

PageResult rowAt(const CountedRows& rows, std::size_t i)
{
    return rows.at(i);
}

// A page list of the store as the page reads it: an array ([] when empty),
// streamed from the shared rows with the counts taken with them.
template <class Rows> void replyRows(HttpReply& reply, Rows rows)
{
    replyStreamedJSON(reply, [rows = std::move(rows)](json::Writer& w) {
        w.beginArray();
        for (std::size_t i = 0; i < rows.size() && !w.failed(); ++i) {
            json::writeValue(w, rowAt(rows, i));
        }
        w.endArray();
    });
}

} // namespace

void handleStop(AppState& state, const HttpRequest& /*request*/, HttpReply& reply)
{
    // Of two stops at the same moment only one fires the signal; a later one
    // only logs and broadcasts. A crawl that has sent its "done" is over.
    (void)state.stopRunningJob(kStopLogMessage, json::Object{{"msg", kStopStatusMessage}, {"crawling", true}});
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
    if (tab == "external") {
        // External rows keep the counts they were stored with.
        replyRows(reply, state.read([](const AuditData& d) { return d.external; }));
        return;
    }
    const InlinkRegistry& registry = state.inlinks();
    replyRows(reply, state.read([&tab, &registry](const AuditData& d) {
        if (tab == "errors") {
            return countedRows(d.errors, registry);
        }
        if (tab == "descDupes") {
            return countedRows(d.descDupes, registry);
        }
        if (tab == "titleDupes") {
            return countedRows(d.titleDupes, registry);
        }
        return countedRows(d.internal, registry);
    }));
}

void handleInlinks(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    replyStreamedJSON(reply, [sources = state.inlinks().Get(queryValue(request.query, "url"))](json::Writer& w) {
        writeArray(w, sources);
    });
}

} // namespace orv
