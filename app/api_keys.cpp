#include "app/api_keys.h"

#include "app/api_reply.h"
#include "core/key_store.h"
#include "net/outside_services.h"

#include <cstdlib>
#include <string_view>

namespace orv {

namespace {

struct keySetRequest {
    std::string Name;
    std::string Value;
};

const json::Fields<keySetRequest>& jsonFields(json::Tag<keySetRequest>)
{
    using json::field;
    static const json::Fields<keySetRequest> fields{
        field<&keySetRequest::Name>("name"),
        field<&keySetRequest::Value>("value"),
    };
    return fields;
}

constexpr std::string_view kScreenshotKey = "screenshot";

} // namespace

std::string screenshotServiceOrigin()
{
    Result<std::string> origin =
        originFromSetting("ORVANTA_SCREENSHOT_URL", std::getenv("ORVANTA_SCREENSHOT_URL"), "", false);
    // The page puts the user's key into the image address, so it never goes out
    // in the clear, not even to a loopback address.
    if (!origin || !origin->starts_with("https://")) {
        return {};
    }
    return *origin;
}

void handleKeysGet(const KeyStore& keys, const HttpRequest& request, HttpReply& reply)
{
    const std::string name = queryValue(request.query, "name");
    // Checked before the store is made: an unknown name touches no file.
    if (!isStoredKeyName(name)) {
        replyText(reply, 400, kUnknownKeyError);
        return;
    }
    Result<std::string> value = keys.get(name);
    if (!value) {
        replyText(reply, 500, value.error().message);
        return;
    }
    json::Object answer{{"name", name}, {"ok", true}, {"value", std::move(*value)}};
    if (name == kScreenshotKey) {
        answer.emplace("service", screenshotServiceOrigin());
    }
    replyJSON(reply, answer);
}

void handleKeysSet(const KeyStore& keys, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<keySetRequest>(request.body);
    if (!isStoredKeyName(body.Name)) {
        replyText(reply, 400, kUnknownKeyError);
        return;
    }
    if (Status stored = keys.set(body.Name, body.Value); !stored) {
        replyText(reply, 500, stored.error().message);
        return;
    }
    replyJSON(reply, json::Object{{"ok", true}});
}

} // namespace orv
