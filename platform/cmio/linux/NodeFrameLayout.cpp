#include "platform/cmio/linux/NodeFrameLayout.h"

#include <spa/buffer/buffer.h>

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/cm/PixelBuffer.h"

namespace cmio {

namespace {

// Planes at least this large go out with streaming stores. A frame's plane is larger than a
// core's cache and nothing in this process reads it again: a cached copy would read every line
// of the buffer only to overwrite it, then push the capture's own working set out of the cache.
// Small planes stay in the cache for a consumer on a nearby core.
constexpr std::size_t streamingBytes = 256 * 1024;

void copyOut(uint8_t* target, const uint8_t* source, std::size_t bytes, bool streaming) {
#if defined(__SSE2__)
    if (streaming && bytes >= 64) {
        // Streaming stores need 16-byte aligned targets; the block's memory may start anywhere.
        const std::size_t head = (16 - reinterpret_cast<std::uintptr_t>(target) % 16) % 16;
        std::memcpy(target, source, head);
        target += head;
        source += head;
        bytes -= head;
        for (; bytes >= 64; bytes -= 64, target += 64, source += 64) {
            const auto* from = reinterpret_cast<const __m128i*>(source);
            auto* to = reinterpret_cast<__m128i*>(target);
            const __m128i a = _mm_loadu_si128(from);
            const __m128i b = _mm_loadu_si128(from + 1);
            const __m128i c = _mm_loadu_si128(from + 2);
            const __m128i d = _mm_loadu_si128(from + 3);
            _mm_stream_si128(to, a);
            _mm_stream_si128(to + 1, b);
            _mm_stream_si128(to + 2, c);
            _mm_stream_si128(to + 3, d);
        }
    }
#else
    (void)streaming;
#endif
    std::memcpy(target, source, bytes);
}

// Streamed bytes are visible to the consumer, which the queued buffer wakes, only after this.
void finishCopies() {
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

}  // namespace

NodeFrameLayout NodeFrameLayout::of(int32_t width, int32_t height) {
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
        const bool streaming = rowBytes * rows >= streamingBytes;
        if (sourceStride == stride) {
            // Same pitch: one copy of the whole plane, padding included.
            copyOut(row, source, rows * stride, streaming);
        } else {
            for (std::size_t y = 0; y < rows; ++y) {
                copyOut(row, source, rowBytes, streaming);
                row += stride;
                source += sourceStride;
            }
        }
        copied += rowBytes * rows;
    }
    finishCopies();
    data.chunk->offset = 0;
    data.chunk->size = size;
    data.chunk->stride = static_cast<int32_t>(stride);
    data.chunk->flags = SPA_CHUNK_FLAG_NONE;
    return copied;
}

}  // namespace cmio
