#pragma once

// Starting a helper program that must outlive the program itself (the update
// script): argv only, never a command string, so blanks and quotes in paths
// are data.

#include <filesystem>
#include <string>
#include <vector>

namespace orv::platform {

// Starts argv[0] (an absolute path: no PATH search) in `workdir`, in a session
// of its own, with standard input, output and error on /dev/null; never waits
// for it. False with the system's reason in `error` when it cannot start.
bool spawnDetached(const std::vector<std::string>& argv, const std::filesystem::path& workdir, std::string& error);

// The id of the running process.
int currentProcessId();

} // namespace orv::platform
