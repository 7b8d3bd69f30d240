/*
 * Converts property values to bus variants and back; both directions share one tuple layout for
 * media time, so a change of its field order must be made in both.
 */
#include "platform/cmio/linux/BusValue.h"

#include <cstdint>
#include <vector>

namespace cmio {

BusTime busTime(const cm::Time& time) {
    return BusTime{time.value, time.timescale, time.flags, time.epoch};
}

sdbus::Variant busValue(const PropertyValue& value) {
    return std::visit(
        [](const auto& held) -> sdbus::Variant {
            using Held = std::decay_t<decltype(held)>;
            // Only a media time is repacked; the other alternatives are wrapped under their own
            // C++ type, which sdbus-c++ must be able to serialise.
            if constexpr (std::is_same_v<Held, cm::Time>) {
                return sdbus::Variant(busTime(held));
            } else {
                return sdbus::Variant(held);
            }
        },
        value);
}

std::expected<PropertyValue, std::string> propertyValue(const sdbus::Variant& variant) {
    if (variant.containsValueOfType<std::string>()) {
        return variant.get<std::string>();
    }
    if (variant.containsValueOfType<int64_t>()) {
        return variant.get<int64_t>();
    }
    if (variant.containsValueOfType<double>()) {
        return variant.get<double>();
    }
    if (variant.containsValueOfType<std::vector<uint8_t>>()) {
        return variant.get<std::vector<uint8_t>>();
    }
    if (variant.containsValueOfType<BusTime>()) {
        const auto time = variant.get<BusTime>();
        return cm::Time{std::get<0>(time), std::get<1>(time), std::get<2>(time), std::get<3>(time)};
    }
    // Types match exactly, without widening: a 32-bit integer is not taken as int64_t and ends
    // here with "i".
    return std::unexpected(variant.peekValueType());
}

}  // namespace cmio
