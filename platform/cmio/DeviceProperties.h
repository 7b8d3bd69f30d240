#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/cmio/PropertiesDictionary.h"

namespace cmio {

// A device's answer to a property query, or what a client writes to a device: the standard
// model and transport type, and any custom property states by name.
class DeviceProperties {
  public:
    explicit DeviceProperties(PropertiesDictionary dictionary)
        : dictionary_(std::move(dictionary)) {}

    void setModel(std::string model);
    void setTransportType(uint32_t transportType);
    void setPropertyState(PropertyState state, std::string_view property);

    // The model entry when it holds a text.
    std::optional<std::string> model() const;
    // The transport type entry when it holds an integer that fits 32 bits.
    std::optional<uint32_t> transportType() const;

    const PropertiesDictionary& propertiesDictionary() const { return dictionary_; }

  private:
    PropertiesDictionary dictionary_;
};

}  // namespace cmio
