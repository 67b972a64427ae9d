/*
 * Turns a task, the recent chat and the access file into one JSON POST, and the reply into an
 * answer or an error. The target address is checked first, then the access file is loaded and a
 * copy of the task decorated from it, then the body is encoded and sent. The reply must pass its
 * status, its decoding and its own "ok" flag, in that order, before a caller sees it. Profile and
 * selected-file fields are copied by name, so a field added to either record stays local until it
 * is listed here. Nothing is kept between calls, and merging an answer into a task is a separate
 * call.
 */
#include "assistant/chat.h"

#include "core/json.h"
#include "core/text.h"
#include "core/version.h"
#include "net/http_client.h"
#include "net/outside_services.h"

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace orv::assistant {

namespace {

// Goes out as the value of "secret"; it is fixed text and takes nothing from the profile.
constexpr std::string_view kSecretNote = "stored locally, not sent to AI";
constexpr std::string_view kPlanRequest = "Подготовь безопасный план исправления для FixTask.";
constexpr std::string_view kRejected = "ostrik service rejected request";

// A connection to the service may take this long of the whole limit.
constexpr std::chrono::milliseconds kConnectLimit{8'000};

// A record in its own JSON form, as a free value inside the evidence object.
template <class T> json::Value asValue(const T& record)
{
    // Encoding the record and reading it back reuses its own encoder, so no second list of its
    // fields has to be kept in step here.
    const std::string text = json::toCompact(record);
    json::Value value;
    json::Reader reader(text, json::Mode::Strict);
    (void)reader.readValue(value);
    return value;
}

// What the service learns of the active profile: where the site lives and what
// its tree holds, never how to log in.
json::Value accessSummary(const OstrikAccessProfile& profile)
{
    // An empty tree goes out as null rather than as an empty array. A longer one is cut from the
    // end: of 700 entries the first 600 are sent, and nothing in the summary tells of the cut.
    json::Value tree = nullptr;
    if (!profile.Tree.empty()) {
        tree = json::Value::array();
        const std::size_t count = std::min(profile.Tree.size(), kServiceMaxTreeEntries);
        for (std::size_t i = 0; i < count; ++i) {
            tree.push_back(asValue(profile.Tree[i]));
        }
    }
    json::Value summary = json::Value::object();
    summary["configured"] = true;
    summary["profile_id"] = profile.ID;
    summary["name"] = profile.Name;
    summary["kind"] = profile.Kind;
    summary["site_url"] = profile.SiteURL;
    summary["host"] = profile.Host;
    summary["root_path"] = profile.RootPath;
    summary["status"] = profile.Status;
    summary["last_scan_at"] = profile.LastScanAt;
    summary["tree"] = std::move(tree);
    summary["secret"] = std::string(kSecretNote);
    return summary;
}

// The selected file as the service sees it: its content only when it is text
// with something in it, and never whether it was valid UTF-8.
json::Value selectedFileSummary(const OstrikFilePreview& file)
{
    json::Value summary = json::Value::object();
    summary["profile_id"] = file.ProfileID;
    summary["path"] = file.Path;
    summary["type"] = file.Type;
    summary["size"] = file.Size;
    summary["read_at"] = file.ReadAt;
    summary["binary"] = file.Binary;
    summary["truncated"] = file.Truncated;
    summary["summary"] = file.Summary;
    // Trimming serves only the test; the content itself is sent untouched. A binary or blank file
    // still sends its path, size and flags, but neither content nor counts.
    if (!file.Binary && !trimSpace(file.Content).empty()) {
        summary["content"] = file.Content;
        summary["line_count"] = file.LineCount;
        summary["char_count"] = file.CharCount;
    }
    return summary;
}

// A copy of the task with the decorations in its own evidence object.
OstrikTask decoratedTask(const OstrikTask& task, bool includeSelectedFile, const AccessFileLoad& loadAccess)
{
    OstrikTask copy = task;
    Result<OstrikAccessState> access = loadAccess();
    if (!access) {
        return copy;
    }
    // The iterator points into the loaded state, which therefore has to outlive its use below.
    const auto active = std::find_if(access->Profiles.begin(), access->Profiles.end(),
                                     [&](const OstrikAccessProfile& p) { return p.ID == access->ActiveID; });
    // The test for an empty active ID matters because a profile whose own ID is empty would
    // otherwise match it and be sent as the active one.
    if (!access->ActiveID.empty() && active != access->Profiles.end()) {
        copy.Evidence["local_access"] = accessSummary(*active);
    }
    // This does not depend on the profile above: the file is added even when no active profile was
    // found.
    if (includeSelectedFile) {
        if (auto file = normalizeOstrikFilePreview(access->SelectedFile)) {
            copy.Evidence["selected_file"] = selectedFileSummary(*file);
        }
    }
    return copy;
}

std::string requestBody(std::string_view text, const std::vector<OstrikMessage>& messages, const OstrikTask& task)
{
    // Comparing before subtracting keeps the unsigned result from wrapping when the chat is short.
    // With 25 messages 5 are skipped and the newest 20 go out in their old order; with 3 none are
    // skipped.
    const std::size_t skipped = messages.size() > kServiceMaxMessages ? messages.size() - kServiceMaxMessages : 0;
    const std::vector<OstrikMessage> recent(messages.begin() + static_cast<std::ptrdiff_t>(skipped), messages.end());
    const json::EncodedObject body{
        {"app_version", json::encoded(appVersion)},
        {"message", json::encoded(trimSpace(text))},
        {"messages", json::encoded(recent)}, // null when there are none
        {"task", json::encoded(task)},
    };
    return json::toCompact(body);
}

} // namespace

ServiceSettings serviceSettingsFromEnvironment()
{
    ServiceSettings settings;
    // getenv gives null for an unset variable, which must not reach a string view. A value of
    // blanks alone trims to empty and so counts as unset.
    if (const char* origin = std::getenv("ORVANTA_ASSISTANT_URL"); origin != nullptr) {
        settings.origin = std::string(trimSpace(origin));
    }
    return settings;
}

Result<OstrikServiceResponse> requestOstrikServiceWithOptions(const ServiceSettings& settings, std::string_view text,
                                                              const std::vector<OstrikMessage>& messages,
                                                              bool includeSelectedFile, const OstrikTask& task,
                                                              const AccessFileLoad& loadAccess)
{
    if (trimSpace(settings.origin).empty()) {
        return makeError("ostrik service address is not set (ORVANTA_ASSISTANT_URL)");
    }
    HTTPRequest request;
    request.method = "POST";
    request.url = joinOrigin(settings.origin, kServicePath);
    // The joined URL is checked, not the bare origin, and before the access file is loaded, so an
    // unusable address costs no file read.
    if (Status usable = checkOutboundUrl(request.url, false); !usable) {
        return usable.error();
    }
    request.headers.set("Content-Type", "application/json");
    request.body = requestBody(text, messages, decoratedTask(task, includeSelectedFile, loadAccess));

    // No redirects: the task, the tree and the file never reach another origin.
    HTTPClient client = buildClient(1);
    // Starting from the client's own limits keeps those not set below. The wait for headers gets
    // the whole timeout, so a service that is slow to begin its answer is not cut off earlier than
    // the exchange itself.
    HTTPTimeouts limits = client.timeouts();
    limits.total = settings.timeout;
    limits.responseHeaders = settings.timeout;
    // The smaller value wins: a 45 s timeout leaves 8 s for the handshake, a 3 s timeout leaves 3
    // s.
    limits.tlsHandshake = std::min(kConnectLimit, settings.timeout);
    client.setTimeouts(limits);
    Result<HTTPResponse> reply = client.send(request, settings.maxReplyBytes);
    if (!reply) {
        return reply.error();
    }
    // A redirect also ends here, since it is not followed. The body of a refused status is not
    // decoded, so the error carries only the number.
    if (reply->status < 200 || reply->status > 299) {
        return makeError(printfText("ostrik service HTTP %d", static_cast<int>(reply->status)));
    }
    // An answer cut at the limit fails here like any other broken JSON.
    OstrikServiceResponse answer;
    if (Status decoded = json::decodeStrict(reply->body, answer); !decoded) {
        return decoded.error();
    }
    if (!answer.OK) {
        return makeError(answer.Error.empty() ? std::string(kRejected) : answer.Error);
    }
    return answer;
}

Result<OstrikServiceResponse> requestOstrikService(const ServiceSettings& settings, const OstrikTask& task,
                                                   const AccessFileLoad& loadAccess)
{
    // The empty message list is encoded as null. Passing false leaves out only the selected file;
    // the profile summary is still added.
    return requestOstrikServiceWithOptions(settings, kPlanRequest, {}, false, task, loadAccess);
}

// An empty field means the answer said nothing on it, so the old value stays: a model noted from
// an earlier answer survives a later one that names none.
void applyOstrikServiceResponse(OstrikTask& task, const OstrikServiceResponse& answer)
{
    if (!answer.Plan.empty()) {
        task.Plan = answer.Plan;
    }
    if (!answer.Verification.empty()) {
        task.Verification = answer.Verification;
    }
    if (!answer.Mode.empty()) {
        task.Evidence["ostrik_mode"] = answer.Mode;
    }
    if (!answer.Provider.empty()) {
        task.Evidence["ostrik_provider"] = answer.Provider;
    }
    if (!answer.Model.empty()) {
        task.Evidence["ostrik_model"] = answer.Model;
    }
}

} // namespace orv::assistant
