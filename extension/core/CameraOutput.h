#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "extension/source/VideoMode.h"

namespace holvane {

// The output the virtual camera publishes: which BRIO to capture from (its USB location, 0 for
// any) and in which video mode. Its one text form, "1:location:width:height:milliFPS", is at
// once the stored selection, the mode property's value and the tail of the status property.
struct CameraOutput {
    uint32_t location = 0;
    VideoMode mode;

    // 1920 × 1080 at 30 fps from any BRIO: what is used when nothing valid is stored.
    static const CameraOutput standard;

    // The output whose text form is exactly `text`, with 160...4096 × 120...2160 even pixels and
    // 5000...120000 milliFPS; nothing for any other text.
    static std::optional<CameraOutput> parse(std::string_view text);

    friend bool operator==(const CameraOutput&, const CameraOutput&) = default;
};

inline constexpr CameraOutput CameraOutput::standard{0, VideoMode{{1920, 1080}, {30000}}};

// "1:" and the location, width, height and milliFPS in decimal, joined by ":".
std::string storedValue(const CameraOutput& output);

}  // namespace holvane
