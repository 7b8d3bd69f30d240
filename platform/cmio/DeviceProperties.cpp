/*
 * Stores property states in a dictionary by name and reads the standard ones back with a type
 * check. The setters all end in setPropertyState, where a later write to the same name replaces
 * the earlier one.
 */
#include "platform/cmio/DeviceProperties.h"

#include <limits>

namespace cmio {

void DeviceProperties::setModel(std::string model) {
    setPropertyState(PropertyState{std::move(model), std::nullopt}, property::deviceModel);
}

void DeviceProperties::setTransportType(uint32_t transportType) {
    // Stored as int64_t because transportType() looks for that type.
    setPropertyState(PropertyState{static_cast<int64_t>(transportType), std::nullopt},
                     property::deviceTransportType);
}

void DeviceProperties::setPropertyState(PropertyState state, std::string_view property) {
    dictionary_.insert_or_assign(PropertyName(property), std::move(state));
}

std::optional<std::string> DeviceProperties::model() const {
    if (const auto* text = valueAs<std::string>(dictionary_, property::deviceModel)) {
        return *text;
    }
    return std::nullopt;
}

std::optional<uint32_t> DeviceProperties::transportType() const {
    const auto* number = valueAs<int64_t>(dictionary_, property::deviceTransportType);
    // A client may have written any integer: 4294967295 is returned, while -1 and 4294967296 give
    // no value.
    if (number == nullptr || *number < 0 || *number > std::numeric_limits<uint32_t>::max()) {
        return std::nullopt;
    }
    return static_cast<uint32_t>(*number);
}

}  // namespace cmio
