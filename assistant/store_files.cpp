/*
 * Moves the assistant's two files between disk and memory and builds the object its routes answer
 * with. A load goes from raw text through strict JSON decoding; for the access file it goes on
 * through unsealing, normalising and the dropping of records that name no profile. An access save
 * works the other way round and seals a copy, so the caller's state stays in the clear. Both
 * directions share forEachSecret, which pairs a secret with its kept sealed text, so a value that
 * could not be opened survives a load and a save. The file operations run inside a Held, which
 * owns the mutex lock and records the holding thread for the debug checks.
 */
#include "assistant/store_files.h"

#include "core/atomic_file.h"
#include "core/config_dir.h"
#include "core/file_read.h"
#include "core/json.h"
#include "core/text.h"
#include "store/audit_store.h"

#include <cassert>
#include <optional>
#include <utility>

namespace orv::assistant {

namespace {

// The file's text, or nothing for a missing file or one of white space only.
Result<std::optional<std::string>> readStoreFile(const std::filesystem::path& file)
{
    Result<std::optional<std::string>> bytes = readFileIfExists(file);
    if (!bytes) {
        return bytes.error();
    }
    // Blank text is no JSON document, so it becomes absence here, before the strict decoder could
    // refuse it: a file holding just a line feed loads as an empty store.
    if (bytes->has_value() && trimSpace(**bytes).empty()) {
        return std::optional<std::string>();
    }
    return bytes;
}

template <class T> Status writeStoreFile(const std::filesystem::path& file, const T& value, unsigned mode)
{
    if (Status folder = createConfigFolder(file.parent_path()); !folder) {
        return folder;
    }
    // The whole text is made before the file is touched, so a value that cannot be encoded leaves
    // the old file as it was.
    Result<std::string> text = json::toIndented(value);
    if (!text) {
        return text.error();
    }
    return writeFileAtomic(file, *text, mode);
}

// Each of a profile's three secrets, with the member that keeps an unreadable
// sealed value of it.
template <class Fn> void forEachSecret(OstrikAccessProfile& profile, Fn&& fn)
{
    // Sealing, unsealing and the search for sealed values all go by this list. A further secret
    // member has to be added here as well, or a save would pass it to the encoder unsealed.
    fn(profile.Secret, profile.Unreadable.Secret);
    fn(profile.PrivateKey, profile.Unreadable.PrivateKey);
    fn(profile.Passphrase, profile.Unreadable.Passphrase);
}

// Unseals the secrets of every profile in place. The data keys are asked for
// once, and only when some value is sealed.
Status unsealProfiles(std::vector<OstrikAccessProfile>& profiles, const SecretProtector& protector)
{
    // A first pass without keys: a file with no sealed value loads even where the data keys cannot
    // be had.
    bool anySealed = false;
    for (auto& profile : profiles) {
        forEachSecret(profile, [&](std::string& value, std::string&) { anySealed |= isSealedSecret(value); });
    }
    if (!anySealed) {
        return ok();
    }
    Result<DataKeys> keys = protector.keysForUnsealing();
    if (!keys) {
        return keys.error();
    }
    for (auto& profile : profiles) {
        forEachSecret(profile, [&](std::string& value, std::string& unreadable) {
            if (!isSealedSecret(value)) {
                return; // in the clear: used as it is, sealed at the next save
            }
            // Failing to get the keys fails the load, but one value that does not open under them
            // is no error: the profile stays usable and just lacks that secret.
            std::optional<std::string> clear = keys->unseal(value);
            if (clear) {
                value = std::move(*clear);
            }
            else {
                // The value is cleared explicitly because a moved-from string has no specified
                // content, and an empty value is what makes the next save write the kept text
                // back.
                unreadable = std::move(value);
                value.clear();
            }
        });
    }
    return ok();
}

// The profiles as the file carries them: each secret sealed, or the sealed text
// that could not be read written back as it was.
Result<std::vector<OstrikAccessProfile>> sealedProfiles(const std::vector<OstrikAccessProfile>& profiles,
                                                        const SecretProtector& protector)
{
    std::vector<OstrikAccessProfile> sealed = profiles;
    // Made at the first secret that needs sealing and then reused for all profiles, so a save
    // without secrets never asks the protector for a key.
    std::optional<DataKey> key;
    for (auto& profile : sealed) {
        // The callback cannot return an error, so the first failure is carried out through this
        // variable, and the profile's remaining secrets are skipped.
        Status failure;
        forEachSecret(profile, [&](std::string& value, std::string& unreadable) {
            if (!failure) {
                return;
            }
            if (value.empty()) {
                // An empty value gives way to the kept sealed text, which is itself empty when
                // there was no secret. A value that is set wins: "new" beside an old sealed text
                // is sealed, and the old text is dropped below.
                value = std::move(unreadable);
                return;
            }
            if (!key) {
                Result<DataKey> made = protector.keyForSealing();
                if (!made) {
                    failure = made.error();
                    return;
                }
                key.emplace(std::move(*made));
            }
            Result<std::string> text = key->seal(value);
            if (!text) {
                failure = text.error();
                return;
            }
            value = std::move(*text);
        });
        if (!failure) {
            return failure.error();
        }
        // Clears the copy only. The caller's profile still has its unreadable text after the save.
        profile.Unreadable = {};
    }
    return sealed;
}

} // namespace

Result<bool> accessFileHoldsSealedValue(std::string_view text)
{
    if (trimSpace(text).empty()) {
        return false;
    }
    OstrikAccessState state;
    if (Status decoded = json::decodeStrict(text, state); !decoded) {
        return decoded.error();
    }
    // Works from the decoded text alone, with no keys and no unsealing, so the answer does not
    // depend on whether this computer can open the values.
    bool sealed = false;
    for (auto& profile : state.Profiles) {
        forEachSecret(profile, [&](std::string& value, std::string&) { sealed |= isSealedSecret(value); });
    }
    return sealed;
}

StoreFiles::StoreFiles(std::filesystem::path folder, SecretProtector protector)
    : tasksFile_(folder / kTasksFileName), accessFile_(folder / kAccessFileName), protector_(std::move(protector))
{
    // Registers with the member, since the parameter has been moved from; the path is ready
    // because accessFile_ is initialised before the body runs.
    protector_.addStore({accessFile_, accessFileHoldsSealedValue});
}

StoreFiles::Held StoreFiles::hold()
{
    // Both checks run before the lock is asked for: a second hold on one thread would otherwise
    // block in the Held constructor, where no later check could report it.
    assert(detail::storeLockDepth == 0 && "the assistant's store mutex is never taken under the store's lock");
    assert(holder_.load() != std::this_thread::get_id() && "the assistant's store mutex is never re-entered");
    // Built directly in the caller's variable, which is why Held can be returned although it can
    // be neither copied nor moved.
    return Held(*this);
}

StoreFiles::Held::Held(StoreFiles& files) : files_(files), lock_(files.mutex_)
{
    // Stored once lock_ has the mutex, so the id is never that of a thread still waiting.
    files_.holder_.store(std::this_thread::get_id());
}

StoreFiles::Held::~Held()
{
    // The destructor body runs before lock_ is destroyed, so the id is cleared while the mutex is
    // still held. Clearing it later could wipe the id of the next holder.
    files_.holder_.store(std::thread::id());
}

Result<OstrikState> StoreFiles::loadTasks() const
{
    Result<std::optional<std::string>> text = readStoreFile(tasksFile_);
    if (!text) {
        return text.error();
    }
    OstrikState state;
    if (!text->has_value()) {
        return state;
    }
    if (Status decoded = json::decodeStrict(**text, state); !decoded) {
        return decoded.error();
    }
    return state;
}

Status StoreFiles::saveTasks(const OstrikState& state) const
{
    return writeStoreFile(tasksFile_, state, 0644);
}

Result<OstrikAccessState> StoreFiles::loadAccess() const
{
    Result<std::optional<std::string>> text = readStoreFile(accessFile_);
    if (!text) {
        return text.error();
    }
    OstrikAccessState state;
    if (!text->has_value()) {
        return state;
    }
    if (Status decoded = json::decodeStrict(**text, state); !decoded) {
        return decoded.error();
    }
    // Unsealing comes first so that the normaliser is given secrets in the clear, just as it is on
    // a save.
    if (Status unsealed = unsealProfiles(state.Profiles, protector_); !unsealed) {
        return unsealed.error();
    }
    for (auto& profile : state.Profiles) {
        profile = normalizeOstrikAccessProfile(std::move(profile));
    }
    // With profiles "a" and "b", an active id of "x" is cleared here and becomes "a" in the next
    // step; with no profiles it stays empty.
    if (!state.ActiveID.empty() && !ostrikAccessExists(state.Profiles, state.ActiveID)) {
        state.ActiveID.clear();
    }
    if (state.ActiveID.empty() && !state.Profiles.empty()) {
        state.ActiveID = state.Profiles.front().ID;
    }
    // Normalising may leave nothing, so each record is tested for presence before its profile id
    // is looked up.
    state.SelectedFile = normalizeOstrikFilePreview(std::move(state.SelectedFile));
    if (state.SelectedFile && !ostrikAccessExists(state.Profiles, state.SelectedFile->ProfileID)) {
        state.SelectedFile.reset();
    }
    state.ProposedDiff = normalizeOstrikProposedDiff(std::move(state.ProposedDiff));
    if (state.ProposedDiff && !ostrikAccessExists(state.Profiles, state.ProposedDiff->ProfileID)) {
        state.ProposedDiff.reset();
    }
    state.LastApply = normalizeOstrikApplyResult(std::move(state.LastApply));
    if (state.LastApply && !ostrikAccessExists(state.Profiles, state.LastApply->ProfileID)) {
        state.LastApply.reset();
    }
    return state;
}

Status StoreFiles::saveAccess(OstrikAccessState& state) const
{
    // Changes the caller's profiles even when the save fails later on.
    for (auto& profile : state.Profiles) {
        profile = normalizeOstrikAccessProfile(std::move(profile));
    }
    OstrikAccessState written;
    Result<std::vector<OstrikAccessProfile>> profiles = sealedProfiles(state.Profiles, protector_);
    if (!profiles) {
        return profiles.error();
    }
    written.Profiles = std::move(*profiles);
    written.ActiveID = state.ActiveID;
    // Unlike the profiles, these three are normalised only in what is written; the caller's state
    // keeps them as they were.
    written.SelectedFile = normalizeOstrikFilePreview(state.SelectedFile);
    written.ProposedDiff = normalizeOstrikProposedDiff(state.ProposedDiff);
    written.LastApply = normalizeOstrikApplyResult(state.LastApply);
    return writeStoreFile(accessFile_, written, 0600);
}

namespace {

// The masked profiles as a list, [] when there are none.
struct MaskedProfiles {
    std::vector<OstrikAccessProfile> list;
};
// Writes the brackets even for an empty list, where a plain vector would be written as null.
void jsonEncode(json::Writer& w, const MaskedProfiles& profiles)
{
    w.beginArray();
    for (const auto& profile : profiles.list) {
        json::writeValue(w, profile);
    }
    w.endArray();
}

} // namespace

json::EncodedObject ostrikAPIState(const StoreFiles& files, const std::vector<OstrikTask>& tasks,
                                   const std::vector<OstrikMessage>& messages,
                                   const std::vector<OstrikAccessProfile>& profiles, std::string_view activeID,
                                   const std::optional<OstrikFilePreview>& selectedFile,
                                   const std::optional<OstrikProposedDiff>& proposedDiff,
                                   const std::optional<OstrikApplyResult>& lastApply)
{
    // Takes only the two fixed paths from `files`, so no hold is needed to build the reply; the
    // records are those the caller passes in.
    return json::EncodedObject{
        {"ok", json::encoded(true)},
        {"tasks", json::encoded(tasks)}, // an empty list is written as null
        {"messages", json::encoded(messages)},
        {"file", json::encoded(files.ostrikStorePath().string())},
        {"access_profiles", json::encoded(MaskedProfiles{maskOstrikAccessProfiles(profiles)})},
        {"active_access_id", json::encoded(activeID)},
        {"selected_file", json::encoded(selectedFile)},
        {"proposed_diff", json::encoded(proposedDiff)},
        {"last_apply", json::encoded(lastApply)},
        {"access_file", json::encoded(files.ostrikAccessStorePath().string())},
    };
}

} // namespace orv::assistant
