#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/av/card/TestCard.h"

namespace av {

// An NV12 image of the fake camera's own with the test card painted in it, for the frames that
// are not NV12 in the buffer: converted to YUYV or greyscale, or encoded as JPEG.
class CardCanvas {
  public:
    CardCanvas(std::size_t width, std::size_t height);

    const Nv12Planes& paint(const TestCardCaption& caption);
    const Nv12Planes& planes() const { return planes_; }

  private:
    std::vector<uint8_t> pixels_;
    Nv12Planes planes_;
    TestCard card_;
};

}  // namespace av
