#include "app/ui.h"

#include "app/api_reply.h"
#include "web/assets.h"

#include <string>

namespace orv {
namespace {

// The assets never change while the program runs, so the web view may keep
// them for the life of this version; the pages carry no such header, so a new
// version shows its new page at once.
constexpr std::string_view kImmutable = "public, max-age=31536000, immutable";

void servePage(HttpReply& reply, std::string_view document)
{
    reply.status = 200;
    reply.setHeader("Content-Type", "text/html; charset=utf-8");
    reply.body.assign(document);
}

void serveAsset(const HttpRequest& request, HttpReply& reply, std::string_view fileName, std::string_view mediaType,
                std::string_view bytes)
{
    if (lastPathElement(request.path) != fileName) {
        replyText(reply, 404, "404 page not found");
        return;
    }
    reply.status = 200;
    reply.setHeader("Content-Type", std::string(mediaType));
    reply.setHeader("Cache-Control", std::string(kImmutable));
    reply.body.assign(bytes);
}

} // namespace

std::string_view lastPathElement(std::string_view path)
{
    if (path.empty()) {
        return ".";
    }
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path.empty()) {
        return "/";
    }
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

void handleIndex(const HttpRequest& /*request*/, HttpReply& reply)
{
    servePage(reply, web::pageDocument());
}

void handleReport(const HttpRequest& /*request*/, HttpReply& reply)
{
    servePage(reply, web::reportDocument());
}

void handleFontAsset(const HttpRequest& request, HttpReply& reply)
{
    serveAsset(request, reply, kFontFileName, "font/ttf", web::fontFile());
}

void handleIconAsset(const HttpRequest& request, HttpReply& reply)
{
    serveAsset(request, reply, kIconFileName, "image/svg+xml", web::iconFile());
}

} // namespace orv
