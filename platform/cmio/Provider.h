#pragma once

#include <expected>
#include <memory>
#include <vector>

#include "platform/cmio/Error.h"
#include "platform/cmio/ProviderSource.h"
#include "platform/dispatch/Queue.h"

#include "platform/dispatch/Mutex.h"

namespace cmio {

class Device;

// The framework's provider object: the root through which the camera service reaches an
// extension's devices. Its source is held weakly and is only ever called on the client queue.
// Registration can be called from the client queue only and goes through the installed camera
// service; the framework's own bookkeeping is locked so that samples sent from other queues can
// find their way to it.
class Provider : public std::enable_shared_from_this<Provider> {
    struct Token {};

  public:
    Provider(Token, std::weak_ptr<ProviderSource> source,
             std::shared_ptr<dispatch::Queue> clientQueue);

    static std::shared_ptr<Provider> make(std::weak_ptr<ProviderSource> source,
                                          std::shared_ptr<dispatch::Queue> clientQueue);

    // Hands the provider to the installed camera service: from now on a host admits clients.
    static void startService(const std::shared_ptr<Provider>& provider);
    bool serviceStarted() const;

    std::shared_ptr<ProviderSource> source() const { return source_.lock(); }
    const std::shared_ptr<dispatch::Queue>& clientQueue() const { return clientQueue_; }

    // Fails when the device is already registered here or with another provider, when another
    // registered device has the same device ID, or when the camera service refuses it.
    std::expected<void, Error> addDevice(const std::shared_ptr<Device>& device);
    // Fails when the device is not registered here or when the camera service refuses to let it
    // go.
    std::expected<void, Error> removeDevice(const std::shared_ptr<Device>& device);
    std::vector<std::shared_ptr<Device>> devices() const;
    bool hasDevice(const Device& device) const;

  private:
    const std::weak_ptr<ProviderSource> source_;
    const std::shared_ptr<dispatch::Queue> clientQueue_;

    mutable dispatch::Mutex mutex_;
    bool started_ HOLVANE_GUARDED_BY(mutex_) = false;
    std::vector<std::shared_ptr<Device>> devices_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace cmio
