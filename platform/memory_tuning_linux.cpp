#include "platform/memory_tuning.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace orv::platform {

namespace {

constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
// Set only between the two starts: what GLIBC_TUNABLES was before, after a
// "+", or "-" when it was not set.
constexpr const char* kRestartVariable = "ORVANTA_ALLOCATOR_RESTART";
constexpr const char* kTunables = "glibc.malloc.hugetlb=1:glibc.malloc.arena_max=4";

void restoreTunables(const std::string& before)
{
    if (before == "-") {
        ::unsetenv(kTunablesVariable);
    }
    else {
        ::setenv(kTunablesVariable, before.c_str() + 1, 1);
    }
    ::unsetenv(kRestartVariable);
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

    if (const char* restarted = std::getenv(kRestartVariable); restarted != nullptr) {
        restoreTunables(restarted);
        return;
    }
    if (argv == nullptr || argv[0] == nullptr) {
        return;
    }
    const char* current = std::getenv(kTunablesVariable);
    const std::string before = current != nullptr ? std::string("+") + current : std::string("-");
    // Settings the user gave come after ours, so theirs win.
    std::string tunables = kTunables;
    if (current != nullptr && *current != '\0') {
        tunables += ':';
        tunables += current;
    }
    ::setenv(kRestartVariable, before.c_str(), 1);
    ::setenv(kTunablesVariable, tunables.c_str(), 1);
    ::execv("/proc/self/exe", argv);
    // The restart failed: go on as started, with the settings above.
    restoreTunables(before);
}

} // namespace orv::platform
