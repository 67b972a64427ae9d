#include "assistant/apply.h"

#include "assistant/access.h"
#include "assistant/diff.h"
#include "assistant/file_preview.h"
#include "assistant/paths.h"
#include "assistant/text.h"
#include "core/text.h"
#include "core/time_format.h"
#include "net/http_client.h"
#include "net/url.h"

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

namespace orv::assistant {

namespace {

constexpr std::string_view kNoDraft = "черновик diff не найден";
constexpr std::string_view kOtherTask = "выбран другой FixTask";
constexpr std::string_view kApproveFirst = "сначала одобри diff";
constexpr std::string_view kProfileNotFound = "access profile not found";
constexpr std::string_view kNeedFullPreview = "перед apply нужен полный текстовый preview файла";
constexpr std::string_view kChangedSinceRead =
    "файл изменился после чтения. Сначала перечитай файл и запроси новый diff";
constexpr std::string_view kPreviewAfterApply = "Локальный preview обновлён после apply.";
constexpr std::string_view kNoSmokeURL = "Smoke URL не задан.";

std::string now()
{
    return rfc3339Local(std::chrono::system_clock::now());
}

// The given id as it came; either side empty accepts the other.
Status checkTask(std::string_view taskID, const OstrikProposedDiff& diff)
{
    if (!taskID.empty() && !diff.TaskID.empty() && taskID != diff.TaskID) {
        return Error{std::string(kOtherTask)};
    }
    return ok();
}

// The URL without any user name or password in it: the smoke check sends no
// credentials and its message shows the URL.
std::string withoutUserinfo(std::string_view url)
{
    Result<ParsedURL> parsed = parseURL(url);
    if (!parsed || !parsed->hasUserinfo) {
        return std::string(url);
    }
    parsed->userinfo.clear();
    parsed->hasUserinfo = false;
    return parsed->text();
}

// The state's diff, which must be there and may be taken by the task.
Result<OstrikProposedDiff> diffForTask(const OstrikAccessState& state, std::string_view taskID)
{
    std::optional<OstrikProposedDiff> diff = normalizeOstrikProposedDiff(state.ProposedDiff);
    if (!diff) {
        return Error{std::string(kNoDraft)};
    }
    if (Status same = checkTask(taskID, *diff); !same) {
        return same.error();
    }
    return std::move(*diff);
}

} // namespace

Result<OstrikProposedDiff> approveOstrikProposedDiff(StoreFiles::Held& files, std::string_view taskID)
{
    std::optional<OstrikProposedDiff> approved;
    Result<OstrikAccessState> saved = files.changeOstrikAccessState([&](OstrikAccessState& state) -> Status {
        Result<OstrikProposedDiff> diff = diffForTask(state, taskID);
        if (!diff) {
            return diff.error();
        }
        diff->Status = "approved";
        diff->ApprovedAt = now();
        diff->LastError.clear();
        state.ProposedDiff = *diff;
        approved = std::move(*diff);
        return ok();
    });
    if (!saved) {
        return saved.error();
    }
    return std::move(*approved);
}

Status clearOstrikProposedDiff(StoreFiles::Held& files)
{
    Result<OstrikAccessState> saved = files.changeOstrikAccessState([](OstrikAccessState& state) {
        state.ProposedDiff.reset();
        return ok();
    });
    if (!saved) {
        return saved.error();
    }
    return ok();
}

Result<OstrikApplyResult> applyOstrikProposedDiff(StoreFiles::Held& files, std::string_view taskID,
                                                  const AppState& audit, const ApplySettings& settings)
{
    Result<OstrikState> tasks = files.loadOstrikState();
    if (!tasks) {
        return tasks.error();
    }
    Result<OstrikAccessState> loaded = files.loadOstrikAccessState();
    if (!loaded) {
        return loaded.error();
    }
    OstrikAccessState& state = *loaded;
    Result<OstrikProposedDiff> checked = diffForTask(state, taskID);
    if (!checked) {
        return checked.error();
    }
    OstrikProposedDiff& diff = *checked;
    if (diff.Status != "approved") {
        return Error{std::string(kApproveFirst)};
    }
    const auto found = std::find_if(state.Profiles.begin(), state.Profiles.end(),
                                    [&](const OstrikAccessProfile& p) { return p.ID == diff.ProfileID; });
    if (found == state.Profiles.end()) {
        return Error{std::string(kProfileNotFound)};
    }
    // With its secrets: the load unsealed them.
    const OstrikAccessProfile profile = *found;

    // Read again and prove nothing changed since the diff was made: nothing
    // remote is written before this passes.
    Result<OstrikFilePreview> fresh = readOstrikAccessFile(diff.FilePath, profile, settings.remote);
    if (!fresh) {
        return fresh.error();
    }
    if (!isFullTextPreview(*fresh)) {
        return Error{std::string(kNeedFullPreview)};
    }
    if (ostrikContentHash(fresh->Content) != diff.SourceHash) {
        return Error{std::string(kChangedSinceRead)};
    }
    // The file keeps its line endings, so the bytes that change are the lines the
    // diff shows. A preview stored before the style was kept takes it from the
    // file as just read.
    const bool sameFile = state.SelectedFile && state.SelectedFile->ProfileID == diff.ProfileID &&
                          state.SelectedFile->Path == diff.FilePath;
    const std::string lineEndings =
        sameFile && !state.SelectedFile->LineEndings.empty() ? state.SelectedFile->LineEndings : fresh->LineEndings;
    const std::string written = withLineEndings(diff.ProposedContent, lineEndings);
    WriteNotes notes;
    Result<std::string> backup =
        writeOstrikAccessFile(diff.FilePath, diff.ProposedContent, profile, settings.remote, lineEndings, &notes);
    if (!backup) {
        return backup.error();
    }

    // The smoke check only reports: the file is written whatever it finds.
    const std::string smokeURL = resolveOstrikSmokeURL(tasks->Tasks, diff.TaskID, profile, audit);
    const SmokeResult smoke = runOstrikSmoke(smokeURL, settings.smokeTimeout);

    OstrikApplyResult result;
    result.DiffID = diff.ID;
    result.TaskID = diff.TaskID;
    result.ProfileID = diff.ProfileID;
    result.FilePath = diff.FilePath;
    result.AppliedAt = now();
    result.BackupPath = *backup;
    result.SmokeURL = smokeURL;
    result.SmokeStatusCode = smoke.status;
    result.SmokeOK = smoke.ok;
    result.SmokeMessage = smoke.message;
    // The write's own listing over FTP; the read's facts for what only a read
    // learns (the link count over SSH).
    result.Notes = fileRisks(notes.modeUnknown || fresh->ModeUnknown, std::max(notes.hardLinks, fresh->HardLinks));

    diff.Status = "applied";
    diff.AppliedAt = result.AppliedAt;
    diff.LastError.clear();

    const auto writtenSize = static_cast<std::int64_t>(written.size());
    OstrikFilePreview selected = buildOstrikFilePreview(profile.ID, diff.FilePath, "file", writtenSize, written);
    selected.Summary = std::string(kPreviewAfterApply);
    // The new file's mode is as unknown as the old one's; its name is its only one.
    selected.ModeUnknown = notes.modeUnknown || fresh->ModeUnknown;
    // The scanned size is the old file's: a later read would take it for cut.
    refreshTreeSize(found->Tree, diff.FilePath, writtenSize);

    state.SelectedFile = std::move(selected);
    state.ProposedDiff = diff;
    state.LastApply = result;
    const Status saved = settings.saveAccess ? settings.saveAccess(state) : files.saveOstrikAccessState(state);
    if (!saved) {
        // The remote file is written by now: the error must not read as if
        // nothing happened.
        return Error{printfText("файл записан, backup: %s, но сохранить состояние не удалось: %s",
                                result.BackupPath.c_str(), saved.error().message.c_str())};
    }
    return result;
}

std::string resolveOstrikSmokeURL(const std::vector<OstrikTask>& tasks, std::string_view taskID,
                                  const OstrikAccessProfile& profile, const AppState& audit)
{
    for (const OstrikTask& task : tasks) {
        if (task.ID != taskID) {
            continue;
        }
        for (const std::string* url : {&task.URL, &task.BaseURL}) {
            if (const std::string_view text = trimSpace(*url); !text.empty()) {
                return std::string(text);
            }
        }
    }
    if (const std::string_view site = trimSpace(profile.SiteURL); !site.empty()) {
        return std::string(site);
    }
    return currentAuditBaseURL(audit);
}

SmokeResult runOstrikSmoke(std::string_view rawURL, std::chrono::milliseconds timeout)
{
    const std::string url = withoutUserinfo(trimSpace(rawURL));
    if (url.empty()) {
        return {0, false, std::string(kNoSmokeURL)};
    }
    HTTPClient client = buildFollowClient(1);
    HTTPTimeouts timeouts;
    timeouts.total = timeout;
    timeouts.responseHeaders = timeout;
    client.setTimeouts(timeouts);
    client.setRedirectLimit(kSmokeRedirects);

    HTTPRequest request;
    request.url = url;
    request.headers.set("User-Agent", kSmokeUserAgent);
    // A body limit of 0: the transfer ends once the headers are in.
    Result<HTTPResponse> response = client.send(request, std::size_t{0});
    if (!response) {
        return {0, false, response.error().message};
    }
    const std::string& reported = response->url.empty() ? url : response->url;
    const int status = static_cast<int>(response->status);
    if (status >= 200 && status <= 399) {
        return {status, true, printfText("Smoke OK: HTTP %d · %s", status, reported.c_str())};
    }
    return {status, false, printfText("Smoke warning: HTTP %d · %s", status, reported.c_str())};
}

} // namespace orv::assistant
