/*
 * Works out the audits folder afresh on each call, trying the environment, the data folder and the
 * executable's folder in turn; only auditsDir creates the result. The one stored value is the
 * program argument, which the executable lookup reads.
 */
#include "core/audits_dir.h"

#include "platform/user_dirs.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace orv {
namespace {

const char* programArgument = "";

const char* environmentAuditsDir()
{
    const char* env = std::getenv("ORVANTA_AUDITS_DIR");
    return env != nullptr && *env != '\0' ? env : nullptr;
}

std::filesystem::path chooseAuditsDir()
{
    if (const char* env = environmentAuditsDir()) {
        return std::filesystem::path(env);
    }
    if (std::filesystem::path data = dataAuditsDir(); !data.empty()) {
        return data;
    }
    const std::filesystem::path legacy = legacyAuditsDir();
    // With no executable path either, "audits" is relative to the current directory.
    return legacy.empty() ? std::filesystem::path("audits") : legacy;
}

// create_directories uses the process umask over 0777; the folder is meant to be
// 0755, so each created component is set explicitly.
void createFolder(const std::filesystem::path& dir)
{
    std::error_code ec;
    if (dir.empty() || std::filesystem::is_directory(dir, ec)) {
        return;
    }
    // Parents come first because mkdir makes a single level; the root is its own parent, which
    // ends the recursion.
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        createFolder(dir.parent_path());
    }
    // The mode is set only on a folder made here; one that already exists keeps its own.
    if (::mkdir(dir.c_str(), 0755) == 0) {
        ::chmod(dir.c_str(), 0755);
    }
}

} // namespace

void setProgramArgument(const char* argv0)
{
    // Keeps the pointer, not a copy, so the string must outlive every later lookup.
    programArgument = argv0 == nullptr ? "" : argv0;
}

std::filesystem::path auditsDir()
{
    std::filesystem::path dir = chooseAuditsDir();
    createFolder(dir);
    return dir;
}

std::filesystem::path legacyAuditsDir()
{
    const std::filesystem::path exe = platform::executablePath(programArgument);
    return exe.empty() ? std::filesystem::path() : exe.parent_path() / "audits";
}

std::filesystem::path dataAuditsDir()
{
    const std::filesystem::path data = platform::userDataBase();
    return data.empty() ? data : data / "Orvanta" / "audits";
}

bool auditsDirFromEnvironment()
{
    return environmentAuditsDir() != nullptr;
}

} // namespace orv
