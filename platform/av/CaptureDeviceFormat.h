#pragma once

#include <memory>
#include <vector>

#include "platform/av/FrameRateRange.h"
#include "platform/cm/VideoFormatDescription.h"

namespace av {

// One format a capture device offers: a pixel size and pixel format with the frame-rate ranges
// it can run at. A reference type: a device hands out the same objects, and a format is matched
// by identity (pointer equality), never by its fields.
class CaptureDeviceFormat {
    struct Token {};

  public:
    static std::shared_ptr<CaptureDeviceFormat> create(cm::VideoFormatDescription formatDescription,
                                                       std::vector<FrameRateRange> ranges);

    CaptureDeviceFormat(Token, cm::VideoFormatDescription formatDescription,
                        std::vector<FrameRateRange> ranges);
    CaptureDeviceFormat(const CaptureDeviceFormat&) = delete;
    CaptureDeviceFormat& operator=(const CaptureDeviceFormat&) = delete;

    const cm::VideoFormatDescription& formatDescription() const { return formatDescription_; }
    // In the order the device reports them.
    const std::vector<FrameRateRange>& videoSupportedFrameRateRanges() const { return ranges_; }

  private:
    const cm::VideoFormatDescription formatDescription_;
    const std::vector<FrameRateRange> ranges_;
};

}  // namespace av
