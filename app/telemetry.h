#pragma once

// Usage events: the page names an event, the core cleans the name and posts one
// small JSON record to the maker's server on a task of its own. Nothing waits
// for the post and nothing reads its result.
//
// Settings (environment, read by telemetrySettingsFromEnvironment):
//   ORVANTA_USAGE_URL  origin of the maker's server; events go to
//                      <origin>/api/telemetry/event. Empty (the default): no
//                      event is sent at all.

#include "core/background_tasks.h"
#include "core/json_fields.h"
#include "platform/http_message.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orv {

// The body of the `telemetry/event` route.
struct telemetryEventRequest {
    std::string Event;
    std::optional<bool> Success; // absent is not false
    std::int64_t Count = 0;
};
const json::Fields<telemetryEventRequest>& jsonFields(json::Tag<telemetryEventRequest>);

// What the maker's server receives.
struct telemetryEventPayload {
    std::string Event;
    std::string AppVersion;
    std::optional<bool> Success; // left out when absent
    std::int64_t Count = 0;      // left out when 0
};
const json::Fields<telemetryEventPayload>& jsonFields(json::Tag<telemetryEventPayload>);

struct TelemetrySettings {
    std::string origin;
    std::chrono::milliseconds timeout{10'000};
};

TelemetrySettings telemetrySettingsFromEnvironment();

// Trimmed, lower-cased, cut to 64 bytes, reduced to [a-z0-9._-] and stripped of
// leading and trailing "_", "." and "-". Empty when nothing survives.
std::string sanitizeTelemetryEventName(std::string_view name);

// Starts postTelemetryEvent on `tasks` and returns at once. Sends nothing (and
// returns false) when the cleaned name is empty, no origin is set, or `tasks`
// is shutting down. A negative count counts as 0.
bool sendTelemetryEvent(BackgroundTasks& tasks, const TelemetrySettings& settings, std::string_view name,
                        std::optional<bool> success, std::int64_t count);

// The body of one task: posts the payload and ignores whatever comes back. A
// stop request cuts the post short.
void postTelemetryEvent(const TelemetrySettings& settings, const std::string& name, std::optional<bool> success,
                        std::int64_t count, std::stop_token stop);

// Route `telemetry/event` (the dispatcher admits POST only): {"ok":true} at once.
void handleTelemetryEvent(BackgroundTasks& tasks, const TelemetrySettings& settings, const HttpRequest& request,
                          HttpReply& reply);

} // namespace orv
