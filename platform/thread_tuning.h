#pragma once

// Scheduling hints for the program's own threads.

namespace orv::platform {

// Puts the calling thread in the scheduler's batch class: work measured by
// what it gets done, not by how soon it runs once woken. A crawl keeps more
// page workers than there are cores so that fetches overlap, and each worker
// wakes when its reply comes in; a woken thread of the normal class takes the
// core from a worker partway through a parse, whose tree and texts then go
// cold in the caches. A batch thread waits for the running one's time slice
// instead. Its share of the processor is the same, its nice value stays, and
// the threads that answer the window keep the normal class.
//
// False when the system refuses; the thread then runs as it did.
bool scheduleAsBatch() noexcept;

} // namespace orv::platform
