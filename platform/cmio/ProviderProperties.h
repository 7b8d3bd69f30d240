#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/cmio/PropertiesDictionary.h"

namespace cmio {

// The provider's answer to a property query, or what a client writes to the provider.
class ProviderProperties {
  public:
    explicit ProviderProperties(PropertiesDictionary dictionary)
        : dictionary_(std::move(dictionary)) {}

    void setManufacturer(std::string manufacturer);
    // The manufacturer entry when it holds a text.
    std::optional<std::string> manufacturer() const;

    void setPropertyState(PropertyState state, std::string_view property);
    const PropertiesDictionary& propertiesDictionary() const { return dictionary_; }

  private:
    PropertiesDictionary dictionary_;
};

}  // namespace cmio
