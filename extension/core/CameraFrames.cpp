/*
 * Turns one captured buffer and one slot time into at most one frame on the stream. The slot time
 * is checked first, then the buffer is vetted and copied with new timing, and only a successful
 * copy is sent. Each refusal ends quietly in a null copy or a false result, so the caller can tell
 * that the slot went unfilled.
 */
#include "extension/core/CameraFrames.h"

#include <cstddef>

#include "extension/core/CopyPool.h"
#include "platform/cm/FourCC.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/DiscontinuityFlags.h"
#include "platform/cmio/Stream.h"

namespace holvane {

namespace {

constexpr int32_t nanosecondsPerSecond = 1'000'000'000;

// A signed 32-bit pixel count as the image's unsigned one, sign-extended first so that a
// negative count can never match.
std::size_t pixelCount(int32_t count) {
    return static_cast<std::size_t>(static_cast<int64_t>(count));
}

}  // namespace

CameraFrames::CameraFrames(CameraOutput output, std::shared_ptr<cmio::Stream> stream)
    : output_(output),
      stream_(std::move(stream)),
      copies_(std::make_shared<CopyPool>()),
      statistics_(std::make_shared<StreamStatistics>()) {}

std::shared_ptr<cm::SampleBuffer> CameraFrames::retimed(
    const std::shared_ptr<cm::SampleBuffer>& buffer, const cm::Time& time) const {
    if (!time.isNumeric() || time < cm::Time::zero()) {
        return nullptr;
    }
    if (buffer == nullptr || !buffer->isValid() || !buffer->dataIsReady()) {
        return nullptr;
    }
    const auto& image = buffer->imageBuffer();
    if (image == nullptr || image->pixelFormatType() != cm::pixelFormat420v) {
        return nullptr;
    }
    // The mode fixed at construction decides the size: for a 1920 × 1080 output, a 1280 × 720
    // buffer is refused, not scaled.
    if (image->width() != pixelCount(output_.mode.resolution.width) ||
        image->height() != pixelCount(output_.mode.resolution.height)) {
        return nullptr;
    }
    // The last field, the decode time, stays invalid because uncompressed frames have no decode
    // order apart from their presentation order.
    cm::SampleTimingInfo timing{output_.mode.rate.frameDuration(), time, cm::Time::invalid()};
    auto copy = cm::SampleBuffer::createCopyWithNewTiming(buffer, timing, copies_);
    if (!copy) {
        return nullptr;
    }
    return std::move(*copy);
}

bool CameraFrames::deliver(const std::shared_ptr<cm::SampleBuffer>& buffer, const cm::Time& time,
                           bool discontinuity) const {
    // The host time in whole nanoseconds: 900/600 s becomes 1500000000. Rounding toward zero lets
    // a time less than a nanosecond below zero pass as 0; retimed() still refuses it, since it
    // tests the unrounded time. The sign check also keeps the later unsigned cast from wrapping.
    auto host = time.convertScale(nanosecondsPerSecond, cm::Time::Rounding::towardZero);
    if (!host.isNumeric() || host.value < 0) {
        return false;
    }
    auto copy = retimed(buffer, time);
    if (copy == nullptr) {
        return false;
    }
    stream_->sendSampleBuffer(
        copy,
        discontinuity ? cmio::DiscontinuityFlags::sampleDropped : cmio::DiscontinuityFlags::none,
        static_cast<uint64_t>(host.value));
    return true;
}

}  // namespace holvane
