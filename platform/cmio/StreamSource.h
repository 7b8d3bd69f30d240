#pragma once

#include <expected>
#include <vector>

#include "platform/cmio/Client.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/PropertySet.h"
#include "platform/cmio/StreamFormat.h"
#include "platform/cmio/StreamProperties.h"

namespace cmio {

// What an extension implements for a stream. The framework holds the source weakly and calls it
// only on the provider's client queue; a client's start is preceded by the authorization question.
class StreamSource {
  public:
    virtual ~StreamSource() = default;

    virtual std::vector<StreamFormat> formats() const = 0;
    virtual PropertySet availableProperties() const = 0;
    virtual std::expected<StreamProperties, Error> streamProperties(
        const PropertySet& properties) = 0;
    virtual std::expected<void, Error> setStreamProperties(const StreamProperties& properties) = 0;
    virtual bool authorizedToStartStream(const Client& client) = 0;
    virtual std::expected<void, Error> startStream() = 0;
    virtual std::expected<void, Error> stopStream() = 0;
};

}  // namespace cmio
