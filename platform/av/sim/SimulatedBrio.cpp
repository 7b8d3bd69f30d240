/*
 * Answers for a BRIO's identity and formats from the embedded list, and derives from that list a
 * variant in which each format with frame-rate ranges carries a single merged one.
 */
#include "platform/av/sim/SimulatedBrio.h"

#include <algorithm>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/sim/BrioFormatList.h"

namespace av {

std::string SimulatedBrio::modelID() {
    // Read from the list once: every camera added would otherwise parse it once more for this.
    static const std::string modelID = sim::BrioFormatList::embedded().modelID;
    return modelID;
}

std::string SimulatedBrio::uniqueID(uint32_t location) {
    return sim::BrioFormatList::uniqueID(location);
}

std::vector<std::shared_ptr<CaptureDeviceFormat>> SimulatedBrio::formats() {
    return sim::BrioFormatList::embedded().formats;
}

std::vector<std::shared_ptr<CaptureDeviceFormat>> SimulatedBrio::rangedFormats() {
    std::vector<std::shared_ptr<CaptureDeviceFormat>> ranged;
    for (const auto& format : formats()) {
        const auto& ranges = format->videoSupportedFrameRateRanges();
        if (ranges.empty()) {
            // There is no first range to start from, so the format passes through unchanged, as
            // the same object.
            ranged.push_back(format);
            continue;
        }
        // Widens the first range over all the others: fixed ranges at 1/30 s and 1/5 s become one
        // from 1/30 s to 1/5 s, with the higher maximum rate.
        FrameRateRange merged = ranges.front();
        for (const auto& range : ranges) {
            if (range.minFrameDuration < merged.minFrameDuration) {
                merged.minFrameDuration = range.minFrameDuration;
            }
            if (range.maxFrameDuration > merged.maxFrameDuration) {
                merged.maxFrameDuration = range.maxFrameDuration;
            }
            merged.maxFrameRate = std::max(merged.maxFrameRate, range.maxFrameRate);
        }
        ranged.push_back(CaptureDeviceFormat::create(format->formatDescription(), {merged}));
    }
    return ranged;
}

}  // namespace av
