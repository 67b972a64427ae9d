/*
 * Opens TCP connections and moves bytes over them, with deadlines for connecting, reading and
 * writing. Sockets are non-blocking from creation: reads and writes try the system call first,
 * fall back on waitFd() when it would block, then try again. Each TcpSocket owns its descriptor,
 * with -1 marking one that was moved from. SigpipeBlock stands apart and covers writes made by
 * other code on the thread that creates it.
 */
#include "platform/tcp_socket.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <memory>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

namespace orv::platform {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

int millisUntil(TcpSocket::Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TcpSocket::Clock::now());
    if (left.count() <= 0) {
        return 0;
    }
    // Keeps the value within poll's int: a 90-second wait becomes one poll of 60000 ms and another
    // of about 30000.
    return left.count() > 60'000 ? 60'000 : static_cast<int>(left.count());
}

// True means poll reported something, which includes an error or hangup, so the caller learns the
// outcome from its next socket call. The timeout is worked out anew each round, so interruptions
// do not stretch the wait. A deadline already past still gets one poll with timeout 0.
bool waitFd(int fd, short events, TcpSocket::Clock::time_point deadline)
{
    for (;;) {
        pollfd entry{fd, events, 0};
        const int timeout = millisUntil(deadline);
        const int ready = ::poll(&entry, 1, timeout);
        if (ready > 0) {
            return true;
        }
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0 && TcpSocket::Clock::now() < deadline) {
            continue; // a wait capped at a minute
        }
        return false;
    }
}

} // namespace

std::optional<TcpSocket> TcpSocket::connect(std::string_view host, int port, Clock::time_point deadline,
                                            std::string& error, const std::stop_token& stop)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* raw = nullptr;
    const std::string name(host);
    const std::string service = std::to_string(port);
    if (const int rc = getaddrinfo(name.c_str(), service.c_str(), &hints, &raw); rc != 0) {
        error = std::string("cannot resolve host: ") + gai_strerror(rc);
        return std::nullopt;
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(raw);
    // Stands if no address is tried; a failing address overwrites it. Success does not clear it,
    // so `error` has meaning only with nullopt.
    error = "no address to connect to";
    for (const addrinfo* it = list.get(); it != nullptr; it = it->ai_next) {
        const int fd = ::socket(it->ai_family, it->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, it->ai_protocol);
        if (fd < 0) {
            error = std::string("cannot open a socket: ") + std::strerror(errno);
            continue;
        }
        // Owns fd from here on, so leaving this round closes it unless the socket itself is
        // returned.
        TcpSocket socket(fd);
        if (::connect(fd, it->ai_addr, it->ai_addrlen) == 0) {
            return socket;
        }
        if (errno != EINPROGRESS) {
            error = std::string("connect failed: ") + std::strerror(errno);
            continue;
        }
        // Waits in short slices, so that a stop is seen.
        bool connected = false;
        while (!connected && !stop.stop_requested() && Clock::now() < deadline) {
            // With 250 ms left the slices are about 100, 100 and 50 ms.
            connected = waitFd(fd, POLLOUT, std::min(deadline, Clock::now() + std::chrono::milliseconds(100)));
        }
        // The deadline covers all addresses together, so running out of time ends the whole
        // attempt instead of moving on to the next one.
        if (!connected) {
            error = stop.stop_requested() ? "connect stopped" : "connect timed out";
            return std::nullopt;
        }
        // A refused connection also wakes the wait above; SO_ERROR tells it from a successful one,
        // and a refusal moves on to the next address.
        int soError = 0;
        socklen_t length = sizeof(soError);
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &length) != 0) {
            soError = errno;
        }
        if (soError == 0) {
            return socket;
        }
        error = std::string("connect failed: ") + std::strerror(soError);
    }
    return std::nullopt;
}

TcpSocket::TcpSocket(TcpSocket&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

TcpSocket& TcpSocket::operator=(TcpSocket&& other) noexcept
{
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        fd_ = other.fd_;
        other.fd_ = -1;
    }
    return *this;
}

TcpSocket::~TcpSocket()
{
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

bool TcpSocket::wait(bool forWrite, Clock::time_point deadline) const
{
    return waitFd(fd_, forWrite ? POLLOUT : POLLIN, deadline);
}

// Tries recv before waiting, so data already there is returned even past the deadline. The buffer
// must not be empty: a zero-length recv returns 0, which reads as `closed`.
TcpSocket::Io TcpSocket::readSome(std::span<char> buffer, Clock::time_point deadline) const
{
    for (;;) {
        const ssize_t got = ::recv(fd_, buffer.data(), buffer.size(), 0);
        if (got > 0) {
            return Io{IoStatus::done, static_cast<std::size_t>(got), {}};
        }
        if (got == 0) {
            return Io{IoStatus::closed, 0, {}};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return Io{IoStatus::failed, 0, std::string("read failed: ") + std::strerror(errno)};
        }
        if (!waitFd(fd_, POLLIN, deadline)) {
            return Io{IoStatus::timedOut, 0, {}};
        }
    }
}

// May send only part: of 10000 bytes it can report `done` with 4096, and the caller goes on from
// offset 4096.
TcpSocket::Io TcpSocket::writeSome(std::string_view bytes, Clock::time_point deadline) const
{
    for (;;) {
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent >= 0) {
            return Io{IoStatus::done, static_cast<std::size_t>(sent), {}};
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return Io{IoStatus::failed, 0, std::string("write failed: ") + std::strerror(errno)};
        }
        if (!waitFd(fd_, POLLOUT, deadline)) {
            return Io{IoStatus::timedOut, 0, {}};
        }
    }
}

std::string TcpSocket::peerAddress() const
{
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    char host[NI_MAXHOST] = {};
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&address), length, host, sizeof(host), nullptr, 0, NI_NUMERICHOST) !=
        0) {
        return {};
    }
    return host;
}

UniqueFd TcpSocket::duplicate() const
{
    // Both descriptors share one connection and its non-blocking mode. Close-on-exec belongs to
    // the single descriptor and would not carry over with plain dup().
    return UniqueFd(::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
}

SigpipeBlock::SigpipeBlock()
{
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    sigset_t old;
    pthread_sigmask(SIG_BLOCK, &pipe, &old);
    // Lets blocks nest: an inner one finds SIGPIPE already blocked and leaves the mask and any
    // pending signal to the outer one.
    wasBlocked_ = sigismember(&old, SIGPIPE) == 1;
}

SigpipeBlock::~SigpipeBlock()
{
    if (wasBlocked_) {
        return;
    }
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    const timespec none{0, 0};
    // Takes pending signals with a zero timeout, so it ends at once when none is left. This has to
    // come before the unblocking, or a pending SIGPIPE would be delivered and, by default, end the
    // process.
    while (sigtimedwait(&pipe, nullptr, &none) == SIGPIPE) {
    }
    pthread_sigmask(SIG_UNBLOCK, &pipe, nullptr);
}

} // namespace orv::platform
