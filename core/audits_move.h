#pragma once
// The one move of the audits folder from beside the executable, where builds
// before the data folder kept it (and where a rebuild deletes it), to the data
// folder.
//
// The earlier folder counts only when it is a folder (not a link) that holds
// entries, and it moves only while the new folder does not exist: renamed in
// one step where both lie on one file system; else copied whole (folders and
// regular files with their modes and times; links and special files are left
// out, never followed) into a hidden folder beside the new one, which is then
// renamed into place. A copy never changes the earlier folder, and a hidden
// folder left by a copy cut short (it holds only copies) is deleted before the
// next try. Nothing that exists is overwritten: a new folder that appears
// meanwhile keeps the earlier one where it is. Paths stored inside the moved
// files (the page bodies a crawl file names) are not rewritten.
//
// Runs once, at the program's start, before anything asks for the audits
// folder; it takes no lock and must not run beside another start.
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>

namespace orv {

enum class AuditsMove {
    nothing,     // no earlier folder with entries, or ORVANTA_AUDITS_DIR names the folder
    renamed,     // the earlier folder is the new one now
    copied,      // the new folder is a copy; the earlier one is as it was
    leftInPlace, // the new folder already exists: the earlier files stay where they are
    failed,      // nothing is in the new folder's place; the earlier folder is as it was
};

struct AuditsMoveHooks {
    // One line for the user each (Russian): what is renamed or copied, how
    // much, how far the copy is, and where files were left. Empty: nothing said.
    std::function<void(const std::string& line)> say;
    // The one-step rename of the earlier folder, as platform::renameNoReplace
    // (0 or the errno). Empty: that one. Tests hand in EXDEV.
    std::function<int(const std::filesystem::path& from, const std::filesystem::path& to)> rename;
    // Asked before each file is copied, with its path inside the folder; false
    // cuts the copy short there, as a failed read would. Empty: never.
    std::function<bool(const std::filesystem::path& relative)> copying;
    // How often a running copy says how far it is.
    std::chrono::milliseconds progressEvery{2000};
};

// Moves `from` to `to` as the header says.
AuditsMove moveAuditsFolder(const std::filesystem::path& from, const std::filesystem::path& to,
                            const AuditsMoveHooks& hooks = {});

// The program's move: legacyAuditsDir() to dataAuditsDir(), unless
// ORVANTA_AUDITS_DIR names the audits folder or either cannot be named.
AuditsMove moveLegacyAuditsDir(const AuditsMoveHooks& hooks = {});

} // namespace orv
