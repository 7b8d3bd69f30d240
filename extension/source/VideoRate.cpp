/*
 * Converts a rate between thousandths of a frame per second, frame durations, display text and
 * JSON. The limits differ by route: rates taken from a duration are bounded by the constants
 * below, while decoded ones may hold any 64-bit integer.
 */
#include "extension/source/VideoRate.h"

#include <cmath>
#include <limits>

#include "extension/source/FieldHasher.h"
#include "extension/source/KeyedDecoding.h"
#include "platform/foundation/NumberFormatter.h"

namespace holvane {

namespace {

constexpr int64_t lowestRate = 1;
constexpr int64_t highestRate = 1000000;

}  // namespace

cm::Time VideoRate::frameDuration() const {
    // The upper limit keeps the narrowing to a 32-bit timescale below from changing the value.
    if (milliFPS < 1 || milliFPS > std::numeric_limits<int32_t>::max()) {
        return cm::Time::invalid();
    }
    return cm::Time::make(1000, static_cast<int32_t>(milliFPS));
}

std::optional<VideoRate> VideoRate::fromFrameDuration(const cm::Time& duration) {
    if (!duration.isNumeric() || duration.epoch != 0 || duration.value < 1 ||
        duration.timescale < 1) {
        return std::nullopt;
    }
    // Widened before multiplying, since a timescale above 2147483 times 1000 would overflow 32
    // bits. For 1001/30000 s, 30000000 / 1001 is about 29970.03 and rounds to 29970.
    const uint64_t scaled = static_cast<uint64_t>(duration.timescale) * 1000u;
    // std::round rounds halves away from zero.
    const double rate =
        std::round(static_cast<double>(scaled) / static_cast<double>(duration.value));
    // Tested after rounding, so 0.5 counts as 1 and passes, and before the cast, so the value is
    // known to fit.
    if (rate < lowestRate || rate > highestRate) {
        return std::nullopt;
    }
    return VideoRate{static_cast<int64_t>(rate)};
}

std::string VideoRate::label() const {
    return label(foundation::Locale::current());
}

std::string VideoRate::label(const foundation::Locale& locale) const {
    const foundation::NumberFormatter formatter{locale, 0, 3, false};
    return formatter.string(static_cast<double>(milliFPS) / 1000.0) + " fps";
}

nlohmann::ordered_json VideoRate::encoded() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["milliFPS"] = milliFPS;
    return json;
}

std::expected<VideoRate, DecodingError> VideoRate::decoded(const nlohmann::ordered_json& json) {
    // Zero and negative rates decode too; frameDuration answers them with an invalid time.
    const auto milliFPS = KeyedDecoding::integer(
        json, "milliFPS", std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max());
    if (!milliFPS) {
        return std::unexpected(milliFPS.error());
    }
    return VideoRate{*milliFPS};
}

}  // namespace holvane

size_t std::hash<holvane::VideoRate>::operator()(const holvane::VideoRate& rate) const noexcept {
    return holvane::FieldHasher().add(static_cast<uint64_t>(rate.milliFPS)).value();
}
