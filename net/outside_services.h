#pragma once

// Where the outside services live, and how their keys stay out of every text.
//
// Each service is reached through an origin (scheme, host, optional port) that is
// a setting: its environment variable replaces the default origin while the paths
// and queries stay as the callers write them. Plain http is accepted for the
// geolocation service (whose default is http) and otherwise only for loopback
// hosts, so a setting can point a test at a local fake but never downgrade a
// real service.

#include "core/result.h"

#include <string>
#include <string_view>

namespace orv {

enum class OutsideService { PageSpeed, ContentWatch, RDAP, Geolocation, Favicon };

// The origin without a trailing "/", e.g. "https://rdap.org"; an error when the
// setting is not a usable origin. Reads the environment on every call.
Result<std::string> serviceOrigin(OutsideService service);

// The same rule on a given setting: null or empty gives `fallback`.
Result<std::string> originFromSetting(std::string_view name, const char* setting, std::string_view fallback,
                                      bool plainHttpAllowed);

// Whether an address taken from a setting of the program's own services may be
// asked at all: a parsable http(s) URL, plain http only for loopback hosts and
// not at all with `httpsOnly`. The error is the reason, ready to show.
Status checkOutboundUrl(std::string_view url, bool httpsOnly);

// A setting's origin ("https://host[:port]", trailing slashes dropped) joined
// with an absolute path.
std::string joinOrigin(std::string_view origin, std::string_view path);

// `text` with every occurrence of the key replaced by "***": the key as given,
// trimmed, and written as a query or form value (upper- or lower-case escapes,
// "+" or "%20" for a space). A blank key changes nothing.
std::string scrubKey(std::string text, std::string_view key);

} // namespace orv
