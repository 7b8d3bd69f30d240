#pragma once

#include <optional>

#include "platform/cmio/PropertyAttributes.h"
#include "platform/cmio/PropertyValue.h"

namespace cmio {

// One property as it is answered, written or announced: its value (which a writer may leave
// out) and, optionally, its attributes.
struct PropertyState {
    std::optional<PropertyValue> value;
    std::optional<PropertyAttributes> attributes;

    friend bool operator==(const PropertyState&, const PropertyState&) = default;
};

}  // namespace cmio
