#pragma once

#include <cstdint>

#include <linux/videodev2.h>

namespace av {

// The fraction the uvcvideo driver reports for a frame interval given in the UVC's 100 ns units:
// the interval over 10^7, reduced by the driver's continued-fraction rule (at most 8 terms,
// stopping at a term of 333 or more), so that 333333 reads 1/30, 416666 1/24 and 1333333 2/15.
struct UvcFraction {
    static v4l2_fract ofInterval(uint32_t units);
    // The driver's reverse: whole 100 ns units of a fraction of seconds, rounded down.
    static uint32_t unitsOf(v4l2_fract fraction);
};

}  // namespace av
