#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "extension/source/DecodingError.h"
#include "platform/cm/Time.h"
#include "platform/foundation/Locale.h"

namespace holvane {

// A frame rate in thousandths of a frame per second (30 fps = 30000, 29.97 fps = 29970), so that
// fractional rates compare and hash exactly. Ordered by that one field.
struct VideoRate {
    int64_t milliFPS = 0;

    friend bool operator==(const VideoRate&, const VideoRate&) = default;
    friend std::strong_ordering operator<=>(const VideoRate&, const VideoRate&) = default;

    // Exactly 1000 / milliFPS seconds (value 1000, timescale milliFPS). A rate outside
    // 1...2147483647 has no such time and gives an invalid one.
    cm::Time frameDuration() const;

    // The rate of a frame duration rounded half away from zero, or nothing when the duration is
    // not a positive numeric time of epoch 0 or its rate falls outside 1...1000000.
    static std::optional<VideoRate> fromFrameDuration(const cm::Time& duration);

    // "30 fps", "29.97 fps": up to three fraction digits, no digit grouping, in the user's
    // current locale (read at each call) or the one given.
    std::string label() const;
    std::string label(const foundation::Locale& locale) const;

    // {"milliFPS": …}.
    nlohmann::ordered_json encoded() const;
    // Fails when the key is missing or its value is not a 64-bit integer.
    static std::expected<VideoRate, DecodingError> decoded(const nlohmann::ordered_json& json);
};

}  // namespace holvane

template <>
struct std::hash<holvane::VideoRate> {
    size_t operator()(const holvane::VideoRate& rate) const noexcept;
};
