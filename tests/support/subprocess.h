#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

namespace orv::test {

// How long a test waits for a program it started to come up or to end: long
// enough for a machine under heavy load, and every such wait ends as soon as
// the program has done so.
inline constexpr std::chrono::seconds kProcessWait{60};

// A child process started directly (no shell) with exactly the given environment,
// its standard output and error written to files. Killed and reaped when the
// object goes away while it still runs. `stdinText`, when given, is what the
// child reads on standard input (through a pipe, so a secret never touches the
// disk); without it standard input is /dev/null.
class Subprocess {
public:
    Subprocess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile,
               const std::optional<std::string>& stdinText = std::nullopt);
    ~Subprocess();
    Subprocess(const Subprocess&) = delete;
    Subprocess& operator=(const Subprocess&) = delete;

    bool started() const { return pid_ > 0; }
    // The exit status (128 plus the signal number when a signal ended it), or
    // nothing when the process still runs after `limit`.
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running();
    // SIGTERM, then SIGKILL when it has not ended within a few seconds; reaps it.
    void stop();

private:
    pid_t pid_ = -1;
    std::optional<int> status_;
};

// The whole content of a file, or an empty text when it cannot be read.
std::string readFile(const std::filesystem::path& file);

struct ProgramRun {
    std::optional<int> status; // nothing when it was still running at the limit (then killed)
    std::string out;
    std::string err;
};

// Runs a program to its end with exactly `env`; its output goes through files
// in `folder`, which must exist.
ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::filesystem::path& folder, std::chrono::milliseconds limit);

} // namespace orv::test
