#pragma once
// The handlers of the page, the report page, the font and the icon. None looks
// at the method, the query or the headers; each writes its whole reply at once.
#include "platform/http_message.h"

#include <string_view>

namespace orv {

inline constexpr std::string_view kFontFileName = "SpaceGrotesk-VariableFont_wght.ttf";
inline constexpr std::string_view kIconFileName = "wrenlet.svg";

// "/" and every path no other pattern takes: the page, status 200.
void handleIndex(const HttpRequest& request, HttpReply& reply);
// "/report" exactly: the report page, status 200.
void handleReport(const HttpRequest& request, HttpReply& reply);
// Below "/assets/fonts/": the font when the last path element is its file name,
// else the text error 404 "404 page not found".
void handleFontAsset(const HttpRequest& request, HttpReply& reply);
// Below "/assets/icons/": the icon by the same rule.
void handleIconAsset(const HttpRequest& request, HttpReply& reply);

// The last element of a path, trailing slashes ignored: "." for an empty path,
// "/" for one made of slashes only.
std::string_view lastPathElement(std::string_view path);

} // namespace orv
