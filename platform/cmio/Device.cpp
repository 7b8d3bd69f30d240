/*
 * Keeps a device's fixed names, its list of streams and its link to a provider, and passes
 * property notices to the installed service. The streams, the link and the count of dropped
 * notices share mutex_. A device has to be owned by a shared_ptr, as make() arranges, because
 * addStream and notifyPropertiesChanged hand out shared_from_this().
 */
#include "platform/cmio/Device.h"

#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Service.h"
#include "platform/cmio/Stream.h"

namespace cmio {

Device::Device(Token, std::string localizedName, std::string deviceID,
               std::optional<std::string> legacyDeviceID, std::weak_ptr<DeviceSource> source)
    : localizedName_(std::move(localizedName)),
      deviceID_(std::move(deviceID)),
      legacyDeviceID_(std::move(legacyDeviceID)),
      source_(std::move(source)) {}

std::shared_ptr<Device> Device::make(std::string localizedName, std::string deviceID,
                                     std::optional<std::string> legacyDeviceID,
                                     std::weak_ptr<DeviceSource> source) {
    return std::make_shared<Device>(Token{}, std::move(localizedName), std::move(deviceID),
                                    std::move(legacyDeviceID), std::move(source));
}

std::expected<void, Error> Device::addStream(const std::shared_ptr<Stream>& stream) {
    // The claim comes before the list changes, so a refused stream is never listed. A null stream
    // gets the same streamAlreadyAdded error.
    if (stream == nullptr || !stream->claim(shared_from_this())) {
        return std::unexpected(frameworkError(FrameworkError::streamAlreadyAdded));
    }
    dispatch::MutexLock lock(mutex_);
    streams_.push_back(stream);
    return {};
}

std::vector<std::shared_ptr<Stream>> Device::streams() const {
    dispatch::MutexLock lock(mutex_);
    return streams_;
}

void Device::notifyPropertiesChanged(const PropertiesDictionary& properties) {
    // provider() takes and releases mutex_ itself, so the lock below doesn't nest, and the service
    // is called with mutex_ free.
    auto service = provider() ? Service::installed() : nullptr;
    if (service == nullptr) {
        dispatch::MutexLock lock(mutex_);
        ++undeliveredNotices_;
        return;
    }
    service->propertiesChanged(shared_from_this(), properties);
}

std::size_t Device::undeliveredNotices() const {
    dispatch::MutexLock lock(mutex_);
    return undeliveredNotices_;
}

std::shared_ptr<Provider> Device::provider() const {
    dispatch::MutexLock lock(mutex_);
    return provider_.lock();
}

void Device::setProvider(std::weak_ptr<Provider> provider) {
    dispatch::MutexLock lock(mutex_);
    provider_ = std::move(provider);
}

}  // namespace cmio
