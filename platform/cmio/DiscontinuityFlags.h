#pragma once

#include <cstdint>

namespace cmio {

// The discontinuity flags sent beside a sample buffer; they combine bitwise.
struct DiscontinuityFlags {
    static constexpr uint32_t none = 0;
    static constexpr uint32_t sampleDropped = 1u << 6;
};

}  // namespace cmio
