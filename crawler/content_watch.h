#pragma once

// The text uniqueness check at the Content Watch service: one form POST for the
// site URL, the percent read from the reply. Error texts never hold the key.

#include "core/result.h"
#include "net/http_client.h"

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The uniqueness in percent (any range), or why there is none. `client` is the
// site-lookup client (no redirects followed, 8 s). `origin` replaces the
// service's origin setting (tests); unset: serviceOrigin(OutsideService::ContentWatch).
// Waits for the service; any thread.
Result<double> checkContentWatchURL(std::string_view siteURL, std::string_view key, const HTTPClient& client,
                                    const std::optional<std::string>& origin = std::nullopt);

// The percent of a text value: "," read as ".", leading blanks skipped, a
// decimal number read from the start and the rest ignored.
std::optional<double> percentFromText(std::string_view text);

} // namespace orv
