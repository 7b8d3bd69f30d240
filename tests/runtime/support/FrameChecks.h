#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/runtime/support/ReceivedFrame.h"

// Whether received frames sit on the exact grid of a rate num/den: every pts, counted from the
// first, within one nanosecond of k × den/num seconds, so consecutive steps are the period rounded
// down or up and nothing drifts.
inline testing::AssertionResult onExactGrid(const std::vector<ReceivedFrame>& frames, int64_t num,
                                            int64_t den) {
    for (size_t k = 1; k < frames.size(); ++k) {
        const __int128 ideal = static_cast<__int128>(k) * 1'000'000'000 * den;
        const int64_t expected = static_cast<int64_t>(ideal / num);
        const int64_t actual = frames[k].ptsNs - frames[0].ptsNs;
        if (std::llabs(actual - expected) > 1) {
            return testing::AssertionFailure()
                   << "frame " << k << " is " << actual << " ns after the first, not " << expected;
        }
    }
    return testing::AssertionSuccess();
}

// The indices of the frames flagged DISCONT.
inline std::vector<size_t> discontinuities(const std::vector<ReceivedFrame>& frames) {
    std::vector<size_t> flagged;
    for (size_t k = 0; k < frames.size(); ++k) {
        if (frames[k].discontinuity) {
            flagged.push_back(k);
        }
    }
    return flagged;
}
