#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "platform/av/fake/FrameDamage.h"

namespace av {

// Damages a baseline JPEG the way a camera's transfer does, byte by byte: the kinds of
// FrameDamage from truncated to missingQuantisationTables. The frame's segments are walked from
// its start marker, so the bytes changed are exactly the ones named (the luma sampling byte of
// the frame header, a component's table selector, the header's height, the tables' segments, the
// scan's data); a frame without the segment a kind needs comes back unchanged.
struct JpegDamage {
    // `jpeg` with `damage` done to it; `seed` chooses the flipped bits.
    static std::vector<uint8_t> apply(FrameDamage damage, std::span<const uint8_t> jpeg,
                                      uint64_t seed);
};

}  // namespace av
