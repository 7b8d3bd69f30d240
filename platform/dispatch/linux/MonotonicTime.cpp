/*
 * Reads CLOCK_MONOTONIC, which wall-clock changes don't set back, as one nanosecond count.
 */
#include "platform/dispatch/linux/MonotonicTime.h"

#include <time.h>

namespace dispatch {

Time monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace dispatch
