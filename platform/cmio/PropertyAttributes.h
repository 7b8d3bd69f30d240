#pragma once

#include <optional>
#include <vector>

#include "platform/cmio/PropertyValue.h"

namespace cmio {

// What a client may do with a property's value: its bounds, its allowed values, and whether it
// can be written at all.
struct PropertyAttributes {
    std::optional<PropertyValue> minValue;
    std::optional<PropertyValue> maxValue;
    std::optional<std::vector<PropertyValue>> validValues;
    bool readOnly = false;

    friend bool operator==(const PropertyAttributes&, const PropertyAttributes&) = default;
};

}  // namespace cmio
