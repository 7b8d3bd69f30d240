#pragma once

#include <expected>

#include "platform/cmio/DeviceProperties.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/PropertySet.h"

namespace cmio {

// What an extension implements for a device. The framework holds the source weakly and calls it
// only on the provider's client queue.
class DeviceSource {
  public:
    virtual ~DeviceSource() = default;

    virtual PropertySet availableProperties() const = 0;
    virtual std::expected<DeviceProperties, Error> deviceProperties(
        const PropertySet& properties) = 0;
    virtual std::expected<void, Error> setDeviceProperties(const DeviceProperties& properties) = 0;
};

}  // namespace cmio
