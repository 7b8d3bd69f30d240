#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace av {

// A frame as a client received it, at whatever size the client scaled it to: an 8-bit luma plane
// (the Y plane of NV12) or 8-bit RGBA.
struct ReceivedPicture {
    enum class Layout { luma, rgba };
    const uint8_t* pixels = nullptr;
    std::size_t width = 0;
    std::size_t height = 0;
    std::size_t stride = 0;  // bytes from one row to the next
    Layout layout = Layout::luma;
};

// Reads the camera's frame number back from the blocks along a test card's bottom edge, as the
// tests and the demo check a client's picture. Empty when the picture carries no readable blocks:
// no card, a blank frame, or two blocks or more beyond mending.
class FrameNumberReader {
  public:
    static std::optional<uint32_t> read(const ReceivedPicture& picture);
};

}  // namespace av
