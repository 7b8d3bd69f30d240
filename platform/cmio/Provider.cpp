/*
 * Keeps a provider's list of devices and asks the camera service before changing it. Adding and
 * removing follow the same order: check under the lock, ask admit(), change the list and the
 * device's link back under the lock again, then announce the change. The service is called with
 * the lock released, so it may call devices() or hasDevice() in turn. With no service installed,
 * the provider's own check decides alone.
 */
#include "platform/cmio/Provider.h"

#include <algorithm>

#include "platform/cmio/Device.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Service.h"

namespace cmio {

Provider::Provider(Token, std::weak_ptr<ProviderSource> source,
                   std::shared_ptr<dispatch::Queue> clientQueue)
    : source_(std::move(source)), clientQueue_(std::move(clientQueue)) {}

std::shared_ptr<Provider> Provider::make(std::weak_ptr<ProviderSource> source,
                                         std::shared_ptr<dispatch::Queue> clientQueue) {
    return std::make_shared<Provider>(Token{}, std::move(source), std::move(clientQueue));
}

void Provider::startService(const std::shared_ptr<Provider>& provider) {
    {
        // Set before the hand-over, so the service already finds serviceStarted() true; it is set
        // even when no service is installed.
        dispatch::MutexLock lock(provider->mutex_);
        provider->started_ = true;
    }
    if (auto service = Service::installed()) {
        service->startProvider(provider);
    }
}

bool Provider::serviceStarted() const {
    dispatch::MutexLock lock(mutex_);
    return started_;
}

std::expected<void, Error> Provider::addDevice(const std::shared_ptr<Device>& device) {
    bool possible = device != nullptr;
    {
        dispatch::MutexLock lock(mutex_);
        if (possible && device->provider() != nullptr) {
            possible = false;
        }
        if (possible) {
            possible = std::none_of(devices_.begin(), devices_.end(), [&](const auto& other) {
                return other->deviceID() == device->deviceID();
            });
        }
    }
    const auto service = Service::installed();
    const auto self = shared_from_this();
    constexpr auto kind = RegistrationEvent::Kind::add;
    if (!possible) {
        // The service hears of an impossible attempt too, but its answer changes nothing; a null
        // device is not passed on.
        if (service && device) {
            service->admit(kind, self, device, false);
        }
        return std::unexpected(frameworkError(FrameworkError::deviceAlreadyAdded));
    }
    if (service && !service->admit(kind, self, device, true)) {
        return std::unexpected(frameworkError(FrameworkError::refused));
    }
    {
        // The check above still holds here because registration stays on the client queue: the
        // lock was released while the service answered.
        dispatch::MutexLock lock(mutex_);
        devices_.push_back(device);
        device->setProvider(weak_from_this());
    }
    if (service) {
        service->registrationChanged(kind, self, device);
    }
    return {};
}

std::expected<void, Error> Provider::removeDevice(const std::shared_ptr<Device>& device) {
    bool possible = false;
    {
        dispatch::MutexLock lock(mutex_);
        possible = device != nullptr &&
                   std::find(devices_.begin(), devices_.end(), device) != devices_.end();
    }
    const auto service = Service::installed();
    const auto self = shared_from_this();
    constexpr auto kind = RegistrationEvent::Kind::remove;
    // A false answer has two meanings: a registered device was held back by the service, any other
    // was not there to remove.
    if (service && device && !service->admit(kind, self, device, possible)) {
        return std::unexpected(
            frameworkError(possible ? FrameworkError::refused : FrameworkError::deviceNotAdded));
    }
    // Catches a null device, a missing service, and a service that answers true to an impossible
    // attempt.
    if (!possible) {
        return std::unexpected(frameworkError(FrameworkError::deviceNotAdded));
    }
    {
        dispatch::MutexLock lock(mutex_);
        std::erase(devices_, device);
        device->setProvider({});
    }
    if (service) {
        service->registrationChanged(kind, self, device);
    }
    return {};
}

std::vector<std::shared_ptr<Device>> Provider::devices() const {
    dispatch::MutexLock lock(mutex_);
    return devices_;
}

bool Provider::hasDevice(const Device& device) const {
    dispatch::MutexLock lock(mutex_);
    // Compares addresses, so another device object with the same ID does not count.
    return std::any_of(devices_.begin(), devices_.end(),
                       [&](const auto& registered) { return registered.get() == &device; });
}

}  // namespace cmio
