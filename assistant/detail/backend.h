#pragma once

// The file backends behind the access operations: one per protocol, each in a
// file of its own (assistant/ftp_files.cpp, assistant/ssh.cpp) filling one
// table of operations, and the one table of profile kinds that access.cpp and
// the store pick them by. access.cpp keeps the rules every backend shares:
// normalising the profile, resolving the path, the write cap and line endings.
// Every operation takes a normalised profile, runs on the caller's thread with
// connections of its own and shares nothing.

#include "assistant/access.h"
#include "assistant/paths.h"
#include "assistant/remote_limits.h"
#include "assistant/store.h"
#include "core/result.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orv::assistant::detail {

// The refusal of a folder given where a file is wanted.
inline constexpr std::string_view kNotAFolder = "укажи файл, а не папку";

struct FileBackend {
    // What a login test says before the count of what it found.
    std::string_view loginConfirmed;
    // The tree under the root; `cut` as for scanOstrikAccessProfile.
    Result<std::vector<OstrikFileEntry>> (*scan)(int maxDepth, int maxItems, const OstrikAccessProfile& profile,
                                                 const RemoteLimits& limits, bool* cut);
    // The bytes of a file by its path relative to the root.
    Result<RemoteFile> (*read)(const RemotePath& path, const OstrikAccessProfile& profile, const RemoteLimits& limits);
    // Replaces a file's text, keeping a backup; gives the backup's path.
    Result<std::string> (*write)(const RemotePath& path, std::string_view text, const OstrikAccessProfile& profile,
                                 const RemoteLimits& limits, WriteNotes* notes);
};

extern const FileBackend kFTPBackend; // assistant/ftp_files.cpp
extern const FileBackend kSSHBackend; // assistant/ssh.cpp

// A kind of access profile.
struct ProfileKind {
    std::string_view name;    // as a normalised profile spells it
    std::int64_t defaultPort; // 0: none
    // The file operations; nothing for a kind that only checks a login.
    const FileBackend* files;
    // The login check of a kind without files; one with files checks by a
    // shallow scan.
    std::pair<bool, std::string> (*test)(const OstrikAccessProfile& profile, const AccessSettings& settings);
};

// The kind of that name, or nothing for a name of no known kind.
const ProfileKind* findProfileKind(std::string_view name);

} // namespace orv::assistant::detail
