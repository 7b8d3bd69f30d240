/*
 * Builds formats that never change after construction. make_shared needs a public constructor, so
 * the private Token type in its signature marks create() as the way to make one.
 */
#include "platform/av/CaptureDeviceFormat.h"

#include <utility>

namespace av {

std::shared_ptr<CaptureDeviceFormat> CaptureDeviceFormat::create(
    cm::VideoFormatDescription formatDescription, std::vector<FrameRateRange> ranges) {
    return std::make_shared<CaptureDeviceFormat>(Token{}, std::move(formatDescription),
                                                 std::move(ranges));
}

CaptureDeviceFormat::CaptureDeviceFormat(Token, cm::VideoFormatDescription formatDescription,
                                         std::vector<FrameRateRange> ranges)
    : formatDescription_(std::move(formatDescription)), ranges_(std::move(ranges)) {}

}  // namespace av
