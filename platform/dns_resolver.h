#pragma once

// The host's DNS facts through the system's resolver, behind an interface so that
// tests answer from a table and never ask the network. A lookup has no time-out of
// its own: the resolver's configured limits apply. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::platform {

struct MXRecord {
    int preference = 0;
    std::string host; // as the answer writes it, trailing dot included

    friend bool operator==(const MXRecord&, const MXRecord&) = default;
};

// Every lookup gives nullopt when the resolver failed or the name does not exist.
class Resolver {
public:
    virtual ~Resolver() = default;
    // IPv4 and IPv6 addresses in the resolver's order, each once.
    virtual std::optional<std::vector<std::string>> lookupAddresses(std::string_view host) const = 0;
    // In the answer's order.
    virtual std::optional<std::vector<MXRecord>> lookupMX(std::string_view host) const = 0;
    virtual std::optional<std::vector<std::string>> lookupNS(std::string_view host) const = 0;
};

// getaddrinfo for addresses, res_nquery for MX and NS.
const Resolver& systemResolver();

} // namespace orv::platform
