#pragma once

// A TCP connection with a connect deadline, for protocols that drive the socket
// themselves (the TLS certificate check, the assistant's FTP and SSH). The socket
// is non-blocking once connected; wait(), readSome() and writeSome() are how the
// caller blocks, always with a deadline.

#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace orv::platform {

class TcpSocket {
public:
    using Clock = std::chrono::steady_clock;

    // Resolves `host` (a name or an address literal) and connects to the first
    // address that answers before `deadline`, giving up soon after `stop` is
    // requested (the name lookup itself is not cut short). On failure `error`
    // says why.
    static std::optional<TcpSocket> connect(std::string_view host, int port, Clock::time_point deadline,
                                            std::string& error, const std::stop_token& stop = {});

    TcpSocket(TcpSocket&& other) noexcept;
    TcpSocket& operator=(TcpSocket&& other) noexcept;
    TcpSocket(const TcpSocket&) = delete;
    TcpSocket& operator=(const TcpSocket&) = delete;
    ~TcpSocket();

    // The descriptor, for libraries that take one; it stays owned by this object.
    int handle() const { return fd_; }

    // Blocks until the socket can be read (or written) or the deadline passes;
    // false at the deadline.
    bool wait(bool forWrite, Clock::time_point deadline) const;

    enum class IoStatus { done, closed, timedOut, failed };
    struct Io {
        IoStatus status = IoStatus::failed;
        std::size_t bytes = 0; // moved by this call; above 0 only with `done`
        std::string error;     // with `failed`
    };
    // Reads what has arrived, waiting for the first byte until the deadline;
    // `closed` when the peer has ended its side.
    Io readSome(std::span<char> buffer, Clock::time_point deadline) const;
    // Writes as much as the socket takes without blocking past the deadline. A
    // peer that went away is `failed`, never a SIGPIPE.
    Io writeSome(std::string_view bytes, Clock::time_point deadline) const;

    // The numeric address of the peer ("127.0.0.1", "::1"), empty when unknown.
    std::string peerAddress() const;

    // A second descriptor of the same connection for a library that closes the
    // descriptor it is given; this object keeps and closes its own.
    UniqueFd duplicate() const;

private:
    explicit TcpSocket(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// Keeps SIGPIPE from ending the process while this thread writes to a socket
// the peer may have closed (libraries such as OpenSSL write with plain write()).
// The signal is blocked for the calling thread only, and one raised meanwhile is
// taken off before the old mask returns.
class SigpipeBlock {
public:
    SigpipeBlock();
    ~SigpipeBlock();
    SigpipeBlock(const SigpipeBlock&) = delete;
    SigpipeBlock& operator=(const SigpipeBlock&) = delete;

private:
    bool wasBlocked_ = false;
};

} // namespace orv::platform
