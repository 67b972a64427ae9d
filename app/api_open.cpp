#include "app/api_reply.h"
#include "app/api_routes.h"
#include "app/launchers.h"
#include "core/audits_dir.h"

#include <string>

namespace orv {

void handleOpenURL(std::chrono::milliseconds pause, AppState& /*state*/, const HttpRequest& request, HttpReply& reply)
{
    const std::string url = queryValue(request.query, "url");
    if (!url.empty()) {
        openBrowser(url, pause); // ignores what is not an http(s) address
    }
    replyJSON(reply, json::Object{{"ok", true}});
}

void handleOpenURL(AppState& state, const HttpRequest& request, HttpReply& reply)
{
    handleOpenURL(std::chrono::milliseconds(300), state, request, reply);
}

void handleOpenFolder(AppState& /*state*/, const HttpRequest& /*request*/, HttpReply& reply)
{
    // The desktop's handler for the folder's file:// URI is its file manager; a
    // launcher that cannot start is ignored, as the route's answer never changes.
    openFilePath(auditsDir().string());
    replyJSON(reply, json::Object{{"ok", true}});
}

} // namespace orv
