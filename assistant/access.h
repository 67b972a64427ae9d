#pragma once

// What the assistant does through an access profile: try a login, scan the
// site's file tree, read one file into a preview and write one text file with
// a backup beside it. These are the only ways the assistant touches a remote
// site. Each operation works on its own copy of the profile, normalised here,
// and changes nothing stored: recording a result is the caller's business.
//
// Every function runs on the caller's thread with connections of its own and
// shares nothing. The routes call test, scan and read without the assistant's
// store mutex; the apply calls read and write while holding it.

#include "assistant/paths.h"
#include "assistant/remote_limits.h"
#include "assistant/store.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::assistant {

// The limits the operations run under; tests shorten them.
struct AccessSettings {
    RemoteLimits remote;                           // FTP and SSH
    std::chrono::milliseconds httpTimeout{20'000}; // the WordPress check, body included
};

inline constexpr int kScanDefaultDepth = 6;
inline constexpr int kScanDefaultItems = 800;
// The longest text apply writes (96 KB).
inline constexpr std::size_t kWriteCap = 98'304;

// A login tried: a success flag and the text shown. Never fails otherwise.
std::pair<bool, std::string> testOstrikAccessProfile(const OstrikAccessProfile& profile,
                                                     const AccessSettings& settings = {});

// The file tree (folders first, then by path); a depth or item count of 0 or
// less takes the defaults 6 and 800. The scan runs under the limits' `scanTotal`;
// when that runs out, the tree gathered so far comes back and `cut` is set.
Result<std::vector<OstrikFileEntry>> scanOstrikAccessProfile(int maxDepth, int maxItems,
                                                             const OstrikAccessProfile& profile,
                                                             const AccessSettings& settings = {}, bool* cut = nullptr);

// A preview of the file at `path` (as typed or picked, resolved against the
// root). A file with a binary extension is never read: no connection is made.
Result<OstrikFilePreview> readOstrikAccessFile(std::string_view path, const OstrikAccessProfile& profile,
                                               const RemoteLimits& limits = {});

// Writes the text over a writable text file of at most 96 KB and gives the
// backup's path: joined with the root over FTP, relative to it over SSH. Line
// endings become LF, or CR LF for the style "crlf" (the file's own, from its
// preview), so that only the changed lines change. The path is relative to
// the root as a preview holds it: it is not resolved again.
Result<std::string> writeOstrikAccessFile(std::string_view relativePath, std::string_view text,
                                          const OstrikAccessProfile& profile, const RemoteLimits& limits = {},
                                          std::string_view lineEndings = {}, WriteNotes* notes = nullptr);

} // namespace orv::assistant
