// Video modes decoded from keyed (JSON) text, as a stored mode catalogue or a test fixture holds
// them. A value that decodes encodes to an object that decodes to the same value, also once that
// object is written out as text and read again; an integer field is read exactly when it fits its
// type and refused otherwise; a refusal names a key the value has, or none for the value itself.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "extension/source/VideoMode.h"
#include "extension/source/VideoRate.h"
#include "extension/source/VideoResolution.h"
#include "tests/fuzz/support/FuzzSupport.h"

namespace {

using Json = nlohmann::ordered_json;

template <class Value>
std::optional<Value> roundTrip(const Json& json, const std::vector<std::string_view>& paths) {
    const auto value = Value::decoded(json);
    if (!value) {
        const auto& path = value.error().codingPath;
        fuzzCheck(std::find(paths.begin(), paths.end(), path) != paths.end());
        return std::nullopt;
    }
    const Json encoded = value->encoded();
    fuzzCheck(Value::decoded(encoded) == value);
    fuzzCheck(Value::decoded(Json::parse(encoded.dump())) == value);
    return *value;
}

// The integer under key when it is one that fits [low, high]; nothing when it is an integer that
// does not; absent when the key holds no integer.
std::optional<std::optional<int64_t>> integerField(const Json& json, const char* key, int64_t low,
                                                   int64_t high) {
    if (!json.is_object() || !json.contains(key) || !json[key].is_number_integer()) {
        return std::nullopt;
    }
    const Json& field = json[key];
    if (field.is_number_unsigned()) {
        const uint64_t number = field.get<uint64_t>();
        if (number > static_cast<uint64_t>(high)) {
            return std::optional<int64_t>{};
        }
        return std::optional<int64_t>{static_cast<int64_t>(number)};
    }
    const int64_t number = field.get<int64_t>();
    if (number < low || number > high) {
        return std::optional<int64_t>{};
    }
    return std::optional<int64_t>{number};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Json json = Json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
    if (json.is_discarded()) {
        return 0;
    }
    roundTrip<holvane::VideoMode>(
        json, {"", "resolution", "rate", "resolution.width", "resolution.height", "rate.milliFPS"});
    const auto resolution = roundTrip<holvane::VideoResolution>(json, {"", "width", "height"});
    const auto rate = roundTrip<holvane::VideoRate>(json, {"", "milliFPS"});

    if (const auto milliFPS = integerField(json, "milliFPS", std::numeric_limits<int64_t>::min(),
                                           std::numeric_limits<int64_t>::max())) {
        fuzzCheck(rate.has_value() == milliFPS->has_value());
        fuzzCheck(!rate || rate->milliFPS == **milliFPS);
    }
    constexpr int64_t low = std::numeric_limits<int32_t>::min();
    constexpr int64_t high = std::numeric_limits<int32_t>::max();
    const auto width = integerField(json, "width", low, high);
    const auto height = integerField(json, "height", low, high);
    if (width && height) {
        fuzzCheck(resolution.has_value() == (width->has_value() && height->has_value()));
        fuzzCheck(!resolution || (resolution->width == **width && resolution->height == **height));
    }
    return 0;
}
