#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cm {
class PixelBuffer;
}

namespace av {

// Turns one camera payload into the pixels of an NV12 image of the same size: NV12 is copied as
// it is, YUYV converted straight into the image and MJPEG decoded with its luma straight into the
// image's luma plane (only chroma passes through scratch). A payload that cannot fill the whole
// image (shorter than the frame, a JPEG that is cut short, damaged or of another size) converts
// to nothing: the caller drops the frame, so no image is ever half old and half new or of the
// wrong size.
//
// Every JPEG is decoded on its own, from its own header, by a decoder made for it: a camera's
// damaged frame can leave a kept decoder mid-decode, pointing into a buffer already handed back
// or holding tables the next frame never defined, so nothing of one frame is kept for the next
// but the scratch memory, which every frame overwrites before it reads it. The scratch grows to
// the largest size seen and is then reused, so our own code allocates nothing per frame.
//
// One converter serves one stream (one thread at a time).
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

    // The row pitch of an NV12 payload (bytesPerLine as for convert), or 0 when the payload of
    // this size does not hold a whole frame: what a frame taken as it is must be checked against.
    static std::size_t nv12Pitch(uint32_t width, uint32_t height, uint32_t bytesPerLine,
                                 std::size_t size);

  private:
    bool decodeMjpeg(uint32_t width, uint32_t height, const uint8_t* payload, std::size_t size,
                     cm::PixelBuffer& image);

    std::vector<uint8_t> luma_;    // scratch: luma rows that do not fit the image as they come
    std::vector<uint8_t> chroma_;  // scratch: the decoded Cb and Cr planes
    std::vector<uint8_t> halved_;  // scratch: a band of Cb and Cr at half height (4:2:2)
};

}  // namespace av
