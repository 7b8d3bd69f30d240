#pragma once

#include <cstdint>
#include <memory>

#include "platform/cmio/PropertiesDictionary.h"
#include "platform/cmio/RegistrationEvent.h"

namespace cm {
class SampleBuffer;
}

namespace cmio {

class Device;
class Provider;
class Stream;

// The camera service on the framework's other side: what the framework's objects hand over to
// the system (a provider to serve, devices to admit and publish, samples, property-change
// notices). Clients reach a provider back through a Host. Installed through
// platform::Environment: the simulated one in tests, the session's PipeWire and D-Bus for real.
//
// Samples come from the capture queue and must never wait there; notices come from the queue
// the device announces on.
class Service {
  public:
    virtual ~Service() = default;

    // The provider is handed to the service: from now on its clients may reach it.
    virtual void startProvider(const std::shared_ptr<Provider>& provider) = 0;
    // Asked for every attempt to add a device to a provider or to remove it; possible is false
    // when the provider itself refuses it. True lets a possible attempt go ahead, as a service
    // that does not say otherwise does.
    virtual bool admit(RegistrationEvent::Kind, const std::shared_ptr<Provider>&,
                       const std::shared_ptr<Device>&, bool possible) {
        return possible;
    }
    // An admitted registration has taken effect.
    virtual void registrationChanged(RegistrationEvent::Kind kind,
                                     const std::shared_ptr<Provider>& provider,
                                     const std::shared_ptr<Device>& device) = 0;
    virtual void propertiesChanged(const std::shared_ptr<Device>& device,
                                   const PropertiesDictionary& properties) = 0;
    virtual void sendSample(const std::shared_ptr<Stream>& stream,
                            const std::shared_ptr<cm::SampleBuffer>& buffer, uint32_t discontinuity,
                            uint64_t hostTimeInNanoseconds) = 0;

    // The installed camera service, or none when no environment holds one.
    static std::shared_ptr<Service> installed();
};

}  // namespace cmio
