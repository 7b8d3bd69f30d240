#include "platform/av/card/FrameCode.h"

namespace av {

namespace {

constexpr uint64_t dataBits = 32;
constexpr uint64_t wordMask = (uint64_t{1} << FrameCode::blocks) - 1;

// CRC-8 with the polynomial x^8 + x^2 + x + 1, most significant data bit first, inverted so that
// no frame's blocks are all black: a black picture is then no frame at all.
uint8_t crc8(uint32_t data) {
    uint8_t reg = 0;
    for (int bit = dataBits - 1; bit >= 0; --bit) {
        const bool in = ((data >> bit) & 1u) != 0;
        const bool top = (reg & 0x80u) != 0;
        reg = static_cast<uint8_t>(reg << 1);
        if (in != top) {
            reg ^= 0x07u;
        }
    }
    return static_cast<uint8_t>(~reg);
}

uint32_t toGray(uint32_t value) {
    return value ^ (value >> 1);
}

uint32_t fromGray(uint32_t gray) {
    for (uint32_t shift = 1; shift < dataBits; shift <<= 1) {
        gray ^= gray >> shift;
    }
    return gray;
}

bool valid(uint64_t word) {
    const auto data = static_cast<uint32_t>(word & 0xffffffffu);
    return crc8(data) == static_cast<uint8_t>(word >> dataBits);
}

}  // namespace

uint64_t FrameCode::encode(uint32_t frameNumber) {
    const uint32_t gray = toGray(frameNumber);
    return uint64_t{gray} | (uint64_t{crc8(gray)} << dataBits);
}

std::optional<uint32_t> FrameCode::decode(uint64_t bits) {
    bits &= wordMask;
    if (valid(bits)) {
        return fromGray(static_cast<uint32_t>(bits));
    }
    // No two code words lie within three blocks of each other, so at most one single change
    // makes a word valid.
    for (std::size_t block = 0; block < blocks; ++block) {
        const uint64_t mended = bits ^ (uint64_t{1} << block);
        if (valid(mended)) {
            return fromGray(static_cast<uint32_t>(mended));
        }
    }
    return std::nullopt;
}

}  // namespace av
