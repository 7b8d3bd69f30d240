/*
 * Passes sample buffers to the camera service and counts those it cannot pass on. A sample goes
 * through only when the stream's device is alive, that device has a provider and a service is
 * found. The links to device and service and the counts share one lock, which is not held during
 * the send, so a slow send does not block those who read them.
 */
#include "platform/cmio/Stream.h"

#include "platform/cmio/Device.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Service.h"

namespace cmio {

Stream::Stream(Token, std::string localizedName, std::string streamID, Direction direction,
               ClockType clockType, std::weak_ptr<StreamSource> source)
    : localizedName_(std::move(localizedName)),
      streamID_(std::move(streamID)),
      direction_(direction),
      clockType_(clockType),
      source_(std::move(source)) {}

std::shared_ptr<Stream> Stream::make(std::string localizedName, std::string streamID,
                                     Direction direction, ClockType clockType,
                                     std::weak_ptr<StreamSource> source) {
    return std::make_shared<Stream>(Token{}, std::move(localizedName), std::move(streamID),
                                    direction, clockType, std::move(source));
}

void Stream::sendSampleBuffer(const std::shared_ptr<cm::SampleBuffer>& buffer,
                              uint32_t discontinuity, uint64_t hostTimeInNanoseconds) {
    auto owner = device();
    // installedService() takes the lock itself, so it must be called without it.
    auto service = owner && owner->provider() ? installedService() : nullptr;
    if (service == nullptr) {
        dispatch::MutexLock lock(mutex_);
        ++undeliveredSamples_;
        return;
    }
    service->sendSample(shared_from_this(), buffer, discontinuity, hostTimeInNanoseconds);
}

std::shared_ptr<Service> Stream::installedService() {
    dispatch::MutexLock lock(mutex_);
    auto service = service_.lock();
    if (!service) {
        // Looked up once for every frame after: the service outlives the streams it serves, and
        // only a new environment (a new test) brings another.
        service = Service::installed();
        // Held weakly, so the stream does not keep the service alive; when none was found, the
        // next sample looks again.
        service_ = service;
    }
    return service;
}

std::size_t Stream::undeliveredSamples() const {
    dispatch::MutexLock lock(mutex_);
    return undeliveredSamples_;
}

void Stream::setCounters(std::shared_ptr<const StreamCounters> counters) {
    dispatch::MutexLock lock(mutex_);
    counters_ = std::move(counters);
}

std::shared_ptr<const StreamCounters> Stream::counters() const {
    dispatch::MutexLock lock(mutex_);
    return counters_;
}

std::shared_ptr<Device> Stream::device() const {
    dispatch::MutexLock lock(mutex_);
    return device_.lock();
}

bool Stream::claim(const std::shared_ptr<Device>& device) {
    dispatch::MutexLock lock(mutex_);
    // A flag apart from device_, because an expired weak link reads as no device and would make a
    // used stream look unclaimed.
    if (claimed_) {
        return false;
    }
    claimed_ = true;
    device_ = device;
    return true;
}

}  // namespace cmio
