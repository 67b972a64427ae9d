/*
 * Turns a usage event named by the page into one JSON post to the configured server.
 * handleTelemetryEvent decodes the request and passes it to sendTelemetryEvent, which cleans the
 * name, drops what cannot be sent and starts a background task; postTelemetryEvent then builds the
 * payload and sends it. Separate field tables describe the incoming body and the outgoing record,
 * so the application version is added here and not taken from the page.
 */
#include "app/telemetry.h"

#include "app/api_reply.h"
#include "core/text.h"
#include "core/version.h"
#include "net/http_client.h"
#include "net/outside_services.h"

#include <cstdlib>
#include <utility>

namespace orv {

const json::Fields<telemetryEventRequest>& jsonFields(json::Tag<telemetryEventRequest>)
{
    using json::field;
    static const json::Fields<telemetryEventRequest> fields{
        field<&telemetryEventRequest::Event>("event"),
        field<&telemetryEventRequest::Success>("success"),
        field<&telemetryEventRequest::Count>("count"),
    };
    return fields;
}

const json::Fields<telemetryEventPayload>& jsonFields(json::Tag<telemetryEventPayload>)
{
    using json::field;
    using json::Presence;
    static const json::Fields<telemetryEventPayload> fields{
        field<&telemetryEventPayload::Event>("event"),
        field<&telemetryEventPayload::AppVersion>("app_version"),
        field<&telemetryEventPayload::Success, Presence::OmitEmpty>("success"),
        field<&telemetryEventPayload::Count, Presence::OmitEmpty>("count"),
    };
    return fields;
}

namespace {

constexpr std::size_t kMaxEventNameBytes = 64;
constexpr std::size_t kMaxUsageReplyBytes = 64 * 1024;

bool allowedNameChar(char c)
{
    // Bytes of a multi-byte UTF-8 character all lie outside these ranges, so such a character
    // disappears whole, even when the length cut has halved it.
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
}

bool edgeChar(char c)
{
    return c == '_' || c == '.' || c == '-';
}

} // namespace

TelemetrySettings telemetrySettingsFromEnvironment()
{
    TelemetrySettings settings;
    // An unset variable leaves the default empty origin, which makes sendTelemetryEvent refuse
    // every event.
    if (const char* origin = std::getenv("ORVANTA_USAGE_URL"); origin != nullptr) {
        settings.origin = std::string(trimSpace(origin));
    }
    return settings;
}

std::string sanitizeTelemetryEventName(std::string_view name)
{
    std::string lowered = toLowerText(trimSpace(name));
    // The cut comes before the filter, so characters that are dropped later still use up the 64
    // bytes.
    if (lowered.size() > kMaxEventNameBytes) {
        lowered.resize(kMaxEventNameBytes); // may split a character; its bytes go below
    }
    std::string kept;
    for (char c : lowered) {
        if (allowedNameChar(c)) {
            kept += c;
        }
    }
    // Edges are trimmed after filtering, because removing a character can bring a separator to the
    // edge. "!_My Event_" becomes "!_my event_", then "_myevent_", and ends as "myevent".
    std::size_t first = 0;
    while (first < kept.size() && edgeChar(kept[first])) {
        ++first;
    }
    std::size_t last = kept.size();
    while (last > first && edgeChar(kept[last - 1])) {
        --last;
    }
    return kept.substr(first, last - first);
}

void postTelemetryEvent(const TelemetrySettings& settings, const std::string& name, std::optional<bool> success,
                        std::int64_t count, std::stop_token stop)
{
    telemetryEventPayload payload;
    payload.Event = name;
    payload.AppVersion = std::string(appVersion);
    payload.Success = success;
    payload.Count = count;

    HTTPRequest request;
    request.method = "POST";
    request.url = joinOrigin(settings.origin, "/api/telemetry/event");
    // An address that fails the check ends the task quietly, before a client is built.
    if (!checkOutboundUrl(request.url, false)) {
        return;
    }
    request.body = json::toCompact(payload);
    request.headers.set("Content-Type", "application/json");
    request.allowRedirect = [](const std::string& next) { return checkOutboundUrl(next, true); };
    request.stop = std::move(stop);
    HTTPClient client = buildFollowClient(1);
    client.setTimeout(settings.timeout);
    // The reply is read and dropped: an event's fate changes nothing here.
    (void)client.send(request, kMaxUsageReplyBytes);
}

bool sendTelemetryEvent(BackgroundTasks& tasks, const TelemetrySettings& settings, std::string_view name,
                        std::optional<bool> success, std::int64_t count)
{
    std::string clean = sanitizeTelemetryEventName(name);
    if (clean.empty() || trimSpace(settings.origin).empty()) {
        return false;
    }
    // A negative count becomes 0, the value the payload leaves out, so the posted record then has
    // no count key.
    if (count < 0) {
        count = 0;
    }
    // The task owns copies of everything it needs: the settings may change or go
    // away while it runs.
    return tasks.start([settings, clean = std::move(clean), success, count](std::stop_token stop) {
        postTelemetryEvent(settings, clean, success, count, std::move(stop));
    });
}

void handleTelemetryEvent(BackgroundTasks& tasks, const TelemetrySettings& settings, const HttpRequest& request,
                          HttpReply& reply)
{
    const auto body = json::decodeBody<telemetryEventRequest>(request.body);
    (void)sendTelemetryEvent(tasks, settings, body.Event, body.Success, body.Count);
    json::Object answer;
    // The answer is the same whether a task was started or the event was dropped.
    answer["ok"] = true;
    replyJSON(reply, answer);
}

} // namespace orv
