// Prints a line as it starts, tunes the allocator, then prints the two
// variables the tuning works with, as the program and what it starts see them.
#include "platform/memory_tuning.h"

#include <cstdio>
#include <cstdlib>

int main(int, char** argv)
{
    std::printf("start\n");
    std::fflush(stdout);
    orv::platform::tuneAllocator(argv);
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    const char* restart = std::getenv("ORVANTA_ALLOCATOR_RESTART");
    std::printf("GLIBC_TUNABLES=%s\nORVANTA_ALLOCATOR_RESTART=%s\n", tunables != nullptr ? tunables : "(unset)",
                restart != nullptr ? restart : "(unset)");
    return 0;
}
