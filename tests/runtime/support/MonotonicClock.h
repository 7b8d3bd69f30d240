#pragma once

#include <time.h>

#include <cstdint>

// Now on CLOCK_MONOTONIC, in nanoseconds: the clock of the camera's pts, so arrival times and
// timestamps compare directly.
inline int64_t monotonicNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}
