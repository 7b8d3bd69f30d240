#pragma once

#include <cstdint>
#include <expected>

#include "platform/cm/FourCC.h"
#include "platform/cm/Status.h"

namespace cm {

// What a video stream carries: its media subtype (pixel format or codec) and its pixel
// dimensions. A plain value; only create() makes one, so every description has a positive size.
class VideoFormatDescription {
  public:
    struct Dimensions {
        int32_t width = 0;
        int32_t height = 0;
        friend bool operator==(const Dimensions&, const Dimensions&) = default;
    };

    // Fails with invalidParameter when width or height is 0 or less.
    static std::expected<VideoFormatDescription, Status> create(FourCC mediaSubType, int32_t width,
                                                                int32_t height);

    FourCC mediaSubType() const { return mediaSubType_; }
    Dimensions dimensions() const { return dimensions_; }

    friend bool operator==(const VideoFormatDescription&, const VideoFormatDescription&) = default;

  private:
    VideoFormatDescription(FourCC mediaSubType, Dimensions dimensions)
        : mediaSubType_(mediaSubType), dimensions_(dimensions) {}

    FourCC mediaSubType_;
    Dimensions dimensions_;
};

}  // namespace cm
