#include "platform/av/linux/FrameConverter.h"

#include <linux/videodev2.h>

#include <libyuv/convert.h>
#include <libyuv/convert_from.h>
#include <libyuv/mjpeg_decoder.h>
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

// Where the decoder's bands of rows go: the image, from the top down.
struct Target {
    cm::PixelBuffer* image;
    libyuv::JpegSubsamplingType subsampling;
    int width;
    int row;
};

void writeRows(void* opaque, const uint8_t* const* planes, const int* strides, int rows) {
    auto& target = *static_cast<Target*>(opaque);
    auto& image = *target.image;
    const int lumaStride = static_cast<int>(image.bytesPerRowOfPlane(0));
    const int chromaStride = static_cast<int>(image.bytesPerRowOfPlane(1));
    uint8_t* luma = image.baseAddressOfPlane(0) + std::size_t(target.row) * lumaStride;
    // Bands hold an even number of rows, except perhaps the last.
    uint8_t* chroma = image.baseAddressOfPlane(1) + std::size_t(target.row / 2) * chromaStride;
    switch (target.subsampling) {
        case libyuv::kJpegYuv420:
            libyuv::I420ToNV12(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                               luma, lumaStride, chroma, chromaStride, target.width, rows);
            break;
        case libyuv::kJpegYuv422:
            // NV21 with the chroma planes swapped is NV12.
            libyuv::I422ToNV21(planes[0], strides[0], planes[2], strides[2], planes[1], strides[1],
                               luma, lumaStride, chroma, chromaStride, target.width, rows);
            break;
        case libyuv::kJpegYuv444:
            libyuv::I444ToNV12(planes[0], strides[0], planes[1], strides[1], planes[2], strides[2],
                               luma, lumaStride, chroma, chromaStride, target.width, rows);
            break;
        default:
            libyuv::I400ToNV21(planes[0], strides[0], luma, lumaStride, chroma, chromaStride,
                               target.width, rows);
            break;
    }
    target.row += rows;
}

}  // namespace

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() = default;

bool FrameConverter::decodeMjpeg(uint32_t width, uint32_t height, const uint8_t* payload,
                                 std::size_t size, cm::PixelBuffer& image) {
    if (!isWholeJpeg(payload, size)) {
        return false;
    }
    if (!decoder_) {
        decoder_ = std::make_unique<libyuv::MJpegDecoder>();
    }
    auto& decoder = *decoder_;
    if (!decoder.LoadFrame(payload, size)) {
        return false;
    }
    int subsampleX[3] = {0, 0, 0};
    int subsampleY[3] = {0, 0, 0};
    const int components = decoder.GetNumComponents();
    for (int component = 0; component < components && component < 3; ++component) {
        subsampleX[component] = decoder.GetHorizSubSampFactor(component);
        subsampleY[component] = decoder.GetVertSubSampFactor(component);
    }
    const auto subsampling =
        libyuv::MJpegDecoder::JpegSubsamplingTypeHelper(subsampleX, subsampleY, components);
    const bool known = subsampling == libyuv::kJpegYuv400 ||
                       (subsampling != libyuv::kJpegUnknown &&
                        decoder.GetColorSpace() == libyuv::MJpegDecoder::kColorSpaceYCbCr);
    if (!known || decoder.GetWidth() != static_cast<int>(width) ||
        decoder.GetHeight() != static_cast<int>(height)) {
        decoder.UnloadFrame();
        return false;
    }
    Target target{&image, subsampling, static_cast<int>(width), 0};
    const bool decoded = decoder.DecodeToCallback(writeRows, &target, static_cast<int>(width),
                                                  static_cast<int>(height));
    return decoded && target.row == static_cast<int>(height);
}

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
