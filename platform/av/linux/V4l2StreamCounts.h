#pragma once

#include <cstdint>
#include <string>

namespace av {

// What became of a capture stream's frames, by kind: what the camera handed over, what of it was
// dropped and why, and what the camera itself lost (gaps in its sequence numbers).
struct V4l2StreamCounts {
    uint64_t received = 0;  // buffers dequeued, good or not
    uint64_t damaged = 0;   // dropped: the payload did not make a whole image
    uint64_t flagged = 0;   // dropped: the driver marked the buffer as an error
    uint64_t empty = 0;     // dropped: the buffer held no bytes
    uint64_t unplaced = 0;  // dropped: no image was free for the frame
    uint64_t lost = 0;      // never handed over: missing sequence numbers

    // The stream's one closing line, e.g.
    // "1920x1080 MJPEG: 3 damaged frames dropped of 9000, 2 lost by the camera"; the kinds that
    // never happened besides damage and loss are left out.
    std::string summary(uint32_t width, uint32_t height, uint32_t pixelFormat) const;
};

}  // namespace av
