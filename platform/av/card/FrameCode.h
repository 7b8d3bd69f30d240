#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace av {

// The frame number as the row of black and white blocks along a test card's bottom edge: 32 bits
// of the number in Gray code (so a block caught between two frames by a scaler or a blend can
// only be one of the two numbers' bits) followed by 8 bits of CRC-8. The CRC's minimum distance of
// 4 over these 40 bits lets a reader mend one wrong block and refuse two.
class FrameCode {
  public:
    static constexpr std::size_t blocks = 40;

    // The blocks for `frameNumber`, block 0 in the lowest bit; a set bit is a white block.
    static uint64_t encode(uint32_t frameNumber);
    // The frame number the blocks carry, with one wrong block mended; empty when they carry none.
    static std::optional<uint32_t> decode(uint64_t bits);
};

}  // namespace av
