#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "platform/av/FrameRateRange.h"
#include "platform/av/linux/V4l2Device.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/Time.h"

namespace av {

class CaptureDeviceFormat;

// A capture node's formats in the capture framework's terms, each remembering the V4L2 pixel
// format and size it stands for. NV12 becomes '420v', YUYV 'yuvs' and MJPEG 'dmb1'; other pixel
// formats are left out. Frame intervals become frame durations in the UVC's 100 ns units: the
// driver reduces them (333333/10^7 s reads 1/30), so a fraction is turned back into whole 100 ns
// units, rounding down, which gives the camera's own number again.
//
// What a driver may say that no camera means is dropped, never passed on: sizes of 0 or above
// maxDimension, intervals with a zero part, and intervals outside 100 ns to 1000 s. A size left
// without intervals is still listed, with no frame-rate range.
struct V4l2FormatList {
    static constexpr uint32_t maxDimension = 8192;
    static constexpr int32_t timescale = 10'000'000;

    struct Entry {
        std::shared_ptr<CaptureDeviceFormat> format;
        uint32_t pixelFormat = 0;
        uint32_t width = 0;
        uint32_t height = 0;
    };

    std::vector<Entry> entries;

    static V4l2FormatList from(const std::vector<V4l2PixelFormat>& formats);

    std::vector<std::shared_ptr<CaptureDeviceFormat>> formats() const;
    // The entry of this V4L2 format and size, or of this format object.
    const Entry* find(uint32_t pixelFormat, uint32_t width, uint32_t height) const;
    const Entry* find(const std::shared_ptr<CaptureDeviceFormat>& format) const;

    static std::optional<cm::FourCC> subtypeOf(uint32_t pixelFormat);
    // The duration of an interval in 100 ns units; nothing for one no camera runs at.
    static std::optional<cm::Time> durationOf(v4l2_fract interval);
    // The interval to ask the driver for to run at a duration (in any timescale).
    static v4l2_fract intervalOf(const cm::Time& duration);
    static std::optional<FrameRateRange> rangeOf(const V4l2FrameInterval& interval);
};

}  // namespace av
