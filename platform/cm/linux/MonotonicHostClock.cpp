/*
 * Reads the host time as whole nanoseconds, so 2 s and 5 ns become 2000000005.
 */
#include "platform/cm/linux/MonotonicHostClock.h"

#include <time.h>

namespace cm {

Time MonotonicHostClock::now() const {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Widening tv_sec first makes the multiplication 64-bit.
    return Time{static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec, 1'000'000'000,
                Time::valid, 0};
}

}  // namespace cm
