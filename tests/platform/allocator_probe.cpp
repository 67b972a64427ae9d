// Prints a line as it starts, tunes the allocator, then prints the two
// variables the tuning works with and the whole environment, sorted, as the
// program and what it starts see them.
#include "platform/memory_tuning.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

int main(int, char** argv)
{
    std::printf("start\n");
    std::fflush(stdout);
    orv::platform::tuneAllocator(argv);
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const char* restart = std::getenv("ORVANTA_ALLOCATOR_RESTART");
    std::printf("GLIBC_TUNABLES=%s\nORVANTA_ALLOCATOR_RESTART=%s\n", tunables != nullptr ? tunables : "(unset)",
                restart != nullptr ? restart : "(unset)");
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        entries.emplace_back(*entry);
    }
    std::sort(entries.begin(), entries.end());
    for (const std::string& entry : entries) {
        std::printf("env %s\n", entry.c_str());
    }
    return 0;
}
