#include "core/audits_dir.h"

#include "platform/user_dirs.h"

#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <system_error>

namespace orv {
namespace {

const char* programArgument = "";

std::filesystem::path chooseAuditsDir()
{
    if (const char* env = std::getenv("ORVANTA_AUDITS_DIR"); env != nullptr && *env != '\0') {
        return std::filesystem::path(env);
    }
    std::filesystem::path exe = platform::executablePath(programArgument);
    if (!exe.empty() && platform::folderWritable(exe.parent_path())) {
        return exe.parent_path() / "audits";
    }
    std::filesystem::path data = platform::userDataBase();
    if (!data.empty()) {
        return data / "Orvanta" / "audits";
    }
    return exe.parent_path() / "audits";
}

// create_directories uses the process umask over 0777; the folder is meant to be
// 0755, so each created component is set explicitly.
void createFolder(const std::filesystem::path& dir)
{
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) {
        return;
    }
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        createFolder(dir.parent_path());
    }
    if (::mkdir(dir.c_str(), 0755) == 0) {
        ::chmod(dir.c_str(), 0755);
    }
}

} // namespace

void setProgramArgument(const char* argv0)
{
    programArgument = argv0 == nullptr ? "" : argv0;
}

std::filesystem::path auditsDir()
{
    std::filesystem::path dir = chooseAuditsDir();
    createFolder(dir);
    return dir;
}

} // namespace orv
