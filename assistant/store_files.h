#pragma once

// The fix assistant's two files in the configuration folder:
// "ostrik_tasks.json" (tasks and chat messages, mode 0644) and
// "ostrik_access.json" (access profiles with their trees, the one file preview,
// the one proposed change and the last apply, mode 0600 from the first byte).
// Both are written whole through writeFileAtomic, indented by two spaces, with
// no line feed after the last brace.
//
// Secrets. The access file carries a profile's secrets sealed
// (core/secret_protector.h). A value found in the clear in the file (written
// before sealing) is used as it is and sealed at the next save. A sealed value
// that cannot be unsealed here reads as absent: its sealed text rides along in
// `Unreadable` and is written back unchanged until a new value is set.
//
// Locking. Nothing here takes a lock. The routes hold their own store mutex
// around each load, change and save; take it before the store's lock, never
// after.

#include "assistant/store.h"
#include "core/result.h"
#include "core/secret_protector.h"

#include <filesystem>
#include <memory>
#include <string_view>

namespace orv::assistant {

inline constexpr std::string_view kTasksFileName = "ostrik_tasks.json";
inline constexpr std::string_view kAccessFileName = "ostrik_access.json";

std::filesystem::path ostrikStorePath();
std::filesystem::path ostrikAccessStorePath();

// A missing file, or one of white space only, is an empty store; every other
// read or decode failure is returned. Tasks and messages are taken as stored.
Result<OstrikState> loadOstrikState();
Result<OstrikState> loadOstrikState(const std::filesystem::path& file);
// Creates the folder and writes the file (0644); normalises nothing.
Status saveOstrikState(const OstrikState& state);
Status saveOstrikState(const std::filesystem::path& file, const OstrikState& state);

// Whether the access file's text holds a secret in the sealed form; an error
// when the text cannot tell (a damaged file).
Result<bool> accessFileHoldsSealedValue(std::string_view text);

inline constexpr std::string_view kNoProtectorError =
    "the assistant's access store has no secret protector: the program's start hands it one";

// The protector of the access file at its default path: the program's one,
// which knows every file of sealed values, handed over by the program's start
// (app/) before the first request. The store keeps no share in it: once its
// owner lets it go, as before one is handed over, the default-path load and
// save fail with kNoProtectorError. Any thread.
void useSecretProtector(const std::shared_ptr<const SecretProtector>& protector);

// Loads, unseals, normalises each profile, repairs the active id (cleared when
// it names no profile, then the first profile's id when empty) and drops the
// preview, the proposed change and the last apply when they normalise to
// nothing or name no profile. A protector failure fails the load.
Result<OstrikAccessState> loadOstrikAccessState();
Result<OstrikAccessState> loadOstrikAccessState(const std::filesystem::path& file, SecretProtector& protector);
// Normalises the profiles in place and the three records, seals the secrets and
// writes the file (0600). Repairs nothing else: the next load does that. A
// protector failure fails the save before anything is written.
Status saveOstrikAccessState(OstrikAccessState& state);
Status saveOstrikAccessState(const std::filesystem::path& file, OstrikAccessState& state, SecretProtector& protector);

} // namespace orv::assistant
