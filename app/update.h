#pragma once

// The release check against the maker's server and the self-update that swaps
// in a new build beside the running executable.
//
// Settings (environment, read by updateSettingsFromEnvironment):
//   ORVANTA_RELEASE_URL    origin of the maker's server ("https://host[:port]");
//                          the check asks <origin>/api/version. Empty (the
//                          default): the check answers as for an unreachable
//                          server and no update can start.
//   ORVANTA_UPDATE_PUBKEY  the Ed25519 public key that signs releases: the raw
//                          32-byte key written as 64 hexadecimal digits. Empty
//                          (the default): update/apply refuses before any
//                          download.
//
// A release is three files on the maker's side: the executable behind the
// record's "download_url", and beside it "<download_url>.sig" holding the
// 64-byte Ed25519 signature of the executable's bytes, raw (as
// `openssl pkeyutl -sign -rawin` writes it). Both are fetched over https only.
//
// Threads: both operations run on the task of the request that asked; only one
// self-update attempt runs at a time.

#include "core/background_tasks.h"
#include "core/json_fields.h"
#include "platform/http_message.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>

namespace orv {

inline constexpr std::string_view kUpdatePlatform = "linux-amd64";
inline constexpr std::uint64_t kMinUpdateBytes = 5'242'880;     // 5 MiB: exactly this passes
inline constexpr std::uint64_t kMaxUpdateBytes = 512ull << 20;  // 512 MiB
inline constexpr std::size_t kMaxReleaseReplyBytes = 1'048'576; // 1 MiB
inline constexpr std::string_view kUpdateFileName = "Orvanta-update";
inline constexpr std::string_view kUpdateScriptName = "Orvanta-updater.sh";
inline constexpr std::string_view kUpdateLogName = "Orvanta-updater.log";
inline constexpr std::chrono::milliseconds kExitDelayAfterUpdate{500};

// The release record: the maker's server's reply and the page's, field for field.
struct ReleaseInfo {
    bool OK = false;
    std::string Version;
    std::string LatestVersion;
    std::string DownloadURL;
    std::string Platform;
    bool Available = false;
    std::int64_t SizeBytes = 0;
    std::string Changelog;
    std::string Current;
    bool Update = false;
    std::string Message;
};
const json::Fields<ReleaseInfo>& jsonFields(json::Tag<ReleaseInfo>);

struct UpdateApplyResult {
    bool OK = false;
    std::string Message;
    std::string Path;    // omitted when empty
    std::string Version; // omitted when empty
};
const json::Fields<UpdateApplyResult>& jsonFields(json::Tag<UpdateApplyResult>);

struct UpdateSettings {
    std::string releaseOrigin;
    std::string publicKeyHex;
    std::chrono::milliseconds checkTimeout{12'000};     // whole exchange
    std::chrono::milliseconds downloadTimeout{600'000}; // whole download, body included
    // The executable to replace; empty: the running one.
    std::filesystem::path executable;
    // The process whose end the script waits for before it moves the executable
    // away; 0: this one.
    int waitForProcess = 0;
    // Ends the process once the script runs; empty: flush standard streams and
    // end at once with status 0 (no static destructors run while other threads
    // still work). A host may put a clean shutdown here.
    std::function<void()> exitProcess;
    // Ends the release check early (the updater's own stop covers its steps).
    std::stop_token stop;
    // Tests only: called with the download's path once it is written, before
    // it is verified.
    std::function<void(const std::filesystem::path& downloaded)> beforeVerify;
};

UpdateSettings updateSettingsFromEnvironment();

// 1 when `left` is newer, -1 when `right` is, 0 when equal. Fields split at
// "-", ".", "_", "v", "V"; each field counts by its leading digits (none: 0);
// a missing field counts as 0. Numbers of any length compare by value.
int compareVersions(std::string_view left, std::string_view right);

// Asks the maker's server for the newest release; never fails: failures are
// told in the record (ok false and the message).
ReleaseInfo checkReleaseVersion(const UpdateSettings& settings);

struct UpdatePaths;
struct UpdateDownload;

// Self-update. The exit after a successful start runs on `tasks`, which must
// outlive this object.
class SelfUpdater {
public:
    SelfUpdater(UpdateSettings settings, BackgroundTasks& tasks);

    const UpdateSettings& settings() const { return settings_; }

    // Downloads, verifies and hands the swap to the script; on success the
    // process ends 500 ms after this returns. Never fails: failures are told in
    // the result, and a failed attempt leaves no downloaded file behind. A second
    // call while one runs (or after one succeeded) is refused.
    UpdateApplyResult applyAppUpdate();

    // Ends a running attempt early: its download and signature fetch stop,
    // and nothing is installed. Any thread.
    void stop();

private:
    UpdateApplyResult attempt();
    // The steps of an attempt, in order; each failure is the message the page shows.
    Result<UpdateDownload> download(const std::string& url, const UpdatePaths& paths);
    Status verify(const UpdateDownload& download, const std::array<unsigned char, 32>& publicKey,
                  const std::string& url);
    Status install(UpdateDownload& download, const UpdatePaths& paths);
    Status startUpdater(const UpdatePaths& paths);

    UpdateSettings settings_;
    BackgroundTasks& tasks_;
    std::atomic<bool> busy_{false};
    std::stop_source stop_;
};

// Routes. `version`: any method; `update/apply`: the dispatcher admits POST only.
void handleVersion(const UpdateSettings& settings, const HttpRequest& request, HttpReply& reply);
void handleUpdateApply(SelfUpdater& updater, const HttpRequest& request, HttpReply& reply);

} // namespace orv
