#pragma once

// Approval and apply of the one proposed change. The apply reads the remote
// file again, proves by its hash that it is still the text the change was made
// from, writes the new text with a backup beside it, checks the site answers
// and records the outcome with a local preview of the new text.
//
// Each works on the files through the caller's hold of the assistant's store
// mutex (StoreFiles::Held), which lasts from before the first load to after the
// last save, the apply's remote read, write and smoke check included. Every
// remote step is bounded in time, so the mutex is always released after a
// bounded wait.

#include "assistant/remote_limits.h"
#include "assistant/store.h"
#include "assistant/store_files.h"
#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {
class AppState;
} // namespace orv

namespace orv::assistant {

inline constexpr std::string_view kSmokeUserAgent = "Orvanta-Ostrik-Smoke/1.0";
inline constexpr int kSmokeRedirects = 10;

struct ApplySettings {
    // The remote read and the remote write, each capped at 120 s in all.
    RemoteLimits remote;
    std::chrono::milliseconds smokeTimeout{20'000};
    // Writes the access file at the end of an apply; empty: the hold's
    // saveOstrikAccessState.
    std::function<Status(OstrikAccessState&)> saveAccess;
};

// Marks the stored diff approved, whatever its status. A non-empty task id must
// match a non-empty one on the diff.
Result<OstrikProposedDiff> approveOstrikProposedDiff(StoreFiles::Held& files, std::string_view taskID);

// Drops the stored diff; the selected file and the last apply stay.
Status clearOstrikProposedDiff(StoreFiles::Held& files);

// Applies the approved diff through its profile. Up to the hash check nothing
// remote is written; once the file is written a later failure says so and
// names the backup. `audit` supplies the last fallback of the smoke URL.
Result<OstrikApplyResult> applyOstrikProposedDiff(StoreFiles::Held& files, std::string_view taskID,
                                                  const AppState& audit, const ApplySettings& settings = {});

// The URL the smoke check asks: the task's own address, else its base URL,
// else the profile's site, else the loaded audit's base URL ("" when none).
std::string resolveOstrikSmokeURL(const std::vector<OstrikTask>& tasks, std::string_view taskID,
                                  const OstrikAccessProfile& profile, const AppState& audit);

struct SmokeResult {
    std::int64_t status = 0; // 0 when no response came
    bool ok = false;
    std::string message;
};

// One GET of the URL, no credentials, no body read, at most 10 redirects;
// 200 to 399 is success. Never fails otherwise.
SmokeResult runOstrikSmoke(std::string_view url, std::chrono::milliseconds timeout = std::chrono::milliseconds(20'000));

} // namespace orv::assistant
