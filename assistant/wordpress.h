#pragma once

// The login check of a WordPress access profile (kind "wordpress"), over the
// site's REST interface. It runs on the caller's thread with a client of its own.

#include "assistant/access.h"

#include <cstddef>
#include <string>
#include <utility>

namespace orv::assistant {

// The WordPress check reads at most this much of the answer.
inline constexpr std::size_t kWordPressBodyCap = 1'048'576;
inline constexpr int kWordPressRedirects = 10;

// GET of "<site URL>/wp-json/wp/v2/users/me" with basic authentication; the
// credentials go along on a redirect only to the same host or a subdomain of it
// and never after one from https to http. For a normalised profile.
std::pair<bool, std::string> testOstrikWordPressAccess(const OstrikAccessProfile& profile,
                                                       const AccessSettings& settings = {});

} // namespace orv::assistant
