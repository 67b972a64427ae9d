#pragma once

// What the site lookups and the PageSpeed requests take from their surroundings:
// the resolver, the service origins, the time limits and a stop request. The
// program leaves everything at its default (the system's resolver, the origins
// of the environment settings, the specified limits); tests put fakes and short
// limits here.

#include "net/tls_check.h"
#include "platform/dns_resolver.h"

#include <chrono>
#include <optional>
#include <stop_token>
#include <string>

namespace orv {

struct PageSpeedOptions {
    std::chrono::milliseconds requestTimeout{35'000}; // per attempt
    std::chrono::milliseconds retryPause{900};
    std::optional<std::string> origin; // unset: serviceOrigin(OutsideService::PageSpeed)
    std::stop_token stop;              // a stop request skips the pause and the second attempt
};

struct SiteLookupOptions {
    const platform::Resolver* resolver = nullptr; // null: the system's; must outlive the call
    std::optional<TLSCheckOptions> tls;           // unset: tlsCheckDefaults()
    // Unset: the environment settings of the services.
    std::optional<std::string> geoOrigin;
    std::optional<std::string> rdapOrigin;
    std::optional<std::string> faviconOrigin;
    PageSpeedOptions pageSpeed;
};

} // namespace orv
