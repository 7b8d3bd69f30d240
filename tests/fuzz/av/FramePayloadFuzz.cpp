// A run of camera payloads through one converter, as a stream's frames go through its one
// converter: each input is a sequence of frames (MJPEG as it comes, real JPEGs with bytes
// overwritten, YUYV and NV12 of any length). Each frame must convert exactly as a fresh converter
// converts that frame alone, or be dropped exactly where a fresh one drops it: nothing an earlier
// frame left behind may reach a later one. A converted image must be whole: every pixel written,
// whatever the image held before.
//
// Input: frames one after another, each a kind byte, a two-byte big-endian length and that many
// bytes (fewer at the end of the input).
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include <turbojpeg.h>

#include "platform/av/linux/FrameConverter.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"

namespace {

constexpr int width = 48;
constexpr int height = 32;

// A picture with detail in it, so damaged entropy-coded data shows.
std::vector<uint8_t> jpegOf(int w, int h, int subsampling) {
    std::vector<uint8_t> rgb(std::size_t(w) * h * 3);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint8_t* pixel = &rgb[(std::size_t(y) * w + x) * 3];
            pixel[0] = static_cast<uint8_t>(x * 5 + y * 3);
            pixel[1] = static_cast<uint8_t>(x * x + y);
            pixel[2] = static_cast<uint8_t>(255 - y * 7);
        }
    }
    unsigned char* encoded = nullptr;
    unsigned long size = 0;
    tjhandle handle = tjInitCompress();
    tjCompress2(handle, rgb.data(), w, 0, h, TJPF_RGB, &encoded, &size, subsampling, 85, 0);
    std::vector<uint8_t> bytes(encoded, encoded + size);
    tjFree(encoded);
    tjDestroy(handle);
    return bytes;
}

// The real JPEGs that inputs of kind 1 damage: the camera's 4:2:2 and the other samplings, and
// one of another size.
const std::vector<std::vector<uint8_t>>& bases() {
    static const std::vector<std::vector<uint8_t>> jpegs = {
        jpegOf(width, height, TJSAMP_422), jpegOf(width, height, TJSAMP_420),
        jpegOf(width, height, TJSAMP_444), jpegOf(width, height, TJSAMP_GRAY),
        jpegOf(height, width, TJSAMP_422),
    };
    return jpegs;
}

struct Frame {
    uint32_t pixelFormat;
    std::vector<uint8_t> payload;
};

Frame frameOf(uint8_t kind, const uint8_t* bytes, std::size_t size) {
    switch (kind % 4) {
        case 1: {
            // The first byte picks a real JPEG; the rest say where to overwrite it and with
            // what, three bytes an edit; a last lone byte cuts it to that share of its length.
            if (size == 0) {
                return {V4L2_PIX_FMT_MJPEG, {}};
            }
            auto payload = bases()[bytes[0] % bases().size()];
            std::size_t at = 1;
            for (; at + 3 <= size; at += 3) {
                const std::size_t offset =
                    (std::size_t{bytes[at]} << 8 | bytes[at + 1]) % payload.size();
                payload[offset] = bytes[at + 2];
            }
            if (at + 1 == size) {
                payload.resize(payload.size() * (bytes[at] % 101) / 100);
            }
            return {V4L2_PIX_FMT_MJPEG, std::move(payload)};
        }
        case 2:
            return {V4L2_PIX_FMT_YUYV, {bytes, bytes + size}};
        case 3:
            return {V4L2_PIX_FMT_NV12, {bytes, bytes + size}};
        default:
            return {V4L2_PIX_FMT_MJPEG, {bytes, bytes + size}};
    }
}

bool samePixels(const cm::PixelBuffer& a, const cm::PixelBuffer& b) {
    for (std::size_t plane = 0; plane < cm::PixelBuffer::planeCount; ++plane) {
        const std::size_t rowBytes = plane == 0 ? a.widthOfPlane(0) : a.widthOfPlane(1) * 2;
        for (std::size_t row = 0; row < a.heightOfPlane(plane); ++row) {
            if (std::memcmp(a.baseAddressOfPlane(plane) + row * a.bytesPerRowOfPlane(plane),
                            b.baseAddressOfPlane(plane) + row * b.bytesPerRowOfPlane(plane),
                            rowBytes) != 0) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    av::FrameConverter kept;
    // One image reused from frame to frame, as the stream's pool reuses them: whatever an earlier
    // frame wrote there must not show through a later one.
    auto image = *cm::PixelBuffer::make(cm::pixelFormat420v, width, height);
    std::size_t at = 0;
    while (at + 3 <= size) {
        const uint8_t kind = data[at];
        const std::size_t length =
            std::min<std::size_t>(std::size_t{data[at + 1]} << 8 | data[at + 2], size - at - 3);
        const auto frame = frameOf(kind, data + at + 3, length);
        at += 3 + length;

        const bool converted = kept.convert(frame.pixelFormat, width, height, 0,
                                            frame.payload.data(), frame.payload.size(), *image);
        av::FrameConverter fresh;
        auto alone =
            *cm::PixelBuffer::makeFilled(cm::pixelFormat420v, width, height, 0xA5, 0x5A, 0xC3);
        const bool convertedAlone =
            fresh.convert(frame.pixelFormat, width, height, 0, frame.payload.data(),
                          frame.payload.size(), *alone);
        if (converted != convertedAlone || (converted && !samePixels(*image, *alone))) {
            std::abort();
        }
    }
    return 0;
}
