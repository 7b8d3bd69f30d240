/*
 * Turns a camera's format list into a lookup from mode to format index and frame duration. build
 * ranks the formats by top rate and passes each of their frame-rate ranges to add, which expands a
 * range into candidate durations and files them under their rounded rate. The ranking and the
 * replacement rule in add together decide which format wins a mode, so neither can change alone.
 * timing then answers lookups from the finished map.
 */
#include "extension/source/VideoModes.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/cm/FourCC.h"

namespace holvane {

namespace {

// Only a format without ranges counts as 0: one whose rates are all negative still sorts by its
// largest. NaN rates are skipped, as one would break the ordering the sort relies on.
double highestFrameRate(const av::CaptureDeviceFormat& format) {
    std::optional<double> highest;
    for (const av::FrameRateRange& range : format.videoSupportedFrameRateRanges()) {
        if (!std::isnan(range.maxFrameRate) && (!highest || range.maxFrameRate > *highest)) {
            highest = range.maxFrameRate;
        }
    }
    return highest.value_or(0);
}

}  // namespace

std::expected<VideoModes, VideoSource::Failure> VideoModes::build(
    const std::vector<std::shared_ptr<av::CaptureDeviceFormat>>& formats) {
    struct Entry {
        int64_t index;
        const av::CaptureDeviceFormat* format;
        double highest;
    };
    std::vector<Entry> entries;
    entries.reserve(formats.size());
    for (size_t i = 0; i < formats.size(); ++i) {
        // Null entries are skipped but still use up their index, so formatIndex keeps matching the
        // caller's list.
        if (formats[i]) {
            entries.push_back(
                Entry{static_cast<int64_t>(i), formats[i].get(), highestFrameRate(*formats[i])});
        }
    }
    // Formats of equal rate keep the device's order: the index settles every tie, so a plain
    // sort gives the stable order without the temporary buffer a stable sort takes.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // A 60 fps format at index 2 comes before a 30 fps one at index 0.
        return a.highest != b.highest ? a.highest > b.highest : a.index < b.index;
    });

    VideoModes modes;
    // Visiting in sorted order matters: between formats of equal preference, add keeps whichever
    // entry arrived first.
    for (const Entry& entry : entries) {
        const cm::VideoFormatDescription& description = entry.format->formatDescription();
        const VideoResolution resolution{description.dimensions().width,
                                         description.dimensions().height};
        const cm::FourCC subType = description.mediaSubType();
        const bool preferred = subType == cm::pixelFormat420v || subType == cm::pixelFormat420f;
        for (const av::FrameRateRange& range : entry.format->videoSupportedFrameRateRanges()) {
            modes.add(resolution, entry.index, range.minFrameDuration, range.maxFrameDuration,
                      preferred);
        }
    }
    if (modes.timings.empty()) {
        return std::unexpected(VideoSource::Failure::unavailable(
            "The BRIO didn’t report any video formats. Reconnect it and try again."));
    }
    return modes;
}

void VideoModes::add(VideoResolution resolution, int64_t formatIndex, const cm::Time& minimum,
                     const cm::Time& maximum, bool preferred) {
    if (resolution.width < 1 || resolution.height < 1) {
        return;
    }
    // Checking both ends up front means the comparisons below see only numeric times; one bad end
    // rejects the whole range.
    if (!VideoRate::fromFrameDuration(minimum) || !VideoRate::fromFrameDuration(maximum)) {
        return;
    }
    if (minimum > maximum) {
        return;
    }
    std::array<cm::Time, 2 + commonFrameDurations.size()> candidates;
    size_t count = 0;
    candidates[count++] = minimum;
    // A range with equal ends offers a single rate. For 1/60 to 1/30 s, both ends go in, then
    // 1/30, 1/48, 1/50, 1/60 and 1001/60000 from the common list; 1001/30000 is slightly too long.
    if (minimum < maximum) {
        candidates[count++] = maximum;
        for (const cm::Time& common : commonFrameDurations) {
            if (common >= minimum && common <= maximum) {
                candidates[count++] = common;
            }
        }
    }
    for (size_t i = 0; i < count; ++i) {
        const auto rate = VideoRate::fromFrameDuration(candidates[i]);
        if (!rate) {
            continue;
        }
        const VideoMode key{resolution, *rate};
        const auto existing = timings.find(key);
        // Different durations can round to one rate: 1/30 and 333333/10000000 s both give 30000.
        // The first stays unless a preferred format meets an entry that is not preferred. As the
        // ends are tried before the common durations, a range's own end value wins over its common
        // equivalent.
        if (existing != timings.end() && (!preferred || existing->second.preferred)) {
            continue;
        }
        // Already in epoch 0: fromFrameDuration gives no rate for any other.
        timings.insert_or_assign(key, Timing{formatIndex, candidates[i], preferred});
    }
}

std::optional<VideoModes::Timing> VideoModes::timing(const VideoMode& mode) const {
    const auto found = timings.find(mode);
    if (found == timings.end()) {
        return std::nullopt;
    }
    return found->second;
}

}  // namespace holvane
