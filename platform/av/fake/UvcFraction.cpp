/*
 * Converts between frame intervals in 100 ns units and fractions of a second.
 */
#include "platform/av/fake/UvcFraction.h"

#include <array>

namespace av {

v4l2_fract UvcFraction::ofInterval(uint32_t units) {
    constexpr unsigned maxTerms = 8;
    constexpr uint32_t threshold = 333;
    std::array<uint32_t, maxTerms> terms{};
    uint32_t x = units;
    uint32_t y = 10'000'000;
    unsigned n = 0;
    for (; n < maxTerms && y != 0; ++n) {
        terms[n] = x / y;
        if (terms[n] >= threshold) {
            // A large term is dropped unless it is one of the first two; without that, 1 unit
            // would read 0/1.
            if (n < 2) {
                ++n;
            }
            break;
        }
        const uint32_t r = x - terms[n] * y;
        x = y;
        y = r;
    }
    // Folds the terms back from the last: 333333 gives 0, 30 and a dropped 33333, which makes
    // 1/30.
    x = 0;
    y = 1;
    for (unsigned i = n; i > 0; --i) {
        const uint32_t r = y;
        y = terms[i - 1] * y + x;
        x = r;
    }
    return {y, x};
}

uint32_t UvcFraction::unitsOf(v4l2_fract fraction) {
    if (fraction.denominator == 0) {
        return 0;
    }
    const uint64_t units =
        uint64_t{fraction.numerator} * 10'000'000 / uint64_t{fraction.denominator};
    return units > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(units);
}

}  // namespace av
