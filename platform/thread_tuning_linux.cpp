#include "platform/thread_tuning.h"

#include <sched.h>

namespace orv::platform {

bool scheduleAsBatch() noexcept
{
    // On Linux the call takes a thread, and 0 is the calling one.
    const sched_param param{};
    return sched_setscheduler(0, SCHED_BATCH, &param) == 0;
}

} // namespace orv::platform
