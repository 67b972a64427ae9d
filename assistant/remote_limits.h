#pragma once

// What the FTP client and the SSH commands share: the limits every remote step
// runs under, the clock that turns them into deadlines, the "host:port" form of
// an address, and the check that keeps control characters out of what is sent.
//
// Every wait on the network ends at a deadline: a connection gets `connect`,
// the SSH key exchange and login together get `handshake`, and every other wait
// (a reply, a data read or write, a command's output) ends after `idle` without
// progress. `total` caps the whole operation (a login test, a file read, each
// of the apply's read and write), so a peer that trickles a byte at a time
// cannot hold it for ever; a tree scan, which lists folder after folder, runs
// under `scanTotal` instead. A wait also ends soon after `stop` is requested.
// Tests inject short limits.

#include "core/result.h"

#include <chrono>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>

namespace orv::assistant {

struct RemoteLimits {
    std::chrono::milliseconds connect{20'000};
    std::chrono::milliseconds handshake{30'000};
    std::chrono::milliseconds idle{30'000};
    std::chrono::milliseconds total{120'000};     // 0: no cap on the whole operation
    std::chrono::milliseconds scanTotal{600'000}; // in place of `total` for a tree scan
    // An SSH read from its script's start to the file's open (a FIFO put at
    // the name would hold the open); the server's script ends after as long.
    std::chrono::milliseconds open{5'000};
    std::stop_token stop;
};

// The deadlines of one operation, started when the operation starts. Used by the
// one thread that runs the operation.
class RemoteClock {
public:
    using Clock = std::chrono::steady_clock;

    // `protocol` names the errors: "ftp" or "ssh".
    RemoteClock(const RemoteLimits& limits, std::string_view protocol);

    const RemoteLimits& limits() const { return limits_; }

    // The end of a wait that may last `limit` from now, never past the total cap.
    Clock::time_point until(std::chrono::milliseconds limit) const;
    // The error of a wait that ended at `until(limit)` without its event:
    // "PROTOCOL: timeout after N s" with the limit that ran out.
    Error timeout(std::chrono::milliseconds limit) const;

    // Whether the total cap is set and has passed.
    bool totalExpired() const { return capped_ && Clock::now() >= totalEnd_; }

    bool stopRequested() const { return limits_.stop.stop_requested(); }
    // "PROTOCOL: stopped".
    Error stopped() const;

    // A short wait inside `until`, so a stop is seen within a fraction of a second.
    static Clock::time_point slice(Clock::time_point until);

private:
    RemoteLimits limits_;
    std::string protocol_;
    Clock::time_point totalEnd_;
    bool capped_ = false;
};

// A file's bytes as a backend read them, with what the apply needs to know of
// the file.
struct RemoteFile {
    std::string bytes;          // as read: at most the backend's read cap
    std::int64_t size = 0;      // the file's size as the server gave it; 0 when it gave none
    std::int64_t hardLinks = 0; // the file's hard-link count; 0 when the server gave none
    bool modeUnknown = false;   // the listing showed no mode for the file
    // Every byte the file holds came: the size stands even at 0, whatever an
    // older tree entry said.
    bool whole = false;
};

// What a write could not keep of the file, for the apply to say.
struct WriteNotes {
    bool modeUnknown = false;   // no mode known; an FTP write refuses such a file
    std::int64_t hardLinks = 0; // the file's link count, when known
};

// "host:port", or "[host]:port" for an IPv6 literal (a host holding ":").
std::string hostPort(std::string_view host, std::int64_t port);

// Whether the text holds a byte below 0x20 or 0x7F.
bool hasControlByte(std::string_view text);

} // namespace orv::assistant
