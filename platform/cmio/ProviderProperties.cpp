/*
 * Keeps the provider's property states in one dictionary by name; the manufacturer is a text entry
 * in it.
 */
#include "platform/cmio/ProviderProperties.h"

namespace cmio {

void ProviderProperties::setManufacturer(std::string manufacturer) {
    setPropertyState(PropertyState{std::move(manufacturer), std::nullopt},
                     property::providerManufacturer);
}

std::optional<std::string> ProviderProperties::manufacturer() const {
    if (const auto* text = valueAs<std::string>(dictionary_, property::providerManufacturer)) {
        return *text;
    }
    return std::nullopt;
}

// Replaces the whole state under that name, so attributes stored earlier go too.
void ProviderProperties::setPropertyState(PropertyState state, std::string_view property) {
    dictionary_.insert_or_assign(PropertyName(property), std::move(state));
}

}  // namespace cmio
