#pragma once
// orvanta_harness as a separate process: started on a free loopback port with
// its own audits and configuration folders, its port read from its first line,
// stopped with SIGTERM (killed if a test leaves it running).
#include <chrono>
#include <csignal>
#include <filesystem>
#include <httplib.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orv::test {

class Harness {
public:
    // `extra`: further options, e.g. {"--launch-log", path}.
    explicit Harness(const std::filesystem::path& audits, const std::vector<std::string>& extra = {})
    {
        int fds[2];
        if (::pipe(fds) != 0) {
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        const std::string program = ORV_HARNESS_PATH;
        const std::string auditsArg = audits.string();
        const std::string configArg = (audits.parent_path() / "config").string();
        std::vector<char*> argv = {
            const_cast<char*>(program.c_str()),  const_cast<char*>("--port"),          const_cast<char*>("0"),
            const_cast<char*>("--audits"),       const_cast<char*>(auditsArg.c_str()), const_cast<char*>("--config"),
            const_cast<char*>(configArg.c_str())};
        for (const std::string& option : extra) {
            argv.push_back(const_cast<char*>(option.c_str()));
        }
        argv.push_back(nullptr);
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&actions);
        ::close(fds[1]);
        out_ = fds[0];
    }
    ~Harness()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) {
            ::close(out_);
        }
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    // The first line of standard output, or empty text after `limit`.
    std::string firstLine(std::chrono::milliseconds limit)
    {
        std::string line;
        const auto until = std::chrono::steady_clock::now() + limit;
        while (line.find('\n') == std::string::npos) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return {};
            }
            char c = 0;
            if (::read(out_, &c, 1) != 1) {
                return {};
            }
            line += c;
        }
        return line;
    }

    // Sends SIGTERM and waits up to `limit` for the exit; -1 when it did not exit.
    int terminate(std::chrono::milliseconds limit)
    {
        ::kill(pid_, SIGTERM);
        const auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return -1;
    }

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

inline int portOf(const std::string& line)
{
    const std::string prefix = "listening http://127.0.0.1:";
    if (line.rfind(prefix, 0) != 0 || line.size() < prefix.size() + 3 || line.substr(line.size() - 2) != "/\n") {
        return 0;
    }
    return std::stoi(line.substr(prefix.size(), line.size() - prefix.size() - 2));
}

// Polls the harness until the crawl it was handed has ended (a minute at most); its
// progress record.
inline std::string crawlEnded(httplib::Client& client)
{
    std::string progress;
    for (int i = 0; i < 1200; ++i) {
        auto reply = client.Get("/api/progress");
        if (!reply) {
            break;
        }
        progress = reply->body;
        if (progress.find("\"done\":true") != std::string::npos &&
            progress.find("\"crawling\":false") != std::string::npos) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return progress;
}

} // namespace orv::test
