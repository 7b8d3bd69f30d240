#pragma once

#include <cstdint>

// One buffer as a consumer received it.
struct ReceivedFrame {
    // The bytes of all its data chunks together.
    uint64_t bytes = 0;
    // The header's pts, in CLOCK_MONOTONIC nanoseconds as the producer stamped it.
    int64_t ptsNs = 0;
    bool discontinuity = false;
    // When the consumer dequeued it, on CLOCK_MONOTONIC.
    int64_t arrivalNs = 0;
};
