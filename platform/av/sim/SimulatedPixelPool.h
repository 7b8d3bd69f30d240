#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/av/card/TestCard.h"
#include "platform/cm/FourCC.h"

namespace cm {
class PixelBuffer;
}

namespace av {

// The few NV12 images a simulated camera paints its frames into. An image is painted again only
// once nobody but the pool holds it, so a frame that a consumer keeps never changes under it, and
// in the steady state no frame allocates. Used from one queue at a time (the camera's).
class SimulatedPixelPool {
  public:
    explicit SimulatedPixelPool(std::size_t capacity = 4);

    // An image of this format and size showing the test card of `caption`. Null when the format
    // is not NV12 or the size is not positive.
    std::shared_ptr<cm::PixelBuffer> image(cm::FourCC pixelFormat, int32_t width, int32_t height,
                                           const TestCardCaption& caption);

    // Images made so far, pooled or not; readable from any thread.
    uint64_t allocations() const { return allocations_.load(); }

  private:
    struct Entry {
        std::shared_ptr<cm::PixelBuffer> buffer;
        TestCard card;  // what the image shows now
    };

    static void paint(Entry& entry, const TestCardCaption& caption);

    const std::size_t capacity_;
    std::vector<Entry> entries_;  // camera
    std::atomic<uint64_t> allocations_{0};
};

}  // namespace av
