#include "platform/av/linux/FrameConverter.h"

#include <linux/videodev2.h>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>

#include "platform/cm/PixelBuffer.h"

namespace av {

namespace {

bool fits(const cm::PixelBuffer& image, uint32_t width, uint32_t height) {
    return image.width() == width && image.height() == height && width > 0 && height > 0 &&
           width <= INT32_MAX / 2 && height <= INT32_MAX;
}

bool convertYuyv(uint32_t width, uint32_t height, uint32_t pitch, const uint8_t* payload,
                 std::size_t size, cm::PixelBuffer& image) {
    const std::size_t row = std::size_t{width} * 2;
    const std::size_t stride = pitch >= row ? pitch : row;
    if (size < stride * (height - 1) + row) {
        return false;
    }
    return libyuv::YUY2ToNV12(payload, static_cast<int>(stride), image.baseAddressOfPlane(0),
                              static_cast<int>(image.bytesPerRowOfPlane(0)),
                              image.baseAddressOfPlane(1),
                              static_cast<int>(image.bytesPerRowOfPlane(1)),
                              static_cast<int>(width), static_cast<int>(height)) == 0;
}

bool copyNv12(uint32_t width, uint32_t height, uint32_t pitch, const uint8_t* payload,
              std::size_t size, cm::PixelBuffer& image) {
    const std::size_t stride = pitch >= width ? pitch : width;
    const std::size_t chromaRows = (std::size_t{height} + 1) / 2;
    const std::size_t chromaRow = (std::size_t{width} + 1) / 2 * 2;
    if (size < stride * height + stride * (chromaRows - 1) + chromaRow) {
        return false;
    }
    libyuv::CopyPlane(payload, static_cast<int>(stride), image.baseAddressOfPlane(0),
                      static_cast<int>(image.bytesPerRowOfPlane(0)), static_cast<int>(width),
                      static_cast<int>(height));
    libyuv::CopyPlane(payload + stride * height, static_cast<int>(stride),
                      image.baseAddressOfPlane(1), static_cast<int>(image.bytesPerRowOfPlane(1)),
                      static_cast<int>(chromaRow), static_cast<int>(chromaRows));
    return true;
}

bool decodeMjpeg(uint32_t width, uint32_t height, const uint8_t* payload, std::size_t size,
                 cm::PixelBuffer& image) {
    if (!FrameConverter::isWholeJpeg(payload, size)) {
        return false;
    }
    int jpegWidth = 0;
    int jpegHeight = 0;
    if (libyuv::MJPGSize(payload, size, &jpegWidth, &jpegHeight) != 0 ||
        jpegWidth != static_cast<int>(width) || jpegHeight != static_cast<int>(height)) {
        return false;
    }
    return libyuv::MJPGToNV12(payload, size, image.baseAddressOfPlane(0),
                              static_cast<int>(image.bytesPerRowOfPlane(0)),
                              image.baseAddressOfPlane(1),
                              static_cast<int>(image.bytesPerRowOfPlane(1)), jpegWidth, jpegHeight,
                              jpegWidth, jpegHeight) == 0;
}

}  // namespace

bool FrameConverter::isWholeJpeg(const uint8_t* payload, std::size_t size) {
    if (payload == nullptr || size < 4 || payload[0] != 0xFF || payload[1] != 0xD8) {
        return false;
    }
    while (size > 2 && payload[size - 1] == 0) {
        --size;
    }
    return payload[size - 2] == 0xFF && payload[size - 1] == 0xD9;
}

bool FrameConverter::convert(uint32_t pixelFormat, uint32_t width, uint32_t height,
                             uint32_t bytesPerLine, const uint8_t* payload, std::size_t size,
                             cm::PixelBuffer& image) {
    if (payload == nullptr || !fits(image, width, height)) {
        return false;
    }
    switch (pixelFormat) {
        case V4L2_PIX_FMT_YUYV:
            return convertYuyv(width, height, bytesPerLine, payload, size, image);
        case V4L2_PIX_FMT_NV12:
            return copyNv12(width, height, bytesPerLine, payload, size, image);
        case V4L2_PIX_FMT_MJPEG:
            return decodeMjpeg(width, height, payload, size, image);
        default:
            return false;
    }
}

}  // namespace av
