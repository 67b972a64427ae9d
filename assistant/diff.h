#pragma once

// The one proposed change the assistant holds: built from the service's
// suggestion for the file the user read last (the selected file), stored in the
// access file in place of any earlier one, and noted with the reason when it
// could not be built. The file's path always comes from the selected file, never
// from the suggestion.
//
// The two that store work on the access file through the caller's hold of the
// assistant's store mutex (StoreFiles::Held).

#include "assistant/store.h"
#include "assistant/store_files.h"
#include "core/result.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::assistant {

// Present, neither binary, cut nor repaired from bytes that were not UTF-8, and
// with something in it but white space: the only preview a change is made from.
bool isFullTextPreview(const std::optional<OstrikFilePreview>& preview);

// What a write cannot keep of the file its preview describes, in Russian for
// the diff's risks and the apply's answer: a mode no listing showed, other
// names (hard links) that keep the old text.
std::vector<std::string> fileRisks(bool modeUnknown, std::int64_t hardLinks);

// The new draft for the state's selected file, or nothing when the answer
// suggests no change. The first failed check ends the build with its reason:
// no selected file, not a full text, not a writable text file, no new content,
// no change, no diff to show. Touches no file.
Result<std::optional<OstrikProposedDiff>> buildStoredOstrikProposedDiff(std::string_view taskID,
                                                                        const OstrikServiceResponse& answer,
                                                                        const OstrikAccessState& state);

// Builds and saves the draft in place of any earlier diff, and drops the last
// apply. Without a suggestion nothing is read or written; a build failure saves
// nothing.
Status storeOstrikProposedDiff(StoreFiles::Held& files, std::string_view taskID, const OstrikServiceResponse& answer);

// Binds the stored diff (when there is one) to the task and records the
// message as its last error; saves the access file in any case.
Status setOstrikProposedDiffError(StoreFiles::Held& files, std::string_view taskID, std::string_view message);

} // namespace orv::assistant
