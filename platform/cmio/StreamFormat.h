#pragma once

#include <optional>
#include <vector>

#include "platform/cm/Time.h"
#include "platform/cm/VideoFormatDescription.h"

namespace cmio {

// One format that a stream offers: the video format description and the range of frame
// durations, optionally narrowed to a list of valid durations.
class StreamFormat {
  public:
    StreamFormat(cm::VideoFormatDescription formatDescription, cm::Time maxFrameDuration,
                 cm::Time minFrameDuration,
                 std::optional<std::vector<cm::Time>> validFrameDurations)
        : formatDescription_(std::move(formatDescription)),
          maxFrameDuration_(maxFrameDuration),
          minFrameDuration_(minFrameDuration),
          validFrameDurations_(std::move(validFrameDurations)) {}

    const cm::VideoFormatDescription& formatDescription() const { return formatDescription_; }
    const cm::Time& maxFrameDuration() const { return maxFrameDuration_; }
    const cm::Time& minFrameDuration() const { return minFrameDuration_; }
    const std::optional<std::vector<cm::Time>>& validFrameDurations() const {
        return validFrameDurations_;
    }

  private:
    cm::VideoFormatDescription formatDescription_;
    cm::Time maxFrameDuration_;
    cm::Time minFrameDuration_;
    std::optional<std::vector<cm::Time>> validFrameDurations_;
};

}  // namespace cmio
