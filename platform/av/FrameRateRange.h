#pragma once

#include "platform/cm/Time.h"

namespace av {

// One span of frame rates a capture format can run at: any frame duration from the minimum
// (fastest) to the maximum (slowest). A fixed rate has equal ends.
struct FrameRateRange {
    cm::Time minFrameDuration;
    cm::Time maxFrameDuration;
    double maxFrameRate = 0;  // frames per second at minFrameDuration

    friend bool operator==(const FrameRateRange&, const FrameRateRange&) = default;
};

}  // namespace av
