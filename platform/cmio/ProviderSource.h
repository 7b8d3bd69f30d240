#pragma once

#include <expected>

#include "platform/cmio/Client.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/PropertySet.h"
#include "platform/cmio/ProviderProperties.h"

namespace cmio {

// What an extension implements for its provider. The framework holds the source weakly and calls
// it only on the provider's client queue.
class ProviderSource {
  public:
    virtual ~ProviderSource() = default;

    virtual std::expected<void, Error> connectClient(const Client& client) = 0;
    virtual void disconnectClient(const Client& client) = 0;
    virtual PropertySet availableProperties() const = 0;
    virtual std::expected<ProviderProperties, Error> providerProperties(
        const PropertySet& properties) = 0;
    virtual std::expected<void, Error> setProviderProperties(
        const ProviderProperties& properties) = 0;
};

}  // namespace cmio
