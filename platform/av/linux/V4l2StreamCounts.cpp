/*
 * Turns a capture stream's frame counters into one readable line for the log, with helpers that
 * name the pixel format and choose singular or plural.
 */
#include "platform/av/linux/V4l2StreamCounts.h"

#include <linux/videodev2.h>

namespace av {

namespace {

std::string formatName(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_MJPEG:
            return "MJPEG";
        case V4L2_PIX_FMT_YUYV:
            return "YUYV";
        case V4L2_PIX_FMT_NV12:
            return "NV12";
        default: {
            std::string code;
            // Takes the code's bytes from the lowest up, the order in which a V4L2 code spells its
            // characters: 0x32315659 reads YV12. A byte outside printable ASCII becomes a question
            // mark, so the line stays readable.
            for (int shift = 0; shift < 32; shift += 8) {
                const char c = static_cast<char>((pixelFormat >> shift) & 0xFF);
                code += c >= ' ' && c <= '~' ? c : '?';
            }
            return code;
        }
    }
}

std::string frames(uint64_t count) {
    return std::to_string(count) + (count == 1 ? " frame" : " frames");
}

}  // namespace

std::string V4l2StreamCounts::summary(uint32_t width, uint32_t height, uint32_t pixelFormat) const {
    std::string line = std::to_string(width) + "x" + std::to_string(height) + " " +
                       formatName(pixelFormat) + ": " + std::to_string(damaged) + " damaged " +
                       (damaged == 1 ? "frame" : "frames") + " dropped of " +
                       std::to_string(received);
    if (flagged != 0) {
        line += ", " + frames(flagged) + " marked as errors by the driver";
    }
    if (empty != 0) {
        line += ", " + frames(empty) + " empty";
    }
    if (unplaced != 0) {
        line += ", " + frames(unplaced) + " with no image free";
    }
    // Lost frames were not dequeued, so they are not part of the received total above.
    return line + ", " + std::to_string(lost) + " lost by the camera";
}

}  // namespace av
