/*
 * Turns a frame duration into a rate by swapping value and timescale and reducing by their
 * greatest common divisor, and derives the whole rate below a fractional one.
 */
#include "platform/cmio/linux/FrameRate.h"

#include <limits>
#include <numeric>

namespace cmio {

std::optional<FrameRate> FrameRate::of(const cm::Time& frameDuration) {
    if (!frameDuration.isNumeric() || frameDuration.value <= 0) {
        return std::nullopt;
    }
    // rate = timescale / value frames per second.
    const auto numerator = static_cast<uint64_t>(frameDuration.timescale);
    const auto denominator = static_cast<uint64_t>(frameDuration.value);
    const auto divisor = std::gcd(numerator, denominator);
    const auto reducedNumerator = numerator / divisor;
    const auto reducedDenominator = denominator / divisor;
    constexpr auto limit = std::numeric_limits<uint32_t>::max();
    // The limit applies after reduction, so large terms can still fit: 10000000000/1000000000 s
    // becomes 1/10.
    if (reducedNumerator > limit || reducedDenominator > limit) {
        return std::nullopt;
    }
    return FrameRate{static_cast<uint32_t>(reducedNumerator),
                     static_cast<uint32_t>(reducedDenominator)};
}

std::optional<FrameRate> FrameRate::wholeBelow() const {
    // A rate below 1 would truncate to 0/1; 30000/1001 gives 29/1.
    if (denominator <= 1 || numerator < denominator) {
        return std::nullopt;
    }
    return FrameRate{numerator / denominator, 1};
}

}  // namespace cmio
