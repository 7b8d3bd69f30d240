#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/cmio/DeviceSource.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/PropertiesDictionary.h"

#include "platform/dispatch/Mutex.h"

namespace cmio {

class Provider;
class Stream;

// The framework's device object: a named camera with its streams, registered with at most one
// provider at a time. Its source is held weakly.
class Device : public std::enable_shared_from_this<Device> {
    struct Token {};

  public:
    Device(Token, std::string localizedName, std::string deviceID,
           std::optional<std::string> legacyDeviceID, std::weak_ptr<DeviceSource> source);

    static std::shared_ptr<Device> make(std::string localizedName, std::string deviceID,
                                        std::optional<std::string> legacyDeviceID,
                                        std::weak_ptr<DeviceSource> source);

    const std::string& localizedName() const { return localizedName_; }
    const std::string& deviceID() const { return deviceID_; }
    const std::optional<std::string>& legacyDeviceID() const { return legacyDeviceID_; }
    std::shared_ptr<DeviceSource> source() const { return source_.lock(); }

    // Fails when the stream already belongs to a device.
    std::expected<void, Error> addStream(const std::shared_ptr<Stream>& stream);
    std::vector<std::shared_ptr<Stream>> streams() const;

    // Announces changed property states to the clients of the provider the device is registered
    // with. A device registered nowhere, or with no camera service installed, has nobody to
    // tell: the notice is dropped and counted.
    void notifyPropertiesChanged(const PropertiesDictionary& properties);
    std::size_t undeliveredNotices() const;

    // The provider the device is registered with, if any.
    std::shared_ptr<Provider> provider() const;

  private:
    friend class Provider;

    void setProvider(std::weak_ptr<Provider> provider);

    const std::string localizedName_;
    const std::string deviceID_;
    const std::optional<std::string> legacyDeviceID_;
    const std::weak_ptr<DeviceSource> source_;

    mutable dispatch::Mutex mutex_;
    std::vector<std::shared_ptr<Stream>> streams_ HOLVANE_GUARDED_BY(mutex_);
    std::weak_ptr<Provider> provider_ HOLVANE_GUARDED_BY(mutex_);
    std::size_t undeliveredNotices_ HOLVANE_GUARDED_BY(mutex_) = 0;
};

}  // namespace cmio
