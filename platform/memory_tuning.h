#pragma once

// Start-up settings of the process's memory allocator.

namespace orv::platform {

// Keeps freed memory with the allocator instead of handing it back to the
// system at once. A crawl's workers each build and drop tens of kilobytes per
// page (bodies, parse trees, texts); with the allocator's defaults, each
// worker's heap shrinks after a page and grows again on the next, and the
// page faults and heap resizing cost about a tenth of the crawl's CPU time.
//
// Also backs the heaps with huge pages, shared by a few arenas rather than
// one per thread, which takes about a quarter off a crawl's CPU time and no
// more memory. The allocator reads these two settings only as a process
// starts, so the first call starts the program again in place (same process,
// same arguments) with them set; in the restarted program the environment is
// as it was, so nothing the program starts inherits them. `argv` is main's.
//
// Call once, at the start of main, before any thread is started.
void tuneAllocator(char** argv);

} // namespace orv::platform
