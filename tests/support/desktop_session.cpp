#include "tests/support/desktop_session.h"

#include "tests/support/subprocess.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace orv::test {

namespace {

std::filesystem::path findXvfb()
{
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "/usr/bin:/bin";
    while (!rest.empty()) {
        const auto colon = rest.find(':');
        const auto entry = rest.substr(0, colon);
        if (!entry.empty()) {
            const auto candidate = std::filesystem::path(entry) / "Xvfb";
            if (::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    }
    return {};
}

// Reads the display number the server writes once it accepts clients.
std::string readDisplayNumber(int fd)
{
    std::string number;
    const auto until = std::chrono::steady_clock::now() + kProcessWait;
    while (std::chrono::steady_clock::now() < until) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, 200) <= 0) {
            continue;
        }
        char c = 0;
        const ssize_t got = ::read(fd, &c, 1);
        if (got <= 0) {
            return {}; // the server ended before it had a display
        }
        if (c == '\n') {
            return number;
        }
        number.push_back(c);
    }
    return {};
}

std::string variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

} // namespace

bool DesktopSession::xvfbAvailable()
{
    return !findXvfb().empty();
}

DesktopSession::DesktopSession(bool withServer)
{
    for (const auto& sub : {"run", "data", "home", "config", "cache"}) {
        std::filesystem::create_directories(dir_ / sub);
    }
    ::chmod(runtimeDir().c_str(), 0700);
    if (!withServer) {
        return;
    }

    const auto xvfb = findXvfb();
    int pipeFds[2];
    if (xvfb.empty() || ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot start Xvfb";
        return;
    }
    constexpr int kChildFd = 9;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], kChildFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    const auto log = (dir_ / "xvfb.log").string();
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const std::string program = xvfb.string();
    const std::string fdText = std::to_string(kChildFd);
    std::vector<std::string> args{program,    "-displayfd", fdText, "-nolisten",   "tcp",
                                  "-noreset", "-screen",    "0",    "1400x1000x24"};
    std::vector<char*> argv;
    for (auto& arg : args) {
        argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    if (rc != 0) {
        ::close(pipeFds[0]);
        ADD_FAILURE() << "cannot start " << program;
        return;
    }
    server_ = pid;
    const auto number = readDisplayNumber(pipeFds[0]);
    ::close(pipeFds[0]);
    if (number.empty()) {
        ADD_FAILURE() << "Xvfb did not report a display; see " << log;
        return;
    }
    display_ = ":" + number;
}

DesktopSession::~DesktopSession()
{
    if (server_ <= 0) {
        return;
    }
    ::kill(server_, SIGTERM);
    int status = 0;
    for (int i = 0; i < 250; ++i) {
        if (::waitpid(server_, &status, WNOHANG) == server_) {
            return;
        }
        ::usleep(20000);
    }
    ::kill(server_, SIGKILL);
    ::waitpid(server_, &status, 0);
}

std::vector<std::string> DesktopSession::environment(bool withDisplay) const
{
    std::vector<std::string> env{
        "PATH=/usr/bin:/bin",
        "HOME=" + (dir_ / "home").string(),
        "XDG_RUNTIME_DIR=" + runtimeDir().string(),
        "XDG_DATA_HOME=" + dataHome().string(),
        "XDG_CONFIG_HOME=" + (dir_ / "config").string(),
        "XDG_CACHE_HOME=" + (dir_ / "cache").string(),
        // The program's start would otherwise move an audits folder beside the
        // build's executable into this session's data folder, which goes with it.
        "ORVANTA_AUDITS_DIR=" + (dir_ / "audits").string(),
        // No session bus in a test: an address that fails at once keeps GLib
        // from starting a bus of its own that would outlive the test.
        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + (dir_ / "no-bus").string(),
        "NO_AT_BRIDGE=1",
        "GTK_A11Y=none",
        // A container has no user namespaces for WebKit's sandbox; only tests turn
        // it off, the program never does.
        "WEBKIT_DISABLE_SANDBOX_THIS_IS_DANGEROUS=1",
        "LANG=C.UTF-8",
    };
    if (withDisplay) {
        env.push_back("DISPLAY=" + display_);
    }
    for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
        if (const auto value = variable(name); !value.empty()) {
            env.push_back(std::string(name) + "=" + value);
        }
    }
#ifdef ORV_GTK_LSAN_SUPPRESSIONS
    // GTK, fontconfig and WebKit keep allocations for the life of the process
    // that LeakSanitizer would report at exit; the file names only those.
    env.push_back(std::string("LSAN_OPTIONS=suppressions=") + ORV_GTK_LSAN_SUPPRESSIONS + ":print_suppressions=0");
#endif
    return env;
}

} // namespace orv::test
