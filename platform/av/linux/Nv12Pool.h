#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace cm {
class PixelBuffer;
}

namespace av {

// The NV12 images a capture stream converts its frames into. An image is handed out again only
// once nobody but the pool holds it, so a frame a consumer keeps never changes under it, and in
// the steady state no frame allocates. Used by one thread at a time (the capture thread).
class Nv12Pool {
  public:
    explicit Nv12Pool(std::size_t capacity = 6);

    // A free image of this size ('420v'), new when none is free; null for a size that is not
    // positive.
    std::shared_ptr<cm::PixelBuffer> take(uint32_t width, uint32_t height);

    // Images made so far, pooled or not; readable from any thread.
    uint64_t allocations() const { return allocations_.load(); }

  private:
    const std::size_t capacity_;
    std::vector<std::shared_ptr<cm::PixelBuffer>> images_;  // capture thread
    std::atomic<uint64_t> allocations_{0};
};

}  // namespace av
