#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/av/fake/FrameDamage.h"

namespace av {

// Which of a stream's frames the fake BRIO damages, and how: a share of the frames, spread
// evenly (with 5 % every 20th frame, the first at frame 19), each damaged frame taking the next
// kind of the list in turn. The same plan damages the same frames every run, so a test can
// compare what a consumer dropped with what the camera did.
struct DamagePlan {
    std::vector<FrameDamage> kinds;
    uint32_t partsPerMillion = 0;  // of the frames

    // "all" or a comma-separated list of names ("truncated,bit-flips"), and a percentage
    // ("5", "0.5"); the text of what is wrong otherwise.
    static std::expected<DamagePlan, std::string> parse(std::string_view kinds,
                                                        std::string_view percent);

    // The damage of frame `index` of a stream (from 0), if any.
    std::optional<FrameDamage> damageOf(uint64_t index) const;

    friend bool operator==(const DamagePlan&, const DamagePlan&) = default;
};

}  // namespace av
