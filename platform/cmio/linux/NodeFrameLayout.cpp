/*
 * Works out where the two NV12 planes lie in a single block and copies an image there. of computes
 * the layout from the size alone; fill checks buffer and image against it, copies plane by plane
 * and then fills in the chunk. PipeWireSession uses of both to request buffers and to fill them,
 * so the two agree.
 */
#include "platform/cmio/linux/NodeFrameLayout.h"

#include <spa/buffer/buffer.h>

#include <cstring>

#include "platform/cm/PixelBuffer.h"

namespace cmio {

NodeFrameLayout NodeFrameLayout::of(int32_t width, int32_t height) {
    // An odd height gets one more luma row, so that the chroma plane has half as many rows. For
    // 638x481, rows is 482 and stride 640, chromaOffset 308480 and size 308480 + 640 * 241 =
    // 462720.
    const auto rows = static_cast<uint32_t>(height + 1) / 2 * 2;
    NodeFrameLayout layout;
    layout.width = static_cast<uint32_t>(width);
    layout.height = static_cast<uint32_t>(height);
    layout.stride = (static_cast<uint32_t>(width) + 3) / 4 * 4;
    layout.chromaOffset = layout.stride * rows;
    layout.size = layout.chromaOffset + layout.stride * (rows / 2);
    return layout;
}

std::size_t NodeFrameLayout::fill(const cm::PixelBuffer& image, spa_buffer& buffer) const {
    if (buffer.n_datas < 1 || buffer.datas == nullptr) {
        return 0;
    }
    spa_data& data = buffer.datas[0];
    if (data.data == nullptr || data.chunk == nullptr || data.maxsize < size ||
        image.width() != width || image.height() != height) {
        return 0;
    }
    auto* target = static_cast<uint8_t*>(data.data);
    const std::size_t offsets[cm::PixelBuffer::planeCount] = {0, chromaOffset};
    // Both planes are checked before either is copied, so a bad second plane cannot leave a
    // half-written frame.
    for (std::size_t plane = 0; plane < cm::PixelBuffer::planeCount; ++plane) {
        // A chroma row holds width-of-plane Cb/Cr pairs.
        const std::size_t rowBytes = image.widthOfPlane(plane) * (plane == 0 ? 1 : 2);
        const std::size_t rows = image.heightOfPlane(plane);
        if (image.baseAddressOfPlane(plane) == nullptr || rowBytes > stride ||
            offsets[plane] + rows * stride > size) {
            return 0;
        }
    }
    std::size_t copied = 0;
    for (std::size_t plane = 0; plane < cm::PixelBuffer::planeCount; ++plane) {
        const uint8_t* source = image.baseAddressOfPlane(plane);
        const std::size_t rowBytes = image.widthOfPlane(plane) * (plane == 0 ? 1 : 2);
        const std::size_t rows = image.heightOfPlane(plane);
        const std::size_t sourceStride = image.bytesPerRowOfPlane(plane);
        uint8_t* row = target + offsets[plane];
        if (sourceStride == stride) {
            // Same pitch: one copy of the whole plane, padding included.
            std::memcpy(row, source, rows * stride);
        } else {
            for (std::size_t y = 0; y < rows; ++y) {
                std::memcpy(row, source, rowBytes);
                row += stride;
                source += sourceStride;
            }
        }
        // Padding is not counted here, whereas the chunk's size below covers the whole layout with
        // it.
        copied += rowBytes * rows;
    }
    data.chunk->offset = 0;
    data.chunk->size = size;
    data.chunk->stride = static_cast<int32_t>(stride);
    data.chunk->flags = SPA_CHUNK_FLAG_NONE;
    return copied;
}

}  // namespace cmio
