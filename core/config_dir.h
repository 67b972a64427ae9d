#pragma once

// The per-user configuration folder "Orvanta" (templates, the active template id,
// the assistant's stores) and the one-time copy of the legacy "Wrenlet" folder
// beside it.

#include "core/result.h"

#include <filesystem>

namespace orv {

// The configuration folder's path. Never fails and never creates the folder
// itself (its users create it before writing), but copies the legacy folder into
// it first when the folder does not exist yet. Any thread may call it; copies run
// one at a time.
std::filesystem::path wrenletConfigDir();

// Creates `folder` with its missing parents, each new one with mode 0755, before
// a store writes into it. An existing folder is left as it is. Errors read
// "create folder <path>: <reason>".
Status createConfigFolder(const std::filesystem::path& folder);

// Copies the legacy tree into `target` when nothing exists at `target` and
// `legacy` is a folder. Regular files only (links and special files are
// skipped), never overwriting, files 0600, folders 0755. Reports nothing: an
// entry that fails is skipped and the copy goes on.
void migrateLegacyConfigDir(const std::filesystem::path& legacy, const std::filesystem::path& target);

} // namespace orv
