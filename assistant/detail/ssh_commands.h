#pragma once

// Pieces of the SSH commands that tests reach directly: the command lines as
// sent, the judgement of a read's standard output, and the write with its
// backup and temporary names given rather than drawn, so that a test can meet
// names that already exist.

#include "assistant/remote_limits.h"
#include "assistant/ssh.h"
#include "assistant/store.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace orv::assistant::detail {

// The scripts' exit statuses for their own refusals, by the names common.sh
// gives them ("not_file", "no_root", ...): the table both sides read.
struct SSHExitStatus {
    std::string_view name;
    int status;
};
std::span<const SSHExitStatus> sshExitStatuses();

// The command lines of the three operations, as the login shell receives
// them, in one line: `sh -c LAUNCH orvanta SCRIPT ARG...` with the launch line
// and the script (assistant/remote/, the script through printfEscaped) and
// every argument through shellQuote. `root` is the cleaned root path, the
// paths are relative to it, the names have no folder. The read and the write
// give up on a file that does not open within `openLimit` (whole seconds, at
// least 1), and the script's own watch a second later.
std::string sshScanCommand(std::string_view root, int maxDepth, int maxLines);
std::string sshReadCommand(std::string_view root, std::string_view relativePath, std::chrono::milliseconds openLimit);
std::string sshWriteCommand(std::string_view root, std::string_view relativePath, std::string_view backupName,
                            std::string_view temporaryName, std::size_t bytes, std::chrono::milliseconds openLimit);

// The text as an argument of sh's `printf %b` that gives it back byte for
// byte: each line feed written \n, each backslash \0134, nothing else changed.
std::string printfEscaped(std::string_view text);

// The file in a read's standard output after its two opening lines:
// "__WR_META__", a tab, the size in digits, optionally a tab and the hard-link
// count in digits, and a line feed, then exactly min(size, kSSHReadCap) bytes
// and the end line "__WR_END__" (when the size is 0, at most that many bytes
// before the last end line); whatever follows the end line is not the
// script's and is ignored. Nothing for any other output.
std::optional<RemoteFile> parseSSHReadOutput(std::string_view out);

// As writeOstrikSSHFile, with the backup's and the temporary file's names (no
// folder: both go beside the file's resolved target) given.
Result<std::string> writeSSHFileNamed(std::string_view relativePath, std::string_view backupName,
                                      std::string_view temporaryName, std::string_view text,
                                      const OstrikAccessProfile& profile, const RemoteLimits& limits);

} // namespace orv::assistant::detail
