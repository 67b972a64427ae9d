// The fix assistant's routes under "/api/ostrik/": the frame (exact names,
// POST for all but "state", plain-text errors), the routes that work on the
// task file, and those of the access profiles, the file read and the proposed
// diff. Every load, change and save of the assistant's two files happens in a
// hold of the program's assistantFiles (its store mutex); the message route
// also holds it across its call to the assistant service, so that no other
// route changes the task file between the load and the save, and the apply
// holds it across its remote read, write and smoke check. The create route asks
// the service outside it, the access file read for the request in a hold of its
// own. The test, scan and read of a profile work remotely without it: they copy
// the profile, release the mutex, work, and record the outcome on the profile
// found again by id.
#include "app/api.h"

#include "app/api_reply.h"
#include "app/package_state.h"
#include "assistant/access.h"
#include "assistant/apply.h"
#include "assistant/chat.h"
#include "assistant/diff.h"
#include "assistant/paths.h"
#include "assistant/store.h"
#include "assistant/store_files.h"
#include "assistant/tasks.h"
#include "assistant/text.h"
#include "core/json.h"
#include "core/text.h"
#include "core/time_format.h"
#include "store/audit_store.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

namespace orv {

using namespace assistant;

namespace {

// Request bodies; every key optional, a key of the wrong type left at zero.
struct createRequest {
    OstrikTask Task;
};
struct updateRequest {
    std::string ID;
    std::string Status;
};
struct messageRequest {
    std::string TaskID;
    std::string Role;
    std::string Text;
    bool IncludeSelectedFile = false;
};

const json::Fields<createRequest>& jsonFields(json::Tag<createRequest>)
{
    static const json::Fields<createRequest> fields{
        json::field<&createRequest::Task>("task"),
    };
    return fields;
}

const json::Fields<updateRequest>& jsonFields(json::Tag<updateRequest>)
{
    static const json::Fields<updateRequest> fields{
        json::field<&updateRequest::ID>("id"),
        json::field<&updateRequest::Status>("status"),
    };
    return fields;
}

const json::Fields<messageRequest>& jsonFields(json::Tag<messageRequest>)
{
    static const json::Fields<messageRequest> fields{
        json::field<&messageRequest::TaskID>("task_id"),
        json::field<&messageRequest::Role>("role"),
        json::field<&messageRequest::Text>("text"),
        json::field<&messageRequest::IncludeSelectedFile>("include_selected_file"),
    };
    return fields;
}

constexpr std::string_view kStatusChanged = "Статус задачи изменён: ";
constexpr std::string_view kTextRequired = "message text required";
constexpr std::string_view kDiffNotStored = "\n\nDiff не сохранён: ";
constexpr std::string_view kDiffStored =
    "\n\nStructured diff сохранён локально. Проверь, одобри и только потом применяй.";
constexpr int kSeedLimit = 8;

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
void replyState(HttpReply& reply, const StoreFiles& files, const OstrikState& tasks, const OstrikAccessState& access,
                json::EncodedObject extra = {})
{
    json::EncodedObject object = ostrikAPIState(files, tasks.Tasks, tasks.Messages, access.Profiles, access.ActiveID,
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
    StoreFiles::Held files = program.assistantFiles.hold();
    Result<OstrikState> loadedTasks = files.loadOstrikState();
    if (!loadedTasks) {
        replyStoreError(reply, loadedTasks.error());
        return false;
    }
    Result<OstrikAccessState> loadedAccess = files.loadOstrikAccessState();
    if (!loadedAccess) {
        replyStoreError(reply, loadedAccess.error());
        return false;
    }
    tasks = std::move(*loadedTasks);
    access = std::move(*loadedAccess);
    return true;
}

// Changes the task file in one hold of the mutex: load, `change`, save. `change`
// (void(StoreFiles::Held&, OstrikState&)) runs in that hold. The first failure
// answers 500 and gives nothing.
template <class Change> std::optional<OstrikState> changeTasks(PackageState& program, HttpReply& reply, Change&& change)
{
    StoreFiles::Held files = program.assistantFiles.hold();
    Result<OstrikState> state = files.changeOstrikState([&](OstrikState& tasks) { change(files, tasks); });
    if (!state) {
        replyStoreError(reply, state.error());
        return std::nullopt;
    }
    return std::move(*state);
}

// The reply after a change of the task file: the access file loaded in a hold
// of its own, then the common success object.
void replyAfterChange(PackageState& program, HttpReply& reply, const OstrikState& tasks, json::EncodedObject extra = {})
{
    Result<OstrikAccessState> access = program.assistantFiles.hold().loadOstrikAccessState();
    if (!access) {
        replyStoreError(reply, access.error());
        return;
    }
    replyState(reply, program.assistantFiles, tasks, *access, std::move(extra));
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
        replyState(reply, program.assistantFiles, tasks, access);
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
            replyState(reply, program.assistantFiles, tasks, access, {{"created", json::encoded(0)}});
        }
        return;
    }
    std::optional<OstrikState> saved = changeTasks(program, reply, [&](StoreFiles::Held&, OstrikState& state) {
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
    if (Status saved = program.assistantFiles.hold().saveOstrikState(empty); !saved) {
        replyStoreError(reply, saved.error());
        return;
    }
    replyAfterChange(program, reply, empty);
}

void routeCreate(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    OstrikTask task = normalizeOstrikTask(json::decodeBody<createRequest>(request.body).Task, program.appState);
    std::string agentText = ostrikIntroMessage(task);
    // Asked without the mutex: other routes go on while the service thinks. The
    // access file is read for the request in a hold of its own.
    const auto loadAccess = [&program] { return program.assistantFiles.hold().loadOstrikAccessState(); };
    if (Result<OstrikServiceResponse> answer = requestOstrikService(program.assistantService, task, loadAccess);
        answer) {
        applyOstrikServiceResponse(task, *answer);
        if (hasNonBlank(answer->Reply)) {
            agentText = answer->Reply;
        }
    }
    std::optional<OstrikState> saved = changeTasks(program, reply, [&](StoreFiles::Held&, OstrikState& state) {
        state.Tasks.insert(state.Tasks.begin(), task);
        state.Messages.push_back(newMessage("agent", task.ID, std::move(agentText)));
    });
    if (saved) {
        replyAfterChange(program, reply, *saved, {{"task", json::encoded(task)}});
    }
}

void routeUpdate(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<updateRequest>(request.body);
    std::optional<OstrikState> saved = changeTasks(program, reply, [&](StoreFiles::Held&, OstrikState& state) {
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
// change stored when the user sent the file along. Runs in the route's hold of
// the files, `files`.
std::string answerUserMessage(PackageState& program, StoreFiles::Held& files, OstrikState& state,
                              const messageRequest& body, const std::string& text)
{
    OstrikTask* task = findTask(state, body.TaskID);
    std::string agentText = ostrikReply(text, task);
    if (task == nullptr) {
        return agentText;
    }
    Result<OstrikServiceResponse> answer =
        requestOstrikServiceWithOptions(program.assistantService, text, state.Messages, body.IncludeSelectedFile, *task,
                                        [&files] { return files.loadOstrikAccessState(); });
    if (!answer) {
        return agentText;
    }
    applyOstrikServiceResponse(*task, *answer);
    if (hasNonBlank(answer->Reply)) {
        agentText = answer->Reply;
    }
    if (body.IncludeSelectedFile && answer->ProposedDiff) {
        if (Status stored = storeOstrikProposedDiff(files, body.TaskID, *answer); !stored) {
            agentText += kDiffNotStored;
            agentText += stored.error().message;
            (void)setOstrikProposedDiffError(files, body.TaskID, stored.error().message);
        }
        else {
            agentText += kDiffStored;
        }
    }
    return agentText;
}

void routeMessage(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<messageRequest>(request.body);
    const std::string text(trimSpace(body.Text));
    if (text.empty()) {
        replyText(reply, 400, kTextRequired);
        return;
    }
    const std::string role = body.Role.empty() ? std::string("user") : body.Role;
    std::optional<OstrikState> saved = changeTasks(program, reply, [&](StoreFiles::Held& files, OstrikState& state) {
        state.Messages.push_back(newMessage(role, body.TaskID, text));
        if (role != "user") {
            return;
        }
        std::string agentText = answerUserMessage(program, files, state, body, text);
        state.Messages.push_back(newMessage("agent", body.TaskID, std::move(agentText)));
    });
    if (saved) {
        replyAfterChange(program, reply, *saved);
    }
}

// ---------------------------------------------------------------------------
// Access profiles, the file read and the proposed diff

// The body of every access, diff and apply route: each route reads its own keys.
struct accessRequest {
    std::string ID;
    OstrikAccessProfile Profile;
    bool Active = false;
    std::int64_t MaxDepth = 0;
    std::int64_t MaxItems = 0;
    std::string Path;
    std::string TaskID;
    bool Confirm = false;
};

const json::Fields<accessRequest>& jsonFields(json::Tag<accessRequest>)
{
    using R = accessRequest;
    static const json::Fields<R> fields{
        json::field<&R::ID>("id"),
        json::field<&R::Profile>("profile"),
        json::field<&R::Active>("active"),
        json::field<&R::MaxDepth>("max_depth"),
        json::field<&R::MaxItems>("max_items"),
        json::field<&R::Path>("path"),
        json::field<&R::TaskID>("task_id"),
        json::field<&R::Confirm>("confirm"),
    };
    return fields;
}

// What the page sends back for a stored secret it shows masked.
constexpr std::string_view kMaskedSecret = "********";
constexpr std::string_view kHostAndUserRequired = "access host/url and username required";
constexpr std::string_view kProfileNotFound = "access profile not found";
constexpr std::string_view kConfirmRequired = "apply confirmation required";
constexpr std::string_view kDiffCleared = "Черновик diff сброшен.";
constexpr std::string_view kDiffApproved = "Diff одобрен. Теперь можно применять после подтверждения.";
constexpr std::string_view kNoBlankPart = "—";
constexpr std::string_view kSecretForNewAddress = "введите пароль для нового адреса";
constexpr std::string_view kScanCut = " — скан остановлен по лимиту времени, показана только часть структуры";
constexpr std::string_view kLineEndingsToLF = " Внимание: переводы строк будут приведены к LF.";

bool isMaskedOrEmpty(std::string_view secret)
{
    return secret.empty() || secret == kMaskedSecret;
}

// The mask is never a password: a profile that holds it holds none.
void dropMasks(OstrikAccessProfile& profile)
{
    for (std::string* secret : {&profile.Secret, &profile.PrivateKey, &profile.Passphrase}) {
        if (*secret == kMaskedSecret) {
            secret->clear();
        }
    }
}

// The task file for the reply's lists; a failed load gives what it gave (no
// lists), never an error of the route.
OstrikState tasksForReply(StoreFiles::Held& files)
{
    Result<OstrikState> tasks = files.loadOstrikState();
    return tasks ? std::move(*tasks) : OstrikState{};
}

OstrikAccessProfile* findProfile(OstrikAccessState& access, std::string_view id)
{
    const auto found = std::find_if(access.Profiles.begin(), access.Profiles.end(),
                                    [&](const OstrikAccessProfile& profile) { return profile.ID == id; });
    return found == access.Profiles.end() ? nullptr : &*found;
}

// The route's limits for remote work, ended early when the window closes.
AccessSettings remoteSettings(PackageState& program)
{
    AccessSettings settings = program.assistantAccess;
    settings.remote.stop = program.closing.get_token();
    return settings;
}

// Copies the stored profile with exactly `id` under the mutex. False with the
// reply made when the access file cannot be loaded (500) or holds no such
// profile (404).
bool copyStoredProfile(PackageState& program, HttpReply& reply, std::string_view id, OstrikAccessProfile& profile)
{
    Result<OstrikAccessState> access = program.assistantFiles.hold().loadOstrikAccessState();
    if (!access) {
        replyStoreError(reply, access.error());
        return false;
    }
    const OstrikAccessProfile* stored = findProfile(*access, id);
    if (stored == nullptr) {
        replyText(reply, 404, kProfileNotFound);
        return false;
    }
    profile = *stored;
    return true;
}

// Records the outcome of remote work on the profile found again by `id` and
// answers with the state and `extra`. A profile gone meanwhile records nothing.
template <class Record>
void recordOnProfile(PackageState& program, HttpReply& reply, std::string_view id, Record&& record,
                     json::EncodedObject extra)
{
    StoreFiles::Held files = program.assistantFiles.hold();
    const OstrikState tasks = tasksForReply(files);
    Result<OstrikAccessState> access = files.loadOstrikAccessState();
    if (!access) {
        replyStoreError(reply, access.error());
        return;
    }
    if (OstrikAccessProfile* profile = findProfile(*access, id); profile != nullptr) {
        record(*access, *profile);
        if (Status saved = files.saveOstrikAccessState(*access); !saved) {
            replyStoreError(reply, saved.error());
            return;
        }
    }
    replyState(reply, program.assistantFiles, tasks, *access, std::move(extra));
}

void routeAccessSave(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    auto body = json::decodeBody<accessRequest>(request.body);
    OstrikAccessProfile incoming = normalizeOstrikAccessProfile(std::move(body.Profile));
    const bool located = incoming.Kind == "wordpress" ? !incoming.SiteURL.empty() : !incoming.Host.empty();
    if (incoming.Username.empty() || !located) {
        replyText(reply, 400, kHostAndUserRequired);
        return;
    }
    incoming.Unreadable = {};

    StoreFiles::Held files = program.assistantFiles.hold();
    const OstrikState tasks = tasksForReply(files);
    Result<OstrikAccessState> access = files.changeOstrikAccessState([&](OstrikAccessState& state) {
        if (OstrikAccessProfile* stored = findProfile(state, incoming.ID); stored != nullptr) {
            const auto keep = [](std::string& value, std::string& unreadable, const std::string& storedValue,
                                 const std::string& storedUnreadable) {
                if (isMaskedOrEmpty(value)) {
                    value = storedValue;
                    unreadable = storedUnreadable;
                }
            };
            keep(incoming.Secret, incoming.Unreadable.Secret, stored->Secret, stored->Unreadable.Secret);
            keep(incoming.PrivateKey, incoming.Unreadable.PrivateKey, stored->PrivateKey,
                 stored->Unreadable.PrivateKey);
            keep(incoming.Passphrase, incoming.Unreadable.Passphrase, stored->Passphrase,
                 stored->Unreadable.Passphrase);
            if (incoming.Tree.empty()) {
                incoming.Tree = stored->Tree;
                incoming.LastScanAt = stored->LastScanAt;
            }
            incoming.CreatedAt = stored->CreatedAt;
            incoming.UpdatedAt = now();
            *stored = incoming;
        }
        else {
            dropMasks(incoming);
            state.Profiles.insert(state.Profiles.begin(), incoming);
        }
        if (body.Active || state.ActiveID.empty()) {
            state.ActiveID = incoming.ID;
        }
        return ok();
    });
    if (!access) {
        replyStoreError(reply, access.error());
        return;
    }
    replyState(reply, program.assistantFiles, tasks, *access);
}

void routeAccessActive(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<accessRequest>(request.body);
    StoreFiles::Held files = program.assistantFiles.hold();
    const OstrikState tasks = tasksForReply(files);
    Result<OstrikAccessState> access = files.changeOstrikAccessState([&](OstrikAccessState& state) -> Status {
        if (!ostrikAccessExists(state.Profiles, body.ID)) {
            return makeError(std::string(kProfileNotFound));
        }
        state.ActiveID = body.ID;
        if (state.SelectedFile && state.SelectedFile->ProfileID != body.ID) {
            state.SelectedFile.reset();
        }
        if (state.ProposedDiff && state.ProposedDiff->ProfileID != body.ID) {
            state.ProposedDiff.reset();
        }
        if (state.LastApply && state.LastApply->ProfileID != body.ID) {
            state.LastApply.reset();
        }
        return ok();
    });
    if (!access) {
        replyText(reply, 400, access.error().message);
        return;
    }
    replyState(reply, program.assistantFiles, tasks, *access);
}

void routeAccessDelete(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<accessRequest>(request.body);
    StoreFiles::Held files = program.assistantFiles.hold();
    const OstrikState tasks = tasksForReply(files);
    Result<OstrikAccessState> access = files.changeOstrikAccessState([&](OstrikAccessState& state) {
        std::erase_if(state.Profiles, [&](const OstrikAccessProfile& profile) { return profile.ID == body.ID; });
        if (state.SelectedFile && state.SelectedFile->ProfileID == body.ID) {
            state.SelectedFile.reset();
        }
        if (state.ProposedDiff && state.ProposedDiff->ProfileID == body.ID) {
            state.ProposedDiff.reset();
        }
        if (state.LastApply && state.LastApply->ProfileID == body.ID) {
            state.LastApply.reset();
        }
        if (state.ActiveID == body.ID) {
            state.ActiveID = state.Profiles.empty() ? std::string() : state.Profiles.front().ID;
        }
        return ok();
    });
    if (!access) {
        replyStoreError(reply, access.error());
        return;
    }
    replyState(reply, program.assistantFiles, tasks, *access);
}

void routeAccessTest(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    auto body = json::decodeBody<accessRequest>(request.body);
    OstrikAccessProfile chosen = normalizeOstrikAccessProfile(std::move(body.Profile));
    chosen.Unreadable = {};
    {
        StoreFiles::Held files = program.assistantFiles.hold();
        Result<OstrikAccessState> access = files.loadOstrikAccessState();
        if (!access) {
            replyStoreError(reply, access.error());
            return;
        }
        // The stored settings are tested, not unsaved edits of the page's form.
        if (const OstrikAccessProfile* stored = body.ID.empty() ? nullptr : findProfile(*access, body.ID);
            stored != nullptr) {
            chosen = *stored;
        }
        else if (body.ID.empty() && chosen.Secret == kMaskedSecret) {
            // The stored password goes only to the address it was saved for: an
            // edited host or port could name a peer that collects it.
            const OstrikAccessProfile* lender = findProfile(*access, chosen.ID);
            const auto sameAddress = [&](const OstrikAccessProfile& saved) {
                const OstrikAccessProfile same = normalizeOstrikAccessProfile(saved);
                return same.Kind == chosen.Kind && same.Host == chosen.Host && same.Port == chosen.Port &&
                       same.Username == chosen.Username;
            };
            if (lender != nullptr && sameAddress(*lender)) {
                chosen.Secret = lender->Secret;
            }
            else if (lender != nullptr) {
                const OstrikState tasks = tasksForReply(files);
                replyState(reply, program.assistantFiles, tasks, *access,
                           {{"test_ok", json::encoded(false)}, {"test_message", json::encoded(kSecretForNewAddress)}});
                return;
            }
        }
    }
    dropMasks(chosen);

    const std::pair<bool, std::string> outcome = testOstrikAccessProfile(chosen, remoteSettings(program));
    const bool passed = outcome.first;
    const std::string& message = outcome.second;

    recordOnProfile(program, reply, chosen.ID,
                    [&](OstrikAccessState&, OstrikAccessProfile& profile) {
                        profile.Status = passed ? "ok" : "error";
                        profile.LastTestAt = now();
                        profile.LastTestMessage = message;
                    },
                    {{"test_ok", json::encoded(passed)}, {"test_message", json::encoded(message)}});
}

void routeAccessScan(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<accessRequest>(request.body);
    OstrikAccessProfile profile;
    if (!copyStoredProfile(program, reply, body.ID, profile)) {
        return;
    }
    const auto asLimit = [](std::int64_t value) {
        return static_cast<int>(std::clamp<std::int64_t>(value, 0, std::numeric_limits<int>::max()));
    };
    bool cut = false;
    Result<std::vector<OstrikFileEntry>> tree =
        scanOstrikAccessProfile(asLimit(body.MaxDepth), asLimit(body.MaxItems), profile, remoteSettings(program), &cut);
    std::string message = tree ? printfText("Структура просканирована: %d элементов", static_cast<int>(tree->size()))
                               : tree.error().message;
    if (tree && cut) {
        message += kScanCut;
    }

    recordOnProfile(program, reply, body.ID,
                    [&](OstrikAccessState&, OstrikAccessProfile& stored) {
                        stored.LastScanAt = now();
                        // A failed scan leaves no tree: the old one may no longer be true.
                        stored.Tree = tree ? *tree : std::vector<OstrikFileEntry>{};
                        stored.Status = tree ? "ok" : "error";
                        stored.LastTestMessage = message;
                    },
                    {{"scan_ok", json::encoded(static_cast<bool>(tree))}, {"scan_message", json::encoded(message)}});
}

void routeAccessRead(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<accessRequest>(request.body);
    OstrikAccessProfile profile;
    if (!copyStoredProfile(program, reply, body.ID, profile)) {
        return;
    }
    Result<OstrikFilePreview> preview = readOstrikAccessFile(body.Path, profile, remoteSettings(program).remote);
    const std::string message = preview ? preview->Summary : preview.error().message;

    recordOnProfile(program, reply, body.ID,
                    [&](OstrikAccessState& access, OstrikAccessProfile& stored) {
                        stored.Status = preview ? "ok" : "error";
                        stored.LastTestMessage = message;
                        if (!preview) {
                            return;
                        }
                        // The size a scan gave may be older than this read.
                        refreshTreeSize(stored.Tree, preview->Path, preview->Size);
                        // A diff of another file no longer matches what the page shows.
                        if (access.ProposedDiff && (access.ProposedDiff->ProfileID != preview->ProfileID ||
                                                    access.ProposedDiff->FilePath != preview->Path)) {
                            access.ProposedDiff.reset();
                        }
                        access.SelectedFile = *preview;
                    },
                    {{"read_ok", json::encoded(static_cast<bool>(preview))}, {"read_message", json::encoded(message)}});
}

void routeDiffClear(PackageState& program, const HttpRequest& /*request*/, HttpReply& reply)
{
    StoreFiles::Held files = program.assistantFiles.hold();
    const Status cleared = clearOstrikProposedDiff(files);
    const OstrikState tasks = tasksForReply(files);
    Result<OstrikAccessState> access = files.loadOstrikAccessState();
    if (!access) {
        replyStoreError(reply, access.error());
        return;
    }
    if (!cleared) {
        replyStoreError(reply, cleared.error());
        return;
    }
    replyState(reply, program.assistantFiles, tasks, *access,
               {{"diff_ok", json::encoded(true)}, {"diff_message", json::encoded(kDiffCleared)}});
}

void routeDiffApprove(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<accessRequest>(request.body);
    StoreFiles::Held files = program.assistantFiles.hold();
    const Result<OstrikProposedDiff> approved = approveOstrikProposedDiff(files, body.TaskID);
    const OstrikState tasks = tasksForReply(files);
    Result<OstrikAccessState> access = files.loadOstrikAccessState();
    if (!access) {
        replyStoreError(reply, access.error());
        return;
    }
    if (!approved) {
        replyText(reply, 400, approved.error().message);
        return;
    }
    // A file of mixed line endings is written with LF: more bytes change than
    // the diff shows, and the approval says so.
    std::string message(kDiffApproved);
    if (const std::optional<OstrikFilePreview>& file = access->SelectedFile;
        file && file->ProfileID == approved->ProfileID && file->Path == approved->FilePath &&
        file->LineEndings == kLineEndingsMixed) {
        message += kLineEndingsToLF;
    }
    replyState(reply, program.assistantFiles, tasks, *access,
               {{"diff_ok", json::encoded(true)}, {"diff_message", json::encoded(message)}});
}

std::string orDash(std::string_view text)
{
    return trimSpace(text).empty() ? std::string(kNoBlankPart) : std::string(text);
}

void routeApply(PackageState& program, const HttpRequest& request, HttpReply& reply)
{
    const auto body = json::decodeBody<accessRequest>(request.body);
    if (!body.Confirm) {
        replyText(reply, 400, kConfirmRequired);
        return;
    }
    // Held for the whole apply: nothing may change the diff, the selected file
    // or the profiles between the hash check and the record of the result.
    StoreFiles::Held files = program.assistantFiles.hold();
    const Result<OstrikApplyResult> applied =
        applyOstrikProposedDiff(files, body.TaskID, program.appState, program.assistantApply);
    const OstrikState tasks = tasksForReply(files);
    Result<OstrikAccessState> access = files.loadOstrikAccessState();
    if (!applied && access && access->ProposedDiff) {
        access->ProposedDiff->LastError = applied.error().message;
        (void)files.saveOstrikAccessState(*access);
        access = files.loadOstrikAccessState();
    }
    if (!access) {
        replyStoreError(reply, access.error());
        return;
    }
    if (!applied) {
        replyText(reply, 400, applied.error().message);
        return;
    }
    std::string message = printfText("Файл применён. Backup: %s. %s", orDash(applied->BackupPath).c_str(),
                                     orDash(applied->SmokeMessage).c_str());
    for (const std::string& note : applied->Notes) {
        message += " Внимание: ";
        message += note;
        message += '.';
    }
    replyState(reply, program.assistantFiles, tasks, *access,
               {{"apply_ok", json::encoded(true)}, {"apply_message", json::encoded(message)}});
}

struct AssistantRoute {
    std::string_view name; // exactly as it follows "/api/ostrik/"
    bool postOnly;
    void (*handler)(PackageState&, const HttpRequest&, HttpReply&);
};

constexpr std::array<AssistantRoute, 15> kAssistantRoutes = {{
    {"state", false, routeState},
    {"seed", true, routeSeed},
    {"clear", true, routeClear},
    {"create", true, routeCreate},
    {"update", true, routeUpdate},
    {"message", true, routeMessage},
    {"access/save", true, routeAccessSave},
    {"access/active", true, routeAccessActive},
    {"access/delete", true, routeAccessDelete},
    {"access/test", true, routeAccessTest},
    {"access/scan", true, routeAccessScan},
    {"access/read", true, routeAccessRead},
    {"diff/clear", true, routeDiffClear},
    {"diff/approve", true, routeDiffApprove},
    {"apply", true, routeApply},
}};

} // namespace

void handleOstrikAPI(PackageState& program, const HttpRequest& request, HttpReply& reply, std::string_view route)
{
    const auto found = std::find_if(kAssistantRoutes.begin(), kAssistantRoutes.end(),
                                    [&](const AssistantRoute& r) { return r.name == route; });
    if (found == kAssistantRoutes.end()) {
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
