#include "platform/av/linux/FrameConverter.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <libyuv/convert.h>
#include <libyuv/planar_functions.h>
#include <turbojpeg.h>

#include "platform/cm/PixelBuffer.h"

namespace av {

namespace {

// A decoder stops at the first warning (corrupt data, a premature end): what it would make of
// the rest is not the camera's picture. The scan limit bounds the work a hostile progressive
// frame can ask for. The fast integer IDCT is what desktop video decoders use by default: at
// the qualities cameras send it stays within a few levels of the accurate one (the tests bound
// it), for less time on every block.
constexpr int decodeFlags = TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS | TJFLAG_FASTDCT;

// Output chroma rows halved and merged at a time in a 4:2:2 frame: few enough that the halved
// rows are still in the first-level cache when they are merged.
constexpr int chromaBandRows = 8;

struct DecoderDeleter {
    void operator()(void* handle) const { tjDestroy(handle); }
};
using Decoder = std::unique_ptr<void, DecoderDeleter>;

bool fits(const cm::PixelBuffer& image, uint32_t width, uint32_t height) {
    return image.width() == width && image.height() == height && width > 0 && height > 0 &&
           width <= INT32_MAX / 4 && height <= INT32_MAX / 4;
}

bool convertYuyv(uint32_t width, uint32_t height, uint32_t pitch, const uint8_t* payload,
                 std::size_t size, cm::PixelBuffer& image) {
    // libyuv reads whole pixel pairs, so an odd width needs the last pair whole.
    const std::size_t row = (std::size_t{width} + 1) / 2 * 4;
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
    const std::size_t stride = FrameConverter::nv12Pitch(width, height, pitch, size);
    if (stride == 0) {
        return false;
    }
    const std::size_t chromaRow = (std::size_t{width} + 1) / 2 * 2;
    const std::size_t chromaRows = (std::size_t{height} + 1) / 2;
    libyuv::CopyPlane(payload, static_cast<int>(stride), image.baseAddressOfPlane(0),
                      static_cast<int>(image.bytesPerRowOfPlane(0)), static_cast<int>(width),
                      static_cast<int>(height));
    libyuv::CopyPlane(payload + stride * height, static_cast<int>(stride),
                      image.baseAddressOfPlane(1), static_cast<int>(image.bytesPerRowOfPlane(1)),
                      static_cast<int>(chromaRow), static_cast<int>(chromaRows));
    return true;
}

// 4:4:4 chroma to 4:2:0 by the mean of each 2 × 2 block (edge samples stand in for the missing
// neighbours of an odd width or height). No camera of ours sends it, so plain code will do.
void halveBoth(const uint8_t* cb, const uint8_t* cr, std::size_t stride, std::size_t width,
               std::size_t height, uint8_t* uv, std::size_t uvStride) {
    for (std::size_t row = 0; row < (height + 1) / 2; ++row) {
        const std::size_t top = 2 * row;
        const std::size_t bottom = top + 1 < height ? top + 1 : top;
        uint8_t* out = uv + row * uvStride;
        for (std::size_t x = 0; x < (width + 1) / 2; ++x) {
            const std::size_t left = 2 * x;
            const std::size_t right = left + 1 < width ? left + 1 : left;
            auto mean = [&](const uint8_t* plane) {
                const uint8_t* a = plane + top * stride;
                const uint8_t* b = plane + bottom * stride;
                return static_cast<uint8_t>((a[left] + a[right] + b[left] + b[right] + 2) / 4);
            };
            out[2 * x] = mean(cb);
            out[2 * x + 1] = mean(cr);
        }
    }
}

}  // namespace

FrameConverter::FrameConverter() = default;
FrameConverter::~FrameConverter() = default;

bool FrameConverter::decodeMjpeg(uint32_t width, uint32_t height, const uint8_t* payload,
                                 std::size_t size, cm::PixelBuffer& image) {
    if (!isWholeJpeg(payload, size) || size > static_cast<std::size_t>(INT32_MAX)) {
        return false;
    }
    // A decoder of its own for this frame alone: it costs well under a microsecond, and a kept
    // one would let this frame reuse the tables of an earlier one.
    const Decoder decoder{tjInitDecompress()};
    if (!decoder) {
        return false;
    }
    const auto* bytes = const_cast<unsigned char*>(payload);
    const auto length = static_cast<unsigned long>(size);
    int jpegWidth = 0;
    int jpegHeight = 0;
    int subsampling = -1;
    int colourspace = -1;
    if (tjDecompressHeader3(decoder.get(), bytes, length, &jpegWidth, &jpegHeight, &subsampling,
                            &colourspace) != 0 ||
        jpegWidth != static_cast<int>(width) || jpegHeight != static_cast<int>(height)) {
        return false;
    }
    const bool gray = subsampling == TJSAMP_GRAY && colourspace == TJCS_GRAY;
    const bool colour =
        colourspace == TJCS_YCbCr &&
        (subsampling == TJSAMP_420 || subsampling == TJSAMP_422 || subsampling == TJSAMP_444);
    if (!gray && !colour) {
        return false;
    }

    const int w = jpegWidth;
    const int h = jpegHeight;
    // TurboJPEG writes whole sample pairs of luma; where that is more than the image's rows hold
    // (an odd height at 4:2:0), the luma goes through scratch.
    const int lumaWidth = tjPlaneWidth(0, w, subsampling);
    const int lumaHeight = tjPlaneHeight(0, h, subsampling);
    const int imageStride = static_cast<int>(image.bytesPerRowOfPlane(0));
    const bool direct = lumaWidth <= imageStride && lumaHeight <= h;
    unsigned char* planes[3] = {image.baseAddressOfPlane(0), nullptr, nullptr};
    int strides[3] = {imageStride, 0, 0};
    if (!direct) {
        luma_.resize(std::size_t(lumaWidth) * lumaHeight);
        planes[0] = luma_.data();
        strides[0] = lumaWidth;
    }
    const int chromaWidth = gray ? 0 : tjPlaneWidth(1, w, subsampling);
    const int chromaHeight = gray ? 0 : tjPlaneHeight(1, h, subsampling);
    const std::size_t chromaPlane = std::size_t(chromaWidth) * chromaHeight;
    if (!gray) {
        chroma_.resize(2 * chromaPlane);
        planes[1] = chroma_.data();
        planes[2] = chroma_.data() + chromaPlane;
        strides[1] = strides[2] = chromaWidth;
    }
    if (tjDecompressToYUVPlanes(decoder.get(), bytes, length, planes, w, strides, h, decodeFlags) !=
        0) {
        return false;
    }

    uint8_t* uv = image.baseAddressOfPlane(1);
    const int uvStride = static_cast<int>(image.bytesPerRowOfPlane(1));
    const int uvWidth = static_cast<int>(image.widthOfPlane(1));
    const int uvHeight = static_cast<int>(image.heightOfPlane(1));
    switch (subsampling) {
        case TJSAMP_420:
            libyuv::MergeUVPlane(planes[1], chromaWidth, planes[2], chromaWidth, uv, uvStride,
                                 uvWidth, uvHeight);
            break;
        case TJSAMP_422: {
            // Each output chroma row is the mean of two decoded ones; an odd last row stands
            // alone.
            halved_.resize(2 * std::size_t(chromaWidth) * chromaBandRows);
            uint8_t* halvedCb = halved_.data();
            uint8_t* halvedCr = halved_.data() + std::size_t(chromaWidth) * chromaBandRows;
            for (int top = 0; top < uvHeight; top += chromaBandRows) {
                const int rows = std::min(chromaBandRows, uvHeight - top);
                const int pairs = std::min(rows, h / 2 - top);
                for (int plane = 1; plane <= 2; ++plane) {
                    uint8_t* out = plane == 1 ? halvedCb : halvedCr;
                    const uint8_t* first = planes[plane] + 2 * std::size_t(top) * chromaWidth;
                    if (pairs > 0) {
                        libyuv::InterpolatePlane(first, 2 * chromaWidth, first + chromaWidth,
                                                 2 * chromaWidth, out, chromaWidth, chromaWidth,
                                                 pairs, 128);
                    }
                    if (pairs < rows) {
                        std::memcpy(out + std::size_t(chromaWidth) * pairs,
                                    planes[plane] + std::size_t(chromaWidth) * (h - 1),
                                    std::size_t(chromaWidth));
                    }
                }
                libyuv::MergeUVPlane(halvedCb, chromaWidth, halvedCr, chromaWidth,
                                     uv + std::size_t(top) * uvStride, uvStride, uvWidth, rows);
            }
            break;
        }
        case TJSAMP_444:
            halveBoth(planes[1], planes[2], std::size_t(chromaWidth), std::size_t(w),
                      std::size_t(h), uv, std::size_t(uvStride));
            break;
        default:
            for (int row = 0; row < uvHeight; ++row) {
                std::memset(uv + std::size_t(row) * uvStride, 128, std::size_t(uvWidth) * 2);
            }
            break;
    }
    if (!direct) {
        libyuv::CopyPlane(luma_.data(), lumaWidth, image.baseAddressOfPlane(0), imageStride, w, h);
    }
    return true;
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

std::size_t FrameConverter::nv12Pitch(uint32_t width, uint32_t height, uint32_t bytesPerLine,
                                      std::size_t size) {
    if (width == 0 || height == 0) {
        return 0;
    }
    const std::size_t chromaRow = (std::size_t{width} + 1) / 2 * 2;
    const std::size_t stride = bytesPerLine >= chromaRow ? bytesPerLine : chromaRow;
    const std::size_t chromaRows = (std::size_t{height} + 1) / 2;
    return size < stride * height + stride * (chromaRows - 1) + chromaRow ? 0 : stride;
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
