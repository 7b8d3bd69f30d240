#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace av {

// The ways a real camera's frames arrive damaged (USB errors, a short bandwidth budget, a cable on
// a USB 2 port), as the fake BRIO reproduces them. The first seven change the bytes of a real
// MJPEG frame; the two after it are whole JPEGs a camera should not have sent; the last three
// are what the driver says about a frame rather than what is in it.
enum class FrameDamage : uint8_t {
    truncated,                  // cut short inside the scan: no end marker
    bitFlips,                   // bits flipped in the entropy-coded data
    samplingByte,               // the frame header's luma sampling (4:2:2 data announced as 4:2:0)
    tableIdByte,                // a component names a quantisation table the frame does not define
    sizeByte,                   // the frame header's height changed
    missingHuffmanTables,       // no DHT segment (decoders fall back to the standard tables)
    missingQuantisationTables,  // no DQT segment
    otherSize,                  // a whole JPEG of another size than the format's
    subsamplingChange,          // a whole JPEG of the format's size in 4:2:0 instead of 4:2:2
    emptyPayload,               // bytesused 0
    errorFlag,                  // V4L2_BUF_FLAG_ERROR on a frame whose bytes are whole
    sequenceGap,                // two frames lost: the next frame's sequence number skips them
};

inline constexpr std::array allFrameDamages = {
    FrameDamage::truncated,
    FrameDamage::bitFlips,
    FrameDamage::samplingByte,
    FrameDamage::tableIdByte,
    FrameDamage::sizeByte,
    FrameDamage::missingHuffmanTables,
    FrameDamage::missingQuantisationTables,
    FrameDamage::otherSize,
    FrameDamage::subsamplingChange,
    FrameDamage::emptyPayload,
    FrameDamage::errorFlag,
    FrameDamage::sequenceGap,
};

// The name in options and reports, e.g. "bit-flips".
std::string_view nameOf(FrameDamage damage);
std::optional<FrameDamage> frameDamageNamed(std::string_view name);
// Whether the damage lives in JPEG bytes, so that only MJPEG frames can carry it (a raw frame is
// cut short by halving what it says it holds).
bool needsJpeg(FrameDamage damage);

}  // namespace av
