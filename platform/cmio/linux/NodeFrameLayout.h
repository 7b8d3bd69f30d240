#pragma once

#include <cstddef>
#include <cstdint>

struct spa_buffer;

namespace cm {
class PixelBuffer;
}

namespace cmio {

// NV12 laid out in a node's buffer as a consumer without per-plane metadata expects it: both
// planes in one block, rows rounded up to 4 bytes, the chroma plane right after the luma plane's
// rows.
struct NodeFrameLayout {
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t stride = 0;
    uint32_t chromaOffset = 0;
    uint32_t size = 0;

    static NodeFrameLayout of(int32_t width, int32_t height);

    // Copies the image into the buffer's first block and describes it in its chunk: the one pixel
    // copy on the way out. The buffer comes from the other side of the graph, so nothing in it is
    // trusted: with no block, no mapped memory, no chunk, too little room, or an image of another
    // size, nothing is written and 0 is the answer; otherwise the pixel bytes copied.
    std::size_t fill(const cm::PixelBuffer& image, spa_buffer& buffer) const;
};

}  // namespace cmio
