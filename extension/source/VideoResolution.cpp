/*
 * Converts a frame size to JSON and back and hashes it. Decoding reads width before height and
 * returns the first error it meets, so a caller learns of one bad field at a time.
 */
#include "extension/source/VideoResolution.h"

#include <limits>

#include "extension/source/FieldHasher.h"
#include "extension/source/KeyedDecoding.h"

namespace holvane {

nlohmann::ordered_json VideoResolution::encoded() const {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    json["width"] = width;
    json["height"] = height;
    return json;
}

std::expected<VideoResolution, DecodingError> VideoResolution::decoded(
    const nlohmann::ordered_json& json) {
    // With these bounds passed to both reads, the narrowing casts at the end cannot change a
    // value. Zero and negative sizes are accepted here.
    constexpr int64_t low = std::numeric_limits<int32_t>::min();
    constexpr int64_t high = std::numeric_limits<int32_t>::max();
    const auto width = KeyedDecoding::integer(json, "width", low, high);
    if (!width) {
        return std::unexpected(width.error());
    }
    const auto height = KeyedDecoding::integer(json, "height", low, high);
    if (!height) {
        return std::unexpected(height.error());
    }
    return VideoResolution{static_cast<int32_t>(*width), static_cast<int32_t>(*height)};
}

}  // namespace holvane

size_t std::hash<holvane::VideoResolution>::operator()(
    const holvane::VideoResolution& resolution) const noexcept {
    // The casts keep every bit, so -1 is hashed as 4294967295.
    return holvane::FieldHasher()
        .add(static_cast<uint32_t>(resolution.width))
        .add(static_cast<uint32_t>(resolution.height))
        .value();
}
