// The fix assistant's routes under "/api/ostrik/": the frame (exact names,
// POST for all but "state", plain-text errors) and the routes that work on the
// task file. Every load, change and save of the assistant's two files happens
// while the route holds the program's ostrikStoreMutex; the message route also
// holds it across its call to the assistant service, so that no other route
// changes the task file between the load and the save.
#include "app/api.h"

#include "app/api_reply.h"
#include "app/package_state.h"
#include "assistant/ostrik_chat.h"
#include "assistant/ostrik_diff.h"
#include "assistant/ostrik_store.h"
#include "assistant/ostrik_tasks.h"
#include "core/json.h"
#include "core/state.h"
#include "core/text.h"
#include "core/time_format.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <chrono>
#include <mutex>
#include <string>
#include <utility>

namespace orv {

namespace {

// Request bodies; every key optional, a key of the wrong type left at zero.
struct ostrikCreateRequest {
    OstrikTask Task;
};
struct ostrikUpdateRequest {
    std::string ID;
    std::string Status;
};
struct ostrikMessageRequest {
    std::string TaskID;
    std::string Role;
    std::string Text;
    bool IncludeSelectedFile = false;
};

const json::Fields<ostrikCreateRequest>& jsonFields(json::Tag<ostrikCreateRequest>)
{
    static const json::Fields<ostrikCreateRequest> fields{
        json::field<&ostrikCreateRequest::Task>("task"),
    };
    return fields;
}

const json::Fields<ostrikUpdateRequest>& jsonFields(json::Tag<ostrikUpdateRequest>)
{
    static const json::Fields<ostrikUpdateRequest> fields{
        json::field<&ostrikUpdateRequest::ID>("id"),
        json::field<&ostrikUpdateRequest::Status>("status"),
    };
    return fields;
}

const json::Fields<ostrikMessageRequest>& jsonFields(json::Tag<ostrikMessageRequest>)
{
    static const json::Fields<ostrikMessageRequest> fields{
        json::field<&ostrikMessageRequest::TaskID>("task_id"),
        json::field<&ostrikMessageRequest::Role>("role"),
        json::field<&ostrikMessageRequest::Text>("text"),
        json::field<&ostrikMessageRequest::IncludeSelectedFile>("include_selected_file"),
    };
    return fields;
}

constexpr std::string_view kStatusChanged = "Статус задачи изменён: ";
constexpr std::string_view kTextRequired = "message text required";
constexpr std::string_view kDiffNotStored = "\n\nDiff не сохранён: ";
constexpr std::string_view kDiffStored =
    "\n\nStructured diff сохранён локально. Проверь, одобри и только потом применяй.";
constexpr int kSeedLimit = 8;

// The assistant's store mutex comes first: a thread that holds the store's lock
// never takes it (debug builds check).
std::unique_lock<std::mutex> lockOstrikStore(PackageState& program)
{
    assert(detail::storeLockDepth == 0 && "the assistant's store mutex is never taken under the store's lock");
    return std::unique_lock(program.ostrikStoreMutex);
}

std::string now()
{
    return rfc3339Local(std::chrono::system_clock::now());
}

OstrikMessage newMessage(std::string role, std::string taskID, std::string text)
{
    OstrikMessage message;
    message.ID = newOstrikID("om");
    message.CreatedAt = now();
    message.Role = std::move(role);
    message.TaskID = std::move(taskID);
    message.Text = std::move(text);
    return message;
}

void replyStoreError(HttpReply& reply, const Error& error)
{
    replyText(reply, 500, error.message);
}

// The common success object of both files as the route holds them, with the
// route's own keys.
void replyState(HttpReply& reply, const OstrikState& tasks, const OstrikAccessState& access,
                json::EncodedObject extra = {})
{
    json::EncodedObject object = ostrikAPIState(tasks.Tasks, tasks.Messages, access.Profiles, access.ActiveID,
                                                access.SelectedFile, access.ProposedDiff, access.LastApply);
    for (auto& [key, value] : extra) {
        object.insert_or_assign(key, std::move(value));
    }
    replyJSON(reply, object);
}

// Loads the task file, then the access file, in one hold of the mutex; the
// first failure answers 500 and gives false.
bool loadBoth(PackageState& program, HttpReply& reply, OstrikState& tasks, OstrikAccessState& access)
{
    auto lock = lockOstrikStore(program);
    Result<OstrikState> loadedTasks = loadOstrikState();
    if (!loadedTasks) {
        replyStoreError(reply, loadedTasks.error());
        return false;
    }
    Result<OstrikAccessState> loadedAccess = loadOstrikAccessState();
    if (!loadedAccess) {
        replyStoreError(reply, loadedAccess.error());
        return false;
    }
    tasks = std::move(*loadedTasks);
    access = std::move(*loadedAccess);
    return true;
}

// Changes the task file in one hold of the mutex: load, `change`, save. `change`
// runs with the mutex held. The first failure answers 500 and gives nothing.
template <class Change> std::optional<OstrikState> changeTasks(PackageState& program, HttpReply& reply, Change&& change)
{
    auto lock = lockOstrikStore(program);
    Result<OstrikState> state = loadOstrikState();
    if (!state) {
        replyStoreError(reply, state.error());
        return std::nullopt;
    }
    change(*state);
    if (Status saved = saveOstrikState(*state); !saved) {
        replyStoreError(reply, saved.error());
        return std::nullopt;
    }
    return std::move(*state);
}

// The reply after a change of the task file: the access file loaded in a hold
// of its own, then the common success object.
void replyAfterChange(PackageState& program, HttpReply& reply, const OstrikState& tasks, json::EncodedObject extra = {})
{
    Result<OstrikAccessState> access = [&] {
        auto lock = lockOstrikStore(program);
        return loadOstrikAccessState();
    }();
    if (!access) {
        replyStoreError(reply, access.error());
        return;
    }
    replyState(reply, tasks, *access, std::move(extra));
}

OstrikTask* findTask(OstrikState& state, std::string_view id)
{
    const auto found =
        std::find_if(state.Tasks.begin(), state.Tasks.end(), [&](const OstrikTask& task) { return task.ID == id; });
    return found == state.Tasks.end() ? nullptr : &*found;
}

bool hasNonBlank(std::string_view text)
{
    return !trimSpace(text).empty();
}

void routeState(PackageState& program, const HttpRequest& /*request*/, HttpReply& reply)
{
    OstrikState tasks;
    OstrikAccessState access;
    if (loadBoth(program, reply, tasks, access)) {
        replyState(reply, tasks, access);
    }
}

void routeSeed(PackageState& program, const HttpRequest& /*request*/, HttpReply& reply)
{
    // Read from the audit before the mutex is taken: the store's lock never
    // comes inside it.
    std::vector<OstrikTask> seeded = seedOstrikTasksFromAudit(program.appState, kSeedLimit);
    if (seeded.empty()) {
        OstrikState tasks;
        OstrikAccessState access;
        if (loadBoth(program, reply, tasks, access)) {
            replyState(reply, tasks, access, {{"created", json::encoded(0)}});
        }
        return;
    }
    std::optional<OstrikState> saved = changeTasks(program, reply, [&](OstrikState& state) {
        for (OstrikTask& task : seeded) {
            state.Messages.push_back(newMessage("agent", task.ID, ostrikIntroMessage(task)));
            state.Tasks.insert(state.Tasks.begin(), std::move(task));
        }
    });
    if (saved) {
        replyAfterChange(program, reply, *saved, {{"created", json::encoded(seeded.size())}});
    }
}

void routeClear(PackageState& program, const HttpRequest& /*request*/, HttpReply& reply)
{
    const OstrikState empty;
    {
        auto lock = lockOstrikStore(program);
        if (Status saved = saveOstrikState(empty); !saved) {
            replyStoreError(reply, saved.error());
            return;
        }
    }
    replyAfterChange(program, reply, empty);
}

void routeCreate(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    OstrikTask task = normalizeOstrikTask(json::decodeBody<ostrikCreateRequest>(request.body).Task, program.appState);
    std::string agentText = ostrikIntroMessage(task);
    // Asked without the mutex: other routes go on while the service thinks.
    if (Result<OstrikServiceResponse> answer = requestOstrikService(program.ostrikService, task); answer) {
        applyOstrikServiceResponse(task, *answer);
        if (hasNonBlank(answer->Reply)) {
            agentText = answer->Reply;
        }
    }
    std::optional<OstrikState> saved = changeTasks(program, reply, [&](OstrikState& state) {
        state.Tasks.insert(state.Tasks.begin(), task);
        state.Messages.push_back(newMessage("agent", task.ID, std::move(agentText)));
    });
    if (saved) {
        replyAfterChange(program, reply, *saved, {{"task", json::encoded(task)}});
    }
}

void routeUpdate(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<ostrikUpdateRequest>(request.body);
    std::optional<OstrikState> saved = changeTasks(program, reply, [&](OstrikState& state) {
        OstrikTask* task = findTask(state, body.ID);
        if (task == nullptr) {
            return; // the file is written back unchanged
        }
        if (const std::string_view status = trimSpace(body.Status); !status.empty()) {
            task->Status = std::string(status);
        }
        task->UpdatedAt = now();
        state.Messages.push_back(newMessage("agent", body.ID, std::string(kStatusChanged) + task->Status));
    });
    if (saved) {
        replyAfterChange(program, reply, *saved);
    }
}

// The agent's answer to a user's message, with the service asked and a proposed
// change stored when the user sent the file along. Runs with the mutex held.
std::string answerUserMessage(PackageState& program, OstrikState& state, const ostrikMessageRequest& body,
                              const std::string& text)
{
    OstrikTask* task = findTask(state, body.TaskID);
    std::string agentText = ostrikReply(text, task);
    if (task == nullptr) {
        return agentText;
    }
    Result<OstrikServiceResponse> answer =
        requestOstrikServiceWithOptions(program.ostrikService, text, state.Messages, body.IncludeSelectedFile, *task);
    if (!answer) {
        return agentText;
    }
    applyOstrikServiceResponse(*task, *answer);
    if (hasNonBlank(answer->Reply)) {
        agentText = answer->Reply;
    }
    if (body.IncludeSelectedFile && answer->ProposedDiff) {
        if (Status stored = storeOstrikProposedDiff(body.TaskID, *answer); !stored) {
            agentText += kDiffNotStored;
            agentText += stored.error().message;
            (void)setOstrikProposedDiffError(body.TaskID, stored.error().message);
        }
        else {
            agentText += kDiffStored;
        }
    }
    return agentText;
}

void routeMessage(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<ostrikMessageRequest>(request.body);
    const std::string text(trimSpace(body.Text));
    if (text.empty()) {
        replyText(reply, 400, kTextRequired);
        return;
    }
    const std::string role = body.Role.empty() ? std::string("user") : body.Role;
    std::optional<OstrikState> saved = changeTasks(program, reply, [&](OstrikState& state) {
        state.Messages.push_back(newMessage(role, body.TaskID, text));
        if (role != "user") {
            return;
        }
        std::string agentText = answerUserMessage(program, state, body, text);
        state.Messages.push_back(newMessage("agent", body.TaskID, std::move(agentText)));
    });
    if (saved) {
        replyAfterChange(program, reply, *saved);
    }
}

struct OstrikRoute {
    std::string_view name; // exactly as it follows "/api/ostrik/"
    bool postOnly;
    void (*handler)(PackageState&, const HttpRequest&, HttpReply&);
};

// The access, diff and apply routes are not served yet: their names answer as
// unknown ones do.
constexpr std::array<OstrikRoute, 6> kOstrikRoutes = {{
    {"state", false, routeState},
    {"seed", true, routeSeed},
    {"clear", true, routeClear},
    {"create", true, routeCreate},
    {"update", true, routeUpdate},
    {"message", true, routeMessage},
}};

} // namespace

void handleOstrikAPI(PackageState& program, const HttpRequest& request, HttpReply& reply, std::string_view route)
{
    const auto found =
        std::find_if(kOstrikRoutes.begin(), kOstrikRoutes.end(), [&](const OstrikRoute& r) { return r.name == route; });
    if (found == kOstrikRoutes.end()) {
        replyText(reply, 404, "404 page not found");
        return;
    }
    if (found->postOnly && request.method != "POST") {
        replyText(reply, 405, "method not allowed");
        return;
    }
    found->handler(program, request, reply);
}

} // namespace orv
