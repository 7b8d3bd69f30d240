#pragma once

#include <functional>

#include "platform/cmio/Host.h"
#include "platform/cmio/PropertiesDictionary.h"
#include "platform/cmio/PropertySet.h"

namespace cmio {

// The three calls every framework object (provider, device, stream) answers on the bus, by
// framework property name, each put to the camera through the host.
struct PropertyCalls {
    std::function<void(Host::Reply<PropertySet>)> available;
    std::function<void(PropertySet, Host::Reply<PropertiesDictionary>)> read;
    std::function<void(PropertiesDictionary, Host::Reply<void>)> write;
};

}  // namespace cmio
