/*
 * Turns the assistant's suggested file content into a draft diff kept in the access state.
 * buildStoredOstrikProposedDiff checks the suggestion against the selected file in that state,
 * compares the two texts and fills the record. storeOstrikProposedDiff calls it inside the state
 * change, so the file it checks and the draft it saves belong to the same state.
 * setOstrikProposedDiffError later marks the saved draft with a failure.
 */
#include "assistant/diff.h"

#include "assistant/paths.h"
#include "assistant/text.h"
#include "core/text.h"
#include "core/time_format.h"

#include <chrono>
#include <string>
#include <utility>

namespace orv::assistant {

namespace {

constexpr std::string_view kNoSelectedFile = "selected file is missing; re-read the file before saving diff";
constexpr std::string_view kNotFullText = "selected file must be a small full text preview before creating diff";
constexpr std::string_view kNotTextFile = "apply сейчас разрешён только для текстовых файлов";
constexpr std::string_view kNoContent = "AI не вернул итоговое содержимое файла";
constexpr std::string_view kNoChange = "AI не предложил изменений в файле";
constexpr std::string_view kNoDiff = "не удалось собрать unified diff";
constexpr std::string_view kDefaultSummary = "Подготовлен diff для ";
constexpr std::string_view kModeUnknownRisk =
    "apply не выполнится: FTP-сервер не показал права файла в списке папки, а без них файл по FTP не записывается";

std::string trimmed(std::string_view text)
{
    return std::string(trimSpace(text));
}

} // namespace

// Gives none, one or both of the warnings. A link count of 1 is the file's own name, so the second
// starts at 2; a count of 0 gives no warning either.
std::vector<std::string> fileRisks(bool modeUnknown, std::int64_t hardLinks)
{
    std::vector<std::string> risks;
    if (modeUnknown) {
        risks.emplace_back(kModeUnknownRisk);
    }
    if (hardLinks > 1) {
        risks.push_back(printfText("у файла есть другие имена (жёстких ссылок: %lld): apply заменит файл только под "
                                   "этим именем, под остальными останется старый текст",
                                   static_cast<long long>(hardLinks)));
    }
    return risks;
}

// True when the preview holds the whole file as text. Empty or blank content fails too, so no
// draft is built for such a file.
bool isFullTextPreview(const std::optional<OstrikFilePreview>& preview)
{
    return preview && !preview->Binary && !preview->Truncated && !preview->NotUTF8 &&
           !trimSpace(preview->Content).empty();
}

// An empty optional means that the answer has no suggestion, which isn't an error; a suggestion
// that can't be used is one. The checks run from the selected file to the proposed text, and the
// first that fails gives the message.
Result<std::optional<OstrikProposedDiff>> buildStoredOstrikProposedDiff(std::string_view taskID,
                                                                        const OstrikServiceResponse& answer,
                                                                        const OstrikAccessState& state)
{
    if (!answer.ProposedDiff) {
        return std::optional<OstrikProposedDiff>();
    }
    const OstrikSuggestedDiff& suggestion = *answer.ProposedDiff;
    const std::optional<OstrikFilePreview> file = normalizeOstrikFilePreview(state.SelectedFile);
    if (!file) {
        return makeError(std::string(kNoSelectedFile));
    }
    if (!isFullTextPreview(file)) {
        return makeError(std::string(kNotFullText));
    }
    if (!ostrikWritableTextPath(file->Path)) {
        return makeError(std::string(kNotTextFile));
    }
    // White space alone is a change like any other; only nothing at all is refused.
    std::string proposed = normalizeOstrikTextContent(suggestion.Content);
    if (proposed.empty()) {
        return makeError(std::string(kNoContent));
    }
    // Both texts go through the same normalization, so a difference that it removes doesn't count
    // as a change.
    std::string source = normalizeOstrikTextContent(file->Content);
    std::string sourceHash = ostrikContentHash(source);
    std::string proposedHash = ostrikContentHash(proposed);
    // Equal hashes stand for equal texts. The same hashes are stored with the draft below.
    if (sourceHash == proposedHash) {
        return makeError(std::string(kNoChange));
    }
    // A change in the final line feed alone shows no diff of its own; the
    // suggestion's is then the only one there is.
    std::string unified = buildOstrikUnifiedDiff(file->Path, source, proposed);
    if (trimSpace(unified).empty()) {
        unified = trimmed(suggestion.UnifiedDiff);
    }
    if (trimSpace(unified).empty()) {
        return makeError(std::string(kNoDiff));
    }

    OstrikProposedDiff diff;
    diff.ID = newOstrikID("od");
    diff.TaskID = trimmed(taskID);
    // The profile and the path come from the file that was read, not from the answer, so the
    // assistant can't point the draft at another file.
    diff.ProfileID = file->ProfileID;
    diff.FilePath = file->Path;
    diff.Status = "draft";
    diff.CreatedAt = rfc3339Local(std::chrono::system_clock::now());
    diff.SourceReadAt = file->ReadAt;
    diff.SourceSize = file->Size;
    // The texts are moved away here, so whatever is worked out from them (hashes, unified diff)
    // has to come earlier.
    diff.SourceContent = std::move(source);
    diff.ProposedContent = std::move(proposed);
    diff.SourceHash = std::move(sourceHash);
    diff.ProposedHash = std::move(proposedHash);
    diff.UnifiedDiff = std::move(unified);
    diff.Summary = trimmed(suggestion.Summary);
    if (diff.Summary.empty()) {
        diff.Summary = std::string(kDefaultSummary) + diff.FilePath;
    }
    // The file's own risks come first: the service knows nothing of them.
    diff.Risks = fileRisks(file->ModeUnknown, file->HardLinks);
    for (std::string& risk : trimOstrikStringList(suggestion.Risks)) {
        diff.Risks.push_back(std::move(risk));
    }
    diff.Checks = trimOstrikStringList(suggestion.Checks);
    // The answer's general verification steps stand in when the suggestion has no checks left
    // after trimming; the two lists aren't merged.
    if (diff.Checks.empty()) {
        diff.Checks = trimOstrikStringList(answer.Verification);
    }
    diff.ProviderReply = trimmed(answer.Reply);
    return normalizeOstrikProposedDiff(std::move(diff));
}

Status storeOstrikProposedDiff(StoreFiles::Held& files, std::string_view taskID, const OstrikServiceResponse& answer)
{
    // An answer without a suggestion leaves the state untouched, so an earlier draft and its last
    // apply stay.
    if (!answer.ProposedDiff) {
        return ok();
    }
    Result<OstrikAccessState> saved = files.changeOstrikAccessState([&](OstrikAccessState& state) -> Status {
        Result<std::optional<OstrikProposedDiff>> diff = buildStoredOstrikProposedDiff(taskID, answer, state);
        if (!diff) {
            return diff.error();
        }
        state.ProposedDiff = std::move(*diff);
        // The last apply result belongs to the draft being replaced and would otherwise appear to
        // be about the new one.
        state.LastApply.reset();
        return ok();
    });
    if (!saved) {
        return saved.error();
    }
    return ok();
}

// Without a saved draft there is nothing to mark, and the call still succeeds. The draft's task
// becomes the given one along with the message, and a blank message leaves LastError empty.
Status setOstrikProposedDiffError(StoreFiles::Held& files, std::string_view taskID, std::string_view message)
{
    Result<OstrikAccessState> saved = files.changeOstrikAccessState([&](OstrikAccessState& state) {
        if (state.ProposedDiff) {
            state.ProposedDiff->TaskID = trimmed(taskID);
            state.ProposedDiff->LastError = trimmed(message);
        }
        return ok();
    });
    if (!saved) {
        return saved.error();
    }
    return ok();
}

} // namespace orv::assistant
