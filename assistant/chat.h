#pragma once

// The one request the assistant makes to the remote assistant service: the
// user's text, the recent chat and a copy of the task whose evidence is
// decorated with a summary of the active access profile (never its login,
// port, admin address or secrets) and, on request, the selected file. The
// answer gives replies, plans and proposed whole-file changes; the callers
// fall back to the local texts of assistant/tasks.h when it fails.
//
// Settings (environment, read once at start by serviceSettingsFromEnvironment):
//   ORVANTA_ASSISTANT_URL  origin of the assistant service; the chat goes to
//                          <origin>/api/ostrik/chat. Empty (the default): every
//                          request fails as for an unreachable service. Plain
//                          http only for loopback hosts.

#include "assistant/store.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::assistant {

inline constexpr std::size_t kServiceMaxMessages = 20;
inline constexpr std::size_t kServiceMaxTreeEntries = 600;
inline constexpr std::size_t kServiceMaxReplyBytes = 2 * 1024 * 1024;
inline constexpr std::string_view kServicePath = "/api/ostrik/chat";

struct ServiceSettings {
    std::string origin;
    std::chrono::milliseconds timeout{45'000}; // the whole exchange
    std::size_t maxReplyBytes = kServiceMaxReplyBytes;
};

ServiceSettings serviceSettingsFromEnvironment();

// Reads the access file for the decorations: called once, on the caller's
// thread, after the origin is found usable and before anything is sent. The
// caller says under which hold of the assistant's store mutex; the request
// itself takes no lock. A failed read leaves the decorations out.
using AccessFileLoad = std::function<Result<OstrikAccessState>()>;

// Posts the request and reads the answer: the last 20 messages (null when there
// are none), the task copy decorated from the access file `loadAccess` reads
// (the caller's and the stored task never change), the selected file when
// `includeSelectedFile`. Fails on no usable origin, a transport failure or
// time-out, a status outside 200-299 (redirects are not followed), an answer
// that does not decode, and an answer with "ok" false (its own error text, or
// a fixed one). Blocks for up to the settings' limit.
Result<OstrikServiceResponse> requestOstrikServiceWithOptions(const ServiceSettings& settings, std::string_view text,
                                                              const std::vector<OstrikMessage>& messages,
                                                              bool includeSelectedFile, const OstrikTask& task,
                                                              const AccessFileLoad& loadAccess);

// The request made when a task is created: a fixed text, no chat, no file.
Result<OstrikServiceResponse> requestOstrikService(const ServiceSettings& settings, const OstrikTask& task,
                                                   const AccessFileLoad& loadAccess);

// Takes what a successful answer says about the task: a non-empty plan and
// checks replace the task's, and a non-empty mode, provider and model go into
// its evidence as "ostrik_mode", "ostrik_provider" and "ostrik_model". Nothing
// else changes, not even the update time.
void applyOstrikServiceResponse(OstrikTask& task, const OstrikServiceResponse& answer);

} // namespace orv::assistant
