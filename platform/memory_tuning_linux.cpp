#include "platform/memory_tuning.h"

#include <malloc.h>

namespace orv::platform {

void tuneAllocator()
{
    // Free memory at the top of a heap is returned only past 256 MiB, and a heap
    // grows 64 MiB at a time (address space only: untouched pages cost nothing).
    // Blocks up to 4 MiB, a whole page body among them, come from the heaps
    // rather than from a mapping of their own that is unmapped on free. Fixing
    // the mapping threshold also stops glibc from moving it while the crawl runs.
    mallopt(M_TRIM_THRESHOLD, 256 * 1024 * 1024);
    mallopt(M_TOP_PAD, 64 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 4 * 1024 * 1024);
}

} // namespace orv::platform
