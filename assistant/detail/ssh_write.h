#pragma once

// The SSH write with its backup and temporary names given rather than drawn,
// so that a test can meet names that already exist.

#include "assistant/ostrik_remote.h"
#include "assistant/ostrik_store.h"
#include "core/result.h"

#include <string>
#include <string_view>

namespace orv::detail {

// As writeOstrikSSHFile, with `backup` and `temporary` relative to the root.
Result<std::string> writeSSHFileNamed(std::string_view relativePath, std::string_view backup,
                                      std::string_view temporary, std::string_view text,
                                      const OstrikAccessProfile& profile, const OstrikRemoteLimits& limits);

} // namespace orv::detail
