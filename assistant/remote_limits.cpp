/*
 * Turns the durations of RemoteLimits into steady-clock deadlines and words the errors of waits
 * that end. The constructor fixes the end of the total cap once; until() measures each wait from
 * its own call and cuts it at that end, which timeout() checks again to tell which limit ran out.
 */
#include "assistant/remote_limits.h"

#include "core/text.h"

#include <algorithm>

namespace orv::assistant {

namespace {

constexpr std::chrono::milliseconds kStopCheck{100};

long long wholeSeconds(std::chrono::milliseconds limit)
{
    // A limit of 1.5 s reads "2 s": the text never claims a shorter wait.
    const long long seconds = (limit.count() + 999) / 1000;
    // A limit of zero or below rounds to 0 or less; the text then says 1 s.
    return std::max(seconds, 1LL);
}

} // namespace

RemoteClock::RemoteClock(const RemoteLimits& limits, std::string_view protocol) : limits_(limits), protocol_(protocol)
{
    // Without a cap totalEnd_ holds no deadline, so its readers test capped_ first.
    if (limits_.total.count() > 0) {
        totalEnd_ = Clock::now() + limits_.total;
        capped_ = true;
    }
}

RemoteClock::Clock::time_point RemoteClock::until(std::chrono::milliseconds limit) const
{
    const Clock::time_point end = Clock::now() + limit;
    return capped_ ? std::min(end, totalEnd_) : end;
}

Error RemoteClock::timeout(std::chrono::milliseconds limit) const
{
    // When the wait ended on the total cap, that is the limit that ran out.
    const std::chrono::milliseconds expired = capped_ && Clock::now() >= totalEnd_ ? limits_.total : limit;
    // With idle 30 s and total 120 s, a wait begun at 110 s ends at 120 s and reports 120 s.
    return Error{printfText("%s: timeout after %lld s", protocol_.c_str(), wholeSeconds(expired))};
}

Error RemoteClock::stopped() const
{
    return Error{protocol_ + ": stopped"};
}

RemoteClock::Clock::time_point RemoteClock::slice(Clock::time_point until)
{
    return std::min(until, Clock::now() + kStopCheck);
}

std::string hostPort(std::string_view host, std::int64_t port)
{
    std::string address;
    if (host.find(':') != std::string_view::npos) {
        address += '[';
        address += host;
        address += ']';
    }
    else {
        address += host;
    }
    address += ':';
    address += std::to_string(port);
    return address;
}

bool hasControlByte(std::string_view text)
{
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Where char is signed, UTF-8 bytes from 0x80 up would be negative and pass as below 0x20.
        const auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

} // namespace orv::assistant
