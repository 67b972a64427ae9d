#include "assistant/store_files.h"

#include "core/atomic_file.h"
#include "core/config_dir.h"
#include "core/file_read.h"
#include "core/text.h"

#include <memory>
#include <mutex>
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
    fn(profile.Secret, profile.Unreadable.Secret);
    fn(profile.PrivateKey, profile.Unreadable.PrivateKey);
    fn(profile.Passphrase, profile.Unreadable.Passphrase);
}

// Unseals the secrets of every profile in place. The data keys are asked for
// once, and only when some value is sealed.
Status unsealProfiles(std::vector<OstrikAccessProfile>& profiles, SecretProtector& protector)
{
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
            std::optional<std::string> clear = keys->unseal(value);
            if (clear) {
                value = std::move(*clear);
            }
            else {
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
                                                        SecretProtector& protector)
{
    std::vector<OstrikAccessProfile> sealed = profiles;
    std::optional<DataKey> key;
    for (auto& profile : sealed) {
        Status failure;
        forEachSecret(profile, [&](std::string& value, std::string& unreadable) {
            if (!failure) {
                return;
            }
            if (value.empty()) {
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
    bool sealed = false;
    for (auto& profile : state.Profiles) {
        forEachSecret(profile, [&](std::string& value, std::string&) { sealed |= isSealedSecret(value); });
    }
    return sealed;
}

namespace {

std::mutex& handedProtectorLock()
{
    static std::mutex mutex;
    return mutex;
}

// Held weakly: it goes with the program object that owns it.
std::weak_ptr<const SecretProtector>& handedProtector()
{
    static std::weak_ptr<const SecretProtector> protector;
    return protector;
}

// A copy of the handed protector, which the load and save then tell of the file.
Result<SecretProtector> accessFileProtector()
{
    std::shared_ptr<const SecretProtector> held;
    {
        std::lock_guard lock(handedProtectorLock());
        held = handedProtector().lock();
    }
    if (!held) {
        return makeError(std::string(kNoProtectorError));
    }
    return *held;
}

} // namespace

void useSecretProtector(const std::shared_ptr<const SecretProtector>& protector)
{
    std::lock_guard lock(handedProtectorLock());
    handedProtector() = protector;
}

std::filesystem::path ostrikStorePath()
{
    return wrenletConfigDir() / kTasksFileName;
}

std::filesystem::path ostrikAccessStorePath()
{
    return wrenletConfigDir() / kAccessFileName;
}

Result<OstrikState> loadOstrikState()
{
    return loadOstrikState(ostrikStorePath());
}

Result<OstrikState> loadOstrikState(const std::filesystem::path& file)
{
    Result<std::optional<std::string>> text = readStoreFile(file);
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

Status saveOstrikState(const OstrikState& state)
{
    return saveOstrikState(ostrikStorePath(), state);
}

Status saveOstrikState(const std::filesystem::path& file, const OstrikState& state)
{
    return writeStoreFile(file, state, 0644);
}

Result<OstrikAccessState> loadOstrikAccessState()
{
    Result<SecretProtector> protector = accessFileProtector();
    if (!protector) {
        return protector.error();
    }
    return loadOstrikAccessState(ostrikAccessStorePath(), *protector);
}

Result<OstrikAccessState> loadOstrikAccessState(const std::filesystem::path& file, SecretProtector& protector)
{
    protector.addStore({file, accessFileHoldsSealedValue});
    Result<std::optional<std::string>> text = readStoreFile(file);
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
    if (Status unsealed = unsealProfiles(state.Profiles, protector); !unsealed) {
        return unsealed.error();
    }
    for (auto& profile : state.Profiles) {
        profile = normalizeOstrikAccessProfile(std::move(profile));
    }
    if (!state.ActiveID.empty() && !ostrikAccessExists(state.Profiles, state.ActiveID)) {
        state.ActiveID.clear();
    }
    if (state.ActiveID.empty() && !state.Profiles.empty()) {
        state.ActiveID = state.Profiles.front().ID;
    }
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

Status saveOstrikAccessState(OstrikAccessState& state)
{
    Result<SecretProtector> protector = accessFileProtector();
    if (!protector) {
        return protector.error();
    }
    return saveOstrikAccessState(ostrikAccessStorePath(), state, *protector);
}

Status saveOstrikAccessState(const std::filesystem::path& file, OstrikAccessState& state, SecretProtector& protector)
{
    protector.addStore({file, accessFileHoldsSealedValue});
    for (auto& profile : state.Profiles) {
        profile = normalizeOstrikAccessProfile(std::move(profile));
    }
    OstrikAccessState written;
    Result<std::vector<OstrikAccessProfile>> profiles = sealedProfiles(state.Profiles, protector);
    if (!profiles) {
        return profiles.error();
    }
    written.Profiles = std::move(*profiles);
    written.ActiveID = state.ActiveID;
    written.SelectedFile = normalizeOstrikFilePreview(state.SelectedFile);
    written.ProposedDiff = normalizeOstrikProposedDiff(state.ProposedDiff);
    written.LastApply = normalizeOstrikApplyResult(state.LastApply);
    return writeStoreFile(file, written, 0600);
}

} // namespace orv::assistant
