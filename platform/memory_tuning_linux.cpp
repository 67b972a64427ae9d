#include "platform/memory_tuning.h"

#include <malloc.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

namespace orv::platform {

namespace {

constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
// Set only between the two starts, to what the first start hands the second:
// its process id (the restart keeps it, so a value inherited from anywhere else
// never passes for ours), ":", then what GLIBC_TUNABLES and this variable held
// before, each "-" when unset, else "+", the text's length, ":" and the text.
constexpr const char* kRestartVariable = "ORVANTA_ALLOCATOR_RESTART";
constexpr const char* kTunables = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=4";

struct Before {
    std::optional<std::string> tunables;
    std::optional<std::string> restart;
};

std::optional<std::string> variable(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

void appendValue(std::string& out, const std::optional<std::string>& value)
{
    if (!value) {
        out += '-';
        return;
    }
    out += '+';
    out += std::to_string(value->size());
    out += ':';
    out += *value;
}

// Reads one value written by appendValue at `at`; false for anything else.
bool readValue(std::string_view text, std::size_t& at, std::optional<std::string>& value)
{
    if (at < text.size() && text[at] == '-') {
        ++at;
        value.reset();
        return true;
    }
    if (at >= text.size() || text[at] != '+') {
        return false;
    }
    std::size_t length = 0;
    const char* begin = text.data() + at + 1;
    const auto [end, error] = std::from_chars(begin, text.data() + text.size(), length);
    if (error != std::errc() || end == begin || end == text.data() + text.size() || *end != ':') {
        return false;
    }
    at = static_cast<std::size_t>(end - text.data()) + 1;
    if (text.size() - at < length) {
        return false;
    }
    value = std::string(text.substr(at, length));
    at += length;
    return true;
}

std::string restartMark(const Before& before)
{
    std::string mark = std::to_string(::getpid()) + ":";
    appendValue(mark, before.tunables);
    appendValue(mark, before.restart);
    return mark;
}

// What this process's first start wrote; none when the variable is absent or
// was not written by it (inherited, empty, or any other form).
std::optional<Before> ourMark(const char* text)
{
    if (text == nullptr) {
        return std::nullopt;
    }
    const std::string_view mark(text);
    const std::string prefix = std::to_string(::getpid()) + ":";
    if (!mark.starts_with(prefix)) {
        return std::nullopt;
    }
    Before before;
    std::size_t at = prefix.size();
    if (!readValue(mark, at, before.tunables) || !readValue(mark, at, before.restart) || at != mark.size()) {
        return std::nullopt;
    }
    return before;
}

void restore(const char* name, const std::optional<std::string>& value)
{
    if (value) {
        ::setenv(name, value->c_str(), 1);
    }
    else {
        ::unsetenv(name);
    }
}

void restoreEnvironment(const Before& before)
{
    restore(kTunablesVariable, before.tunables);
    restore(kRestartVariable, before.restart);
}

} // namespace

void tuneAllocator(char** argv)
{
    // Free memory at the top of a heap is returned only past 256 MiB, and a heap
    // grows 64 MiB at a time (address space only: untouched pages cost nothing).
    // Blocks up to 4 MiB, a whole page body among them, come from the heaps
    // rather than from a mapping of their own that is unmapped on free. Fixing
    // the mapping threshold also stops glibc from moving it while the crawl runs.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);

    if (const std::optional<Before> restarted = ourMark(std::getenv(kRestartVariable))) {
        restoreEnvironment(*restarted);
        return;
    }
    if (argv == nullptr || argv[0] == nullptr) {
        return;
    }
    const Before before{variable(kTunablesVariable), variable(kRestartVariable)};
    // Settings the user gave come after ours, so theirs win.
    std::string tunables = kTunables;
    if (before.tunables && !before.tunables->empty()) {
        tunables += ':';
        tunables += *before.tunables;
    }
    ::setenv(kRestartVariable, restartMark(before).c_str(), 1);
    ::setenv(kTunablesVariable, tunables.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // The restart failed: go on as started, with the settings above.
    restoreEnvironment(before);
}

} // namespace orv::platform
