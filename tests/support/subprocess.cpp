/*
 * Starts child programs with posix_spawn, hands them optional input through a pipe and collects
 * their exit by polling waitpid. The exit status is cached once the child is reaped, and the wait,
 * stop and destructor paths check it first, so a process number the system may have reused is not
 * signalled. The run helper at the end wraps one such child and reads its output files after the
 * child is gone.
 */
#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace orv::test {

namespace {

// Builds the null-terminated array that exec-style calls expect. The pointers borrow from `texts`,
// which must outlive the result and stay unchanged.
std::vector<char*> pointers(const std::vector<std::string>& texts)
{
    std::vector<char*> out;
    out.reserve(texts.size() + 1);
    for (const auto& text : texts) {
        out.push_back(const_cast<char*>(text.c_str()));
    }
    out.push_back(nullptr);
    return out;
}

// Exit code 3 gives 3; death by SIGKILL (9) gives 128 + 9 = 137.
int decode(int status)
{
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
}

} // namespace

Subprocess::Subprocess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const std::filesystem::path& stdoutFile, const std::filesystem::path& stderrFile,
                       const std::optional<std::string>& stdinText)
{
    int input[2] = {-1, -1};
    // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
    // open and never see its end.
    if (stdinText && ::pipe2(input, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make a pipe for " << argv[0];
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdinText) {
        posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    }
    else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, 1, stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, stderrFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    auto args = pointers(argv);
    auto vars = pointers(env);
    pid_t pid = -1;
    // No PATH search happens here, so `argv` must not be empty and its first element must be a
    // usable path.
    const int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), vars.data());
    posix_spawn_file_actions_destroy(&actions);
    if (stdinText) {
        ::close(input[0]);
        // The text is small (a password line): the pipe takes it whole, so the
        // write cannot wait on a child that reads late.
        // A child that ends before it reads (a refusal) closes the pipe: the
        // write then fails with EPIPE instead of ending the test with SIGPIPE.
        sigset_t pipeSignal;
        sigset_t before;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
        std::string_view rest = *stdinText;
        // After a failed spawn nothing is written, but both pipe ends are still closed.
        while (rc == 0 && !rest.empty()) {
            const ssize_t put = ::write(input[1], rest.data(), rest.size());
            if (put <= 0) {
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(put));
        }
        ::close(input[1]);
        // A zero timeout collects a SIGPIPE left pending by the write without waiting; unblocking
        // it uncollected would end the test.
        const timespec now{};
        while (sigtimedwait(&pipeSignal, nullptr, &now) == SIGPIPE) {
        }
        pthread_sigmask(SIG_SETMASK, &before, nullptr);
    }
    if (rc != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return;
    }
    // Set only on success: after a failure `pid_` stays -1, so wait() returns nothing at once and
    // the destructor has nothing to kill.
    pid_ = pid;
}

Subprocess::~Subprocess()
{
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
    }
}

std::optional<int> Subprocess::wait(std::chrono::milliseconds limit)
{
    if (pid_ <= 0 || status_) {
        return status_;
    }
    const auto until = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The child is checked before the clock, so a limit of 0 still makes one check.
        int status = 0;
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got == pid_) {
            status_ = decode(status);
            return status_;
        }
        if (got < 0 || std::chrono::steady_clock::now() >= until) {
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Also reaps a child that has ended, through wait(), and so may set `status_`.
bool Subprocess::running()
{
    return pid_ > 0 && !wait(std::chrono::milliseconds(0));
}

void Subprocess::stop()
{
    if (!running()) {
        return;
    }
    ::kill(pid_, SIGTERM);
    if (!wait(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        (void)wait(std::chrono::seconds(5));
    }
}

std::string readFile(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

ProgramRun runProgram(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::filesystem::path& folder, std::chrono::milliseconds limit)
{
    // Numbers the output files, so repeated runs in one folder do not overwrite each other.
    static int counter = 0;
    const std::string stem = "run" + std::to_string(++counter);
    const auto outFile = folder / (stem + ".out");
    const auto errFile = folder / (stem + ".err");
    ProgramRun run;
    {
        // The inner scope ends the child, killing it if the limit passed, before its files are
        // read.
        Subprocess process(argv, env, outFile, errFile);
        run.status = process.wait(limit);
    }
    run.out = readFile(outFile);
    run.err = readFile(errFile);
    return run;
}

} // namespace orv::test
