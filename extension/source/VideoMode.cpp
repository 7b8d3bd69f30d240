/*
 * Converts a mode to and from nested JSON and hashes it for use as a dictionary key. Decoding
 * finishes the resolution before it touches the rate, so when both are bad the resolution's error
 * is the one returned.
 */
#include "extension/source/VideoMode.h"

#include "extension/source/FieldHasher.h"
#include "extension/source/KeyedDecoding.h"

namespace holvane {

nlohmann::ordered_json VideoMode::encoded() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["resolution"] = resolution.encoded();
    json["rate"] = rate.encoded();
    return json;
}

std::expected<VideoMode, DecodingError> VideoMode::decoded(const nlohmann::ordered_json& json) {
    const auto resolutionJson = KeyedDecoding::object(json, "resolution");
    if (!resolutionJson) {
        return std::unexpected(resolutionJson.error());
    }
    const auto resolution = VideoResolution::decoded(**resolutionJson);
    if (!resolution) {
        // The part's decoder knows just its own keys, so the outer key is added here; errors from
        // KeyedDecoding::object already name it.
        return std::unexpected(resolution.error().nestedIn("resolution"));
    }
    const auto rateJson = KeyedDecoding::object(json, "rate");
    if (!rateJson) {
        return std::unexpected(rateJson.error());
    }
    const auto rate = VideoRate::decoded(**rateJson);
    if (!rate) {
        return std::unexpected(rate.error().nestedIn("rate"));
    }
    return VideoMode{*resolution, *rate};
}

}  // namespace holvane

size_t std::hash<holvane::VideoMode>::operator()(const holvane::VideoMode& mode) const noexcept {
    // Width goes in before height, so 1920x1080 and 1080x1920 feed the hasher different sequences.
    return holvane::FieldHasher()
        .add(static_cast<uint32_t>(mode.resolution.width))
        .add(static_cast<uint32_t>(mode.resolution.height))
        .add(static_cast<uint64_t>(mode.rate.milliFPS))
        .value();
}
