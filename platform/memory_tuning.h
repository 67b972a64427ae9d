#pragma once

// Start-up settings of the process's memory allocator.

namespace orv::platform {

// Keeps freed memory with the allocator instead of handing it back to the
// system at once. A crawl's workers each build and drop tens of kilobytes per
// page (bodies, parse trees, texts); with the allocator's defaults, each
// worker's heap shrinks after a page and grows again on the next, and the
// page faults and heap resizing cost about a tenth of the crawl's CPU time.
// Call once, at the start of main, before any thread is started.
void tuneAllocator();

} // namespace orv::platform
