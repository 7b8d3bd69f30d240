/*
 * Builds a video format description from a media subtype and a size, refusing a width or height
 * below 1, so 1920 by 0 gives invalidParameter.
 */
#include "platform/cm/VideoFormatDescription.h"

namespace cm {

std::expected<VideoFormatDescription, Status> VideoFormatDescription::create(FourCC mediaSubType,
                                                                             int32_t width,
                                                                             int32_t height) {
    if (width <= 0 || height <= 0) {
        return std::unexpected(Status::invalidParameter());
    }
    return VideoFormatDescription(mediaSubType, Dimensions{width, height});
}

}  // namespace cm
