#pragma once

#include <cstddef>
#include <expected>
#include <functional>

#include <nlohmann/json.hpp>

#include "extension/source/DecodingError.h"
#include "extension/source/VideoRate.h"
#include "extension/source/VideoResolution.h"

namespace holvane {

// A video mode: a frame size at a frame rate. What the user selects, what the mode catalogue is
// keyed by and what the stream advertises. Compared and hashed by all its fields; not ordered.
struct VideoMode {
    VideoResolution resolution;
    VideoRate rate;

    friend bool operator==(const VideoMode&, const VideoMode&) = default;

    // {"resolution": {…}, "rate": {…}}, in that order.
    nlohmann::ordered_json encoded() const;
    // Fails as its parts fail to read, with the coding path naming the nested key.
    static std::expected<VideoMode, DecodingError> decoded(const nlohmann::ordered_json& json);
};

}  // namespace holvane

template <>
struct std::hash<holvane::VideoMode> {
    size_t operator()(const holvane::VideoMode& mode) const noexcept;
};
