/*
 * Starts a detached program with posix_spawn and reports the id of the current process.
 * spawnDetached collects the redirections and the working directory in a list of file actions,
 * which the child carries out in order before it runs the program. The calls that fill the list
 * are chained on rc, so the first failure skips the rest and its code becomes the error text.
 */
#include "platform/process_spawn.h"

#include <cstring>
#include <memory>

#include <fcntl.h>
#include <spawn.h>
#include <unistd.h>

extern char** environ;

namespace orv::platform {
namespace {

// Frees the action list on every return path; not copyable, since two owners would destroy it
// twice.
struct FileActions {
    posix_spawn_file_actions_t actions;
    FileActions() { posix_spawn_file_actions_init(&actions); }
    ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
    FileActions(const FileActions&) = delete;
    FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttributes {
    posix_spawnattr_t attributes;
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

bool spawnFailed(int code, std::string& error)
{
    error = std::strerror(code);
    return false;
}

} // namespace

bool spawnDetached(const std::vector<std::string>& argv, const std::filesystem::path& workdir, std::string& error)
{
    if (argv.empty() || argv.front().empty() || argv.front().front() != '/') {
        error = "program path must be absolute";
        return false;
    }
    FileActions files;
    int rc = posix_spawn_file_actions_addopen(&files.actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) {
        rc = posix_spawn_file_actions_addopen(&files.actions, 1, "/dev/null", O_WRONLY, 0);
    }
    if (rc == 0) {
        // Must come after the action that opens descriptor 1, because standard error becomes a
        // copy of it.
        rc = posix_spawn_file_actions_adddup2(&files.actions, 1, 2);
    }
    // An empty workdir leaves the child in this program's current directory.
    if (rc == 0 && !workdir.empty()) {
        rc = posix_spawn_file_actions_addchdir_np(&files.actions, workdir.c_str());
    }
    if (rc != 0) {
        return spawnFailed(rc, error);
    }
    // A session of its own: the helper must survive the end of this program and
    // of the terminal or desktop session group that started it.
    SpawnAttributes attributes;
    rc = posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSID);
    if (rc != 0) {
        return spawnFailed(rc, error);
    }

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    pid_t child = 0;
    // posix_spawn returns the error number itself instead of setting errno, so rc goes straight to
    // strerror.
    rc = posix_spawn(&child, args.front(), &files.actions, &attributes.attributes, args.data(), environ);
    if (rc != 0) {
        return spawnFailed(rc, error);
    }
    return true;
}

int currentProcessId()
{
    return static_cast<int>(::getpid());
}

} // namespace orv::platform
