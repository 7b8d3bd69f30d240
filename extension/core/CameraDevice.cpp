/*
 * Publishes one virtual camera device with one stream and connects its clients to the frame feed.
 * A selection is stored at once in requested_ but reaches the stream only while no client is
 * streaming: a new location is set on the existing stream, while a new mode replaces stream and
 * device and registers them again after a delay. The first client starts the feed and the last one
 * to leave stops it. State reports from the feed are posted to the main queue, where the asserted
 * entry points also run, and are matched against a generation number.
 */
#include "extension/core/CameraDevice.h"

#include <cassert>
#include <string>

#include "extension/core/CameraFeed.h"
#include "extension/core/CameraStream.h"
#include "platform/cmio/Device.h"
#include "platform/cmio/PropertyName.h"
#include "platform/cmio/Provider.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/UserDefaults.h"

namespace holvane {

namespace {

// A missing or unparsable stored value falls back to the standard output, so a bad preference
// cannot keep the camera from being made.
CameraOutput storedSelection(const foundation::UserDefaults& defaults) {
    if (auto text = defaults.stringForKey(std::string(CameraDevice::storageKey))) {
        if (auto output = CameraOutput::parse(*text)) {
            return *output;
        }
    }
    return CameraOutput::standard;
}

}  // namespace

CameraDevice::CameraDevice(Token, std::shared_ptr<CameraFeed> feed,
                           std::shared_ptr<foundation::UserDefaults> defaults)
    : defaults_(std::move(defaults)),
      feed_(std::move(feed)),
      mainQueue_(dispatch::Queue::main()),
      requested_(storedSelection(*defaults_)) {}

std::expected<std::shared_ptr<CameraDevice>, cmio::Error> CameraDevice::make(
    std::shared_ptr<CameraFeed> feed, std::shared_ptr<foundation::UserDefaults> defaults) {
    // The stream and device are added after construction because makeDevice calls weak_from_this,
    // which is empty until a shared_ptr owns the object.
    auto camera = std::make_shared<CameraDevice>(Token{}, std::move(feed), std::move(defaults));
    auto stream = CameraStream::make(camera->requested_);
    if (!stream) {
        return std::unexpected(frameworkError(stream.error()));
    }
    camera->source_ = *stream;
    auto device = camera->makeDevice(camera->source_);
    if (!device) {
        return std::unexpected(device.error());
    }
    camera->device_ = *device;
    return camera;
}

// Leaves source_ and device_ alone, so a caller that gets an error still has its current pair
// intact.
std::expected<std::shared_ptr<cmio::Device>, cmio::Error> CameraDevice::makeDevice(
    const std::shared_ptr<CameraStream>& stream) {
    auto device = cmio::Device::make(std::string(localizedName), std::string(deviceID),
                                     std::nullopt, weak_from_this());
    stream->setOwner(weak_from_this());
    auto attached = device->addStream(stream->stream());
    if (!attached) {
        return std::unexpected(attached.error());
    }
    return device;
}

cmio::PropertySet CameraDevice::availableProperties() const {
    assert(mainQueue_->isCurrent());
    return cmio::PropertySet{
        std::string(cmio::property::deviceTransportType), std::string(cmio::property::deviceModel),
        propertyName(CameraProperty::mode), propertyName(CameraProperty::status)};
}

std::expected<cmio::DeviceProperties, cmio::Error> CameraDevice::deviceProperties(
    const cmio::PropertySet& properties) {
    assert(mainQueue_->isCurrent());
    cmio::DeviceProperties answer{cmio::PropertiesDictionary{}};
    if (properties.contains(cmio::property::deviceTransportType)) {
        answer.setTransportType(transportType);
    }
    if (properties.contains(cmio::property::deviceModel)) {
        answer.setModel(std::string(model));
    }
    for (auto property : allCameraProperties) {
        auto name = propertyName(property);
        if (properties.contains(name)) {
            answer.setPropertyState(propertyState(property), name);
        }
    }
    return answer;
}

std::expected<void, cmio::Error> CameraDevice::setDeviceProperties(
    const cmio::DeviceProperties& properties) {
    assert(mainQueue_->isCurrent());
    const auto& given = properties.propertiesDictionary();
    const auto name = propertyName(CameraProperty::mode);
    if (!given.contains(name)) {
        return {};
    }
    const auto* text = cmio::valueAs<std::string>(given, name);
    // A value that is not a string is refused just like text that does not parse, before anything
    // is stored.
    auto output = text ? CameraOutput::parse(*text) : std::nullopt;
    if (!output) {
        return std::unexpected(frameworkError(CameraError::invalidSelection));
    }
    if (*output != requested_) {
        requested_ = *output;
        defaults_->setObject(std::string(storageKey), storedValue(requested_));
        notifyChanged(CameraProperty::mode);
    }
    // Also called when the value is unchanged, so selecting the same output again retries a change
    // that could not be applied earlier.
    scheduleApply();
    return {};
}

std::expected<void, CameraError> CameraDevice::startStreaming(const CameraStream& stream) {
    assert(mainQueue_->isCurrent());
    if (&stream != source_.get()) {
        return std::unexpected(CameraError::inactiveStream);
    }
    ++clients_;
    if (clients_ > 1) {
        return {};
    }
    // Marks this run's reports. If the start takes generation 5, the last stop makes it 6, and a
    // report still queued with 5 is dropped in receiveState.
    auto generation = ++generation_;
    publishState(CameraStatus::State::starting);
    feed_->start(
        source_->output(), source_->frames(),
        [device = weak_from_this(), queue = mainQueue_, generation](CameraStatus::State state) {
            queue->async([device, generation, state] {
                if (auto self = device.lock()) {
                    self->receiveState(generation, state);
                }
            });
        });
    return {};
}

void CameraDevice::stopStreaming(const CameraStream& stream) {
    assert(mainQueue_->isCurrent());
    // A stop from a replaced stream, or one without a matching start, must not lower the count
    // that belongs to the current stream.
    if (&stream != source_.get() || clients_ <= 0) {
        return;
    }
    --clients_;
    if (clients_ > 0) {
        return;
    }
    ++generation_;
    feed_->stop();
    publishState(CameraStatus::State::idle);
    scheduleApply();
}

void CameraDevice::setRegistry(std::weak_ptr<cmio::Provider> registry) {
    assert(mainQueue_->isCurrent());
    registry_ = std::move(registry);
}

// The mode is the requested output and the status carries the one in use, so the two can differ
// until the change is applied.
cmio::PropertyState CameraDevice::propertyState(CameraProperty property) const {
    switch (property) {
        case CameraProperty::mode:
            return cmio::PropertyState{storedValue(requested_), std::nullopt};
        case CameraProperty::status:
            return cmio::PropertyState{
                CameraStatus{state_, source_->output()}.propertyValue(),
                cmio::PropertyAttributes{std::nullopt, std::nullopt, std::nullopt, true}};
    }
    return {};
}

void CameraDevice::publishState(CameraStatus::State state) {
    // Stored before the notice, because notifyChanged reads the value back through propertyState.
    state_ = state;
    notifyChanged(CameraProperty::status);
}

void CameraDevice::notifyChanged(CameraProperty property) {
    // While publishing_ is set the new device is not yet registered, so changes are kept in the
    // fields but not announced.
    if (registry_.expired() || publishing_) {
        return;
    }
    device_->notifyPropertiesChanged(
        cmio::PropertiesDictionary{{propertyName(property), propertyState(property)}});
}

void CameraDevice::receiveState(int64_t generation, CameraStatus::State state) {
    assert(mainQueue_->isCurrent());
    if (generation != generation_ || clients_ <= 0) {
        return;
    }
    publishState(state);
}

void CameraDevice::scheduleApply() {
    // With clients streaming nothing is queued; the last stopStreaming calls this again and picks
    // up the waiting selection.
    if (clients_ > 0 || changeQueued_ || requested_ == source_->output()) {
        return;
    }
    // Several selections within the delay share one queued apply, which uses whatever requested_
    // holds when it runs.
    changeQueued_ = true;
    mainQueue_->asyncAfter(dispatch::after(applyDelay), [device = weak_from_this()] {
        if (auto self = device.lock()) {
            self->applyRequested();
        }
    });
}

void CameraDevice::applyRequested() {
    changeQueued_ = false;
    // Checked again because a client may have started, or the selection may have gone back, during
    // the delay.
    if (clients_ > 0 || requested_ == source_->output()) {
        return;
    }
    if (requested_.mode == source_->output().mode) {
        source_->setLocation(requested_.location);
        publishState(CameraStatus::State::idle);
        return;
    }
    // The replacement is built in full before the old device is removed, so a failure up to here
    // leaves the old one registered and in use.
    auto stream = CameraStream::make(requested_);
    if (!stream) {
        publishState(CameraStatus::State::failed);
        return;
    }
    auto device = makeDevice(*stream);
    if (!device) {
        publishState(CameraStatus::State::failed);
        return;
    }
    if (auto provider = registry_.lock()) {
        if (!provider->removeDevice(device_)) {
            publishState(CameraStatus::State::failed);
            return;
        }
    }
    source_->setOwner({});
    source_ = *stream;
    device_ = *device;
    // Set without a notice, since the device just swapped in has not been registered yet.
    state_ = CameraStatus::State::idle;
    scheduleRegistration(quickRetries);
}

void CameraDevice::scheduleRegistration(int64_t retries) {
    auto provider = registry_.lock();
    if (provider == nullptr) {
        return;
    }
    publishing_ = true;
    // The pending work holds the camera and the provider strongly, so both last until the attempt
    // has run.
    mainQueue_->asyncAfter(dispatch::after(registrationDelay),
                           [self = shared_from_this(), provider, retries] {
                               self->registerDevice(provider, retries);
                           });
}

// Makes one attempt, then retries while the count lasts: 3 retries allow 4 attempts in all. After
// that the state is failed and single attempts go on, each after the back-off plus the
// registration delay, until one succeeds or the camera or provider is gone.
void CameraDevice::registerDevice(const std::shared_ptr<cmio::Provider>& provider,
                                  int64_t retries) {
    if (provider->addDevice(device_)) {
        publishing_ = false;
        // Clears a failed state left by earlier attempts; publishing_ is already false here, so
        // this notice does go out.
        if (clients_ == 0 && state_ != CameraStatus::State::idle) {
            publishState(CameraStatus::State::idle);
        }
        return;
    }
    if (retries > 0) {
        scheduleRegistration(retries - 1);
        return;
    }
    state_ = CameraStatus::State::failed;
    mainQueue_->asyncAfter(dispatch::after(registrationBackOff), [device = weak_from_this()] {
        if (auto self = device.lock()) {
            self->scheduleRegistration(0);
        }
    });
}

}  // namespace holvane
