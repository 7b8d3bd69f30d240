#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "extension/source/VideoMode.h"
#include "extension/source/VideoSourceFailure.h"
#include "platform/cm/Time.h"

namespace av {
class CaptureDeviceFormat;
}

namespace holvane {

// The catalogue of the modes a camera's format list can deliver: for each mode, which format to
// use (by its position in that list) and which exact frame duration to set. Where several formats
// offer a mode, 4:2:0 bi-planar formats win, then the format with the higher top rate, then the
// earlier one. Meaningful only with the very list it was built from; built afresh for each use.
struct VideoModes {
    struct Timing {
        int64_t formatIndex = 0;  // position in the format list, from 0
        cm::Time duration;        // set as both minimum and maximum frame duration; epoch 0
        bool preferred = false;   // the format is '420v' or '420f'

        friend bool operator==(const Timing&, const Timing&) = default;
    };

    // Tried inside every frame-rate range, in this order: whole rates 5 to 240, then 7.5, 23.976,
    // 29.97 and 59.94 fps.
    static constexpr std::array<cm::Time, 19> commonFrameDurations = {
        cm::Time{1, 5, cm::Time::valid, 0},        cm::Time{1, 10, cm::Time::valid, 0},
        cm::Time{1, 15, cm::Time::valid, 0},       cm::Time{1, 20, cm::Time::valid, 0},
        cm::Time{1, 24, cm::Time::valid, 0},       cm::Time{1, 25, cm::Time::valid, 0},
        cm::Time{1, 30, cm::Time::valid, 0},       cm::Time{1, 48, cm::Time::valid, 0},
        cm::Time{1, 50, cm::Time::valid, 0},       cm::Time{1, 60, cm::Time::valid, 0},
        cm::Time{1, 90, cm::Time::valid, 0},       cm::Time{1, 100, cm::Time::valid, 0},
        cm::Time{1, 120, cm::Time::valid, 0},      cm::Time{1, 144, cm::Time::valid, 0},
        cm::Time{1, 240, cm::Time::valid, 0},      cm::Time{2, 15, cm::Time::valid, 0},
        cm::Time{1001, 24000, cm::Time::valid, 0}, cm::Time{1001, 30000, cm::Time::valid, 0},
        cm::Time{1001, 60000, cm::Time::valid, 0},
    };

    std::unordered_map<VideoMode, Timing> timings;

    // The catalogue of `formats` (a camera's format list, read once by the caller); fails as
    // unavailable when no format yields any mode.
    static std::expected<VideoModes, VideoSource::Failure> build(
        const std::vector<std::shared_ptr<av::CaptureDeviceFormat>>& formats);

    // Adds the modes of one frame-rate range of one format; a range or size that does not
    // qualify adds nothing.
    void add(VideoResolution resolution, int64_t formatIndex, const cm::Time& minimum,
             const cm::Time& maximum, bool preferred);

    // The way to obtain `mode`, if the format list offers it.
    std::optional<Timing> timing(const VideoMode& mode) const;
};

}  // namespace holvane
