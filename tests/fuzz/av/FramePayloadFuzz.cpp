// Camera payloads as they come off the buffer: MJPEG garbage, real JPEGs with bytes overwritten,
// and YUYV or NV12 of any length. A payload converts to a whole image of the right size or to
// nothing; it never writes outside the image.
#include <linux/videodev2.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <turbojpeg.h>

#include "platform/av/linux/FrameConverter.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"

namespace {

constexpr int width = 48;
constexpr int height = 32;

// A real JPEG of the image's size, for inputs to damage.
const std::vector<uint8_t>& validJpeg() {
    static const std::vector<uint8_t> jpeg = [] {
        std::vector<uint8_t> luma(width * height), chroma(width / 2 * height);
        for (std::size_t at = 0; at < luma.size(); ++at) {
            luma[at] = static_cast<uint8_t>(at * 7);
        }
        for (std::size_t at = 0; at < chroma.size(); ++at) {
            chroma[at] = static_cast<uint8_t>(128 + at % 32);
        }
        const unsigned char* planes[3] = {luma.data(), chroma.data(), chroma.data()};
        unsigned char* encoded = nullptr;
        unsigned long size = 0;
        tjhandle handle = tjInitCompress();
        tjCompressFromYUVPlanes(handle, planes, width, nullptr, height, TJSAMP_422, &encoded, &size,
                                80, 0);
        std::vector<uint8_t> bytes(encoded, encoded + size);
        tjFree(encoded);
        tjDestroy(handle);
        return bytes;
    }();
    return jpeg;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static av::FrameConverter converter;
    auto image = *cm::PixelBuffer::make(cm::pixelFormat420v, width, height);
    const uint8_t mode = data[0] % 4;
    std::vector<uint8_t> payload(data + 1, data + size);
    uint32_t pixelFormat = V4L2_PIX_FMT_MJPEG;
    if (mode == 1) {
        // The input says where to overwrite a real JPEG and with what, and where to cut it.
        payload = validJpeg();
        for (size_t at = 1; at + 2 < size; at += 3) {
            const size_t offset = (size_t{data[at]} << 8 | data[at + 1]) % payload.size();
            payload[offset] = data[at + 2];
        }
        if (size % 5 == 0) {
            payload.resize(payload.size() * (data[size - 1] % 100) / 100);
        }
    } else if (mode == 2) {
        pixelFormat = V4L2_PIX_FMT_YUYV;
    } else if (mode == 3) {
        pixelFormat = V4L2_PIX_FMT_NV12;
    }
    const bool converted =
        converter.convert(pixelFormat, width, height, 0, payload.data(), payload.size(), *image);
    if (converted && (image->width() != width || image->height() != height)) {
        std::abort();
    }
    return 0;
}
