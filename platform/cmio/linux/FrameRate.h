#pragma once

#include <cstdint>
#include <optional>

#include "platform/cm/Time.h"

namespace cmio {

// A frame rate as the reduced fraction a PipeWire format carries: a frame duration of
// 1000/30000 s is 30/1, of 1000/29970 s is 2997/100.
struct FrameRate {
    uint32_t numerator = 0;
    uint32_t denominator = 1;

    // The rate of frames that last frameDuration; none for a duration that is not a positive
    // number of seconds or whose rate does not fit the fraction's 32-bit terms.
    static std::optional<FrameRate> of(const cm::Time& frameDuration);

    // The whole number of frames per second just below a fractional rate (29/1 for 2997/100):
    // what a consumer that truncates rates asks for. None for a whole rate or one below 1.
    std::optional<FrameRate> wholeBelow() const;

    friend bool operator==(const FrameRate&, const FrameRate&) = default;
};

}  // namespace cmio
