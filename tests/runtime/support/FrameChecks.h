#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "tests/runtime/support/ReceivedFrame.h"

// Whether received frames sit on the exact grid of a rate num/den: each pts, counted from the
// first, within one nanosecond of a whole number k of periods (k × den/num seconds exactly, so a
// step is the period rounded down or up and nothing drifts), k rising from frame to frame; the
// first frame is flagged DISCONT, and so is every frame after missing slots, so a consumer is
// never left to find a gap itself. A loaded machine may make the camera drop a slot, which it
// then flags: that alone is no fault.
inline testing::AssertionResult onExactGrid(const std::vector<ReceivedFrame>& frames, int64_t num,
                                            int64_t den) {
    if (frames.empty()) {
        return testing::AssertionFailure() << "no frames";
    }
    if (!frames[0].discontinuity) {
        return testing::AssertionFailure() << "the first frame is not flagged DISCONT";
    }
    int64_t previousSlot = 0;
    for (size_t index = 1; index < frames.size(); ++index) {
        const int64_t actual = frames[index].ptsNs - frames[0].ptsNs;
        const __int128 scaled = static_cast<__int128>(actual) * num;
        const int64_t slot =
            static_cast<int64_t>((scaled + 500'000'000 * den) / (1'000'000'000 * den));
        const int64_t expected =
            static_cast<int64_t>(static_cast<__int128>(slot) * 1'000'000'000 * den / num);
        if (std::llabs(actual - expected) > 1) {
            return testing::AssertionFailure()
                   << "frame " << index << " is " << actual << " ns after the first, off the grid";
        }
        if (slot <= previousSlot) {
            return testing::AssertionFailure()
                   << "frame " << index << " is not later than the one before";
        }
        if (slot > previousSlot + 1 && !frames[index].discontinuity) {
            return testing::AssertionFailure()
                   << "frame " << index << " follows " << slot - previousSlot - 1
                   << " missing slots without DISCONT";
        }
        previousSlot = slot;
    }
    return testing::AssertionSuccess();
}

// How many slots are missing between the first frame and the last.
inline int64_t missingSlots(const std::vector<ReceivedFrame>& frames, int64_t num, int64_t den) {
    if (frames.size() < 2) {
        return 0;
    }
    const __int128 span = static_cast<__int128>(frames.back().ptsNs - frames.front().ptsNs) * num;
    const auto slots = static_cast<int64_t>((span + 500'000'000 * den) / (1'000'000'000 * den));
    return slots - static_cast<int64_t>(frames.size() - 1);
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
