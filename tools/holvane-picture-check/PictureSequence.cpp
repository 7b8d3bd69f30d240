/*
 * Sorts each readable frame number by its signed distance from the previous readable one and
 * tallies the outcome, which json() then writes out. Pictures must be added in the order received,
 * since each verdict rests on the one before.
 */
#include "tools/holvane-picture-check/PictureSequence.h"

#include <nlohmann/json.hpp>

namespace holvane {

void PictureSequence::add(std::optional<uint32_t> frameNumber, bool discontinuous) {
    ++counts_.frames;
    if (!frameNumber) {
        // The last number and the repeat flag stay as they were, so 5, unreadable, 7 is judged as
        // a step of 2.
        ++counts_.unreadable;
        return;
    }
    if (counts_.last) {
        // Frame numbers wrap at 2^32; a step is the shorter way round.
        const auto step = static_cast<int32_t>(*frameNumber - *counts_.last);
        // Must run before lastRepeated_ is overwritten: 5, 5, 7 gives steps 0 and 2, one late
        // pair.
        if (step == 2 && lastRepeated_ && !discontinuous) {
            ++counts_.latePairs;
        }
        lastRepeated_ = step == 0;
        if (step == 1) {
            ++counts_.steps;
        } else if (step == 0) {
            ++counts_.repeats;
        } else if (step < 0) {
            ++counts_.backward;
        } else if (discontinuous) {
            ++counts_.flaggedJumps;
        } else {
            ++counts_.skips;
            // The step is at least 2 here; 5 to 9 adds 3.
            counts_.skipped += static_cast<uint64_t>(step - 1);
        }
    } else {
        counts_.first = frameNumber;
    }
    counts_.last = frameNumber;
}

std::string PictureSequence::json() const {
    nlohmann::json out{
        {"frames", counts_.frames},
        {"unreadable", counts_.unreadable},
        {"steps", counts_.steps},
        {"repeats", counts_.repeats},
        {"skipped", counts_.skipped},
        {"skips", counts_.skips},
        {"flaggedJumps", counts_.flaggedJumps},
        {"backward", counts_.backward},
        {"latePairs", counts_.latePairs},
    };
    // Stays null until a picture was readable.
    out["first"] = counts_.first ? nlohmann::json(*counts_.first) : nlohmann::json();
    out["last"] = counts_.last ? nlohmann::json(*counts_.last) : nlohmann::json();
    return out.dump();
}

}  // namespace holvane
