#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace cm {
class PixelBuffer;
}
namespace libyuv {
class MJpegDecoder;
}

namespace av {

// Turns one camera payload into the pixels of an NV12 image of the same size, writing each
// output pixel once: NV12 is copied as it is, YUYV converted and MJPEG decoded straight into the
// image. A payload that cannot fill the whole image (shorter than the frame, a JPEG that is cut
// short, damaged or of another size) converts to nothing: the caller drops the frame, so no
// image is ever half old and half new or of the wrong size.
//
// One converter serves one stream (one thread at a time): it keeps its JPEG decoder and the
// decoder's row buffers from frame to frame, so converting allocates nothing once the first
// frame of a size has been through.
class FrameConverter {
  public:
    FrameConverter();
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // bytesPerLine is the driver's row pitch for YUYV and NV12 (0: packed rows); unused for MJPEG.
    bool convert(uint32_t pixelFormat, uint32_t width, uint32_t height, uint32_t bytesPerLine,
                 const uint8_t* payload, std::size_t size, cm::PixelBuffer& image);

    // Whether the bytes are one whole JPEG image: start and end markers in place, trailing zero
    // padding allowed.
    static bool isWholeJpeg(const uint8_t* payload, std::size_t size);

  private:
    bool decodeMjpeg(uint32_t width, uint32_t height, const uint8_t* payload, std::size_t size,
                     cm::PixelBuffer& image);

    std::unique_ptr<libyuv::MJpegDecoder> decoder_;
};

}  // namespace av
