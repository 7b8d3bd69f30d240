#include "platform/cmio/ProviderProperties.h"

namespace cmio {

void ProviderProperties::setManufacturer(std::string manufacturer) {
    setPropertyState(PropertyState{std::move(manufacturer), std::nullopt},
                     property::providerManufacturer);
}

std::optional<std::string> ProviderProperties::manufacturer() const {
    auto entry = dictionary_.find(property::providerManufacturer);
    if (entry == dictionary_.end() || !entry->second.value) {
        return std::nullopt;
    }
    if (const auto* text = std::get_if<std::string>(&*entry->second.value)) {
        return *text;
    }
    return std::nullopt;
}

void ProviderProperties::setPropertyState(PropertyState state, std::string_view property) {
    dictionary_.insert_or_assign(PropertyName(property), std::move(state));
}

}  // namespace cmio
