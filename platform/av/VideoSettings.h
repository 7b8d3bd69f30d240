#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace av {

// The output settings of a video data output: keys naming a buffer attribute, mapped to their
// unsigned 32-bit value (a pixel format is a four-character code).
using VideoSettings = std::map<std::string, uint32_t>;

// The key whose value is the pixel format the output converts every frame to.
inline const std::string pixelBufferPixelFormatTypeKey = "PixelFormatType";

}  // namespace av
