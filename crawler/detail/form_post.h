#pragma once

// A form POST for the uniqueness check. The crawler's HTTPClient sends only GET
// and HEAD, so this sends one POST with the same transport rules (http and
// https only, no proxy, no netrc, no cookies, certificates verified with the
// CA file of ORVANTA_CA_FILE added, gzip, capped headers and body) and the
// client's time limits. It never follows a redirect: the one caller's client
// does not either.

#include "core/result.h"
#include "crawler/http_client.h"

#include <cstddef>
#include <string_view>

namespace orv::detail {

Result<HTTPResponse> postForm(const HTTPClient& client, std::string_view url, const HTTPHeaders& headers,
                              std::string_view body, std::size_t bodyLimit);

} // namespace orv::detail
