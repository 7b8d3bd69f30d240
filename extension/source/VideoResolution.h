#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>

#include <nlohmann/json.hpp>

#include "extension/source/DecodingError.h"

namespace holvane {

// A frame size in pixels. Sets no limits of its own: where a resolution is made decides them.
struct VideoResolution {
    int32_t width = 0;
    int32_t height = 0;

    friend bool operator==(const VideoResolution&, const VideoResolution&) = default;

    // {"width": …, "height": …}, in that order.
    nlohmann::ordered_json encoded() const;
    // Fails when a key is missing, a value is not an integer or does not fit 32 bits.
    static std::expected<VideoResolution, DecodingError> decoded(
        const nlohmann::ordered_json& json);
};

}  // namespace holvane

template <>
struct std::hash<holvane::VideoResolution> {
    size_t operator()(const holvane::VideoResolution& resolution) const noexcept;
};
