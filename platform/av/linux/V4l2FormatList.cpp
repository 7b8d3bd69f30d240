/*
 * Translates the capture formats a V4L2 driver lists into CaptureDeviceFormat objects and back
 * again. from() walks formats, sizes and intervals, with subtypeOf() and rangeOf() deciding what
 * survives, and keeps the raw pixel format and size beside each object. The two find() overloads
 * and intervalOf() serve the way back, from a chosen format or duration to what the driver
 * understands.
 */
#include "platform/av/linux/V4l2FormatList.h"

#include <algorithm>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/cm/VideoFormatDescription.h"

namespace av {

namespace {
// 100 ns to 1000 s: from faster than any camera to slower than any rate the system can name.
constexpr int64_t minUnits = 1;
constexpr int64_t maxUnits = int64_t{1000} * V4l2FormatList::timescale;
}  // namespace

std::optional<cm::FourCC> V4l2FormatList::subtypeOf(uint32_t pixelFormat) {
    switch (pixelFormat) {
        case V4L2_PIX_FMT_NV12:
            return cm::pixelFormat420v;
        case V4L2_PIX_FMT_YUYV:
            return cm::fourCC("yuvs");
        case V4L2_PIX_FMT_MJPEG:
            return cm::fourCC("dmb1");
        default:
            return std::nullopt;
    }
}

std::optional<cm::Time> V4l2FormatList::durationOf(v4l2_fract interval) {
    if (interval.numerator == 0 || interval.denominator == 0) {
        return std::nullopt;
    }
    // Multiplying before dividing keeps the precision, and the product of two 32-bit values fits
    // in 64 bits. An interval of 1/30 gives 10,000,000 / 30 = 333,333 units; 1/20,000,000 gives 0
    // and is refused below.
    const int64_t units = static_cast<int64_t>(uint64_t{interval.numerator} * uint64_t{timescale} /
                                               uint64_t{interval.denominator});
    if (units < minUnits || units > maxUnits) {
        return std::nullopt;
    }
    return cm::Time::make(units, timescale);
}

v4l2_fract V4l2FormatList::intervalOf(const cm::Time& duration) {
    // Rounds to the nearest unit, so 1/30 s asks for 333333/10000000. The lower bound of 1 keeps a
    // tiny duration from becoming a zero numerator.
    const auto units = duration.convertScale(timescale, cm::Time::Rounding::halfAwayFromZero);
    const int64_t clamped = std::clamp<int64_t>(units.value, minUnits, maxUnits);
    return {static_cast<uint32_t>(clamped), static_cast<uint32_t>(timescale)};
}

std::optional<FrameRateRange> V4l2FormatList::rangeOf(const V4l2FrameInterval& interval) {
    const auto shortest = durationOf(interval.minimum);
    const auto longest = durationOf(interval.maximum);
    // A span that runs backwards is refused; equal ends make a range of one duration.
    if (!shortest || !longest || *longest < *shortest) {
        return std::nullopt;
    }
    // The shortest duration gives the highest rate: 10,000,000 / 333,333 is about 30.00003 frames
    // a second. The divisor is at least 1, since durationOf() refuses less.
    return FrameRateRange{*shortest, *longest,
                          static_cast<double>(timescale) / static_cast<double>(shortest->value)};
}

V4l2FormatList V4l2FormatList::from(const std::vector<V4l2PixelFormat>& formats) {
    V4l2FormatList list;
    for (const auto& format : formats) {
        const auto subtype = subtypeOf(format.pixelFormat);
        if (!subtype) {
            continue;
        }
        for (const auto& size : format.sizes) {
            // Checked before the casts below, so that width and height fit in int32_t.
            if (size.width == 0 || size.height == 0 || size.width > maxDimension ||
                size.height > maxDimension) {
                continue;
            }
            auto description = cm::VideoFormatDescription::create(
                *subtype, static_cast<int32_t>(size.width), static_cast<int32_t>(size.height));
            if (!description) {
                continue;
            }
            std::vector<FrameRateRange> ranges;
            for (const auto& interval : size.intervals) {
                if (auto range = rangeOf(interval)) {
                    ranges.push_back(*range);
                }
            }
            list.entries.push_back({CaptureDeviceFormat::create(*description, std::move(ranges)),
                                    format.pixelFormat, size.width, size.height});
        }
    }
    return list;
}

std::vector<std::shared_ptr<CaptureDeviceFormat>> V4l2FormatList::formats() const {
    std::vector<std::shared_ptr<CaptureDeviceFormat>> formats;
    formats.reserve(entries.size());
    for (const auto& entry : entries) {
        formats.push_back(entry.format);
    }
    return formats;
}

// Returns the first match, as a pointer into entries that holds only while that vector is left
// unchanged, or null.
const V4l2FormatList::Entry* V4l2FormatList::find(uint32_t pixelFormat, uint32_t width,
                                                  uint32_t height) const {
    auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& entry) {
        return entry.pixelFormat == pixelFormat && entry.width == width && entry.height == height;
    });
    return found == entries.end() ? nullptr : &*found;
}

// Matches the same object, not an equal one: a format created separately with the same contents is
// not found.
const V4l2FormatList::Entry* V4l2FormatList::find(
    const std::shared_ptr<CaptureDeviceFormat>& format) const {
    auto found = std::find_if(entries.begin(), entries.end(),
                              [&](const Entry& entry) { return entry.format == format; });
    return found == entries.end() ? nullptr : &*found;
}

}  // namespace av
