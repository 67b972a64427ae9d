#pragma once

// One SSH connection that runs one command: the TCP connection, the key
// exchange, the host-key check, the login and the command with its standard
// input, output, error and exit status. libssh runs non-blocking, so every wait
// is ours and ends at a deadline or a stop.

#include "assistant/remote_limits.h"
#include "assistant/ssh.h"
#include "assistant/store.h"
#include "core/result.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace orv::assistant::detail {

struct SSHCommand {
    std::string line;
    std::optional<std::string_view> input; // fed to standard input, which is then closed
    std::size_t outCap = 0;                // standard output beyond this ends the command
    // A total limit that runs out while the command runs gives the output read
    // so far, marked `cut`, instead of the timeout.
    bool partialAtTotal = false;
    // Above zero: standard output's line "__WR_START__" must be followed by
    // "__WR_OPEN__" within this time, or the command ends, `openLate` set.
    std::chrono::milliseconds openLimit{0};
};

// Where a command with an open limit stands between its two lines.
enum class SSHOpenMark { none, started, opened, other };

struct SSHCommandOutput {
    std::string out;
    std::string err; // more than 64 KiB ends the command
    std::optional<int> exitStatus;
    std::optional<std::string> exitSignal; // the signal that ended it, as the server names it ("KILL")
    bool outOverflow = false;
    bool errOverflow = false;
    bool cut = false; // see SSHCommand::partialAtTotal
    SSHOpenMark openMark = SSHOpenMark::none;
    bool openLate = false; // see SSHCommand::openLimit
    // The session broke while the command ran (not a deadline, which fails the
    // whole run): the command's result is unknown.
    std::optional<Error> failure;
    // Standard input could not be delivered whole.
    std::optional<Error> inputFailure;
};

// The connection, host-key and login failures come back as the error, in the
// SSH layer's own words, as do an expired deadline and a stop. However it
// ends, the session is disconnected and freed and its socket closed.
Result<SSHCommandOutput> runSSHCommand(const OstrikAccessProfile& profile, const SSHAuthMethods& auth,
                                       const SSHCommand& command, const RemoteLimits& limits);

} // namespace orv::assistant::detail
