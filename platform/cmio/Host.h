#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/cmio/Client.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/PropertiesDictionary.h"
#include "platform/cmio/PropertySet.h"
#include "platform/cmio/RegistrationEvent.h"
#include "platform/cmio/StreamFormat.h"

namespace cm {
class SampleBuffer;
}

namespace cmio {

class Device;
class DeviceSource;
class Provider;
class ProviderSource;
class Stream;
class StreamSource;

// The camera service's side of one provider: what the applications that use the camera see.
// Every request is posted onto the provider's client queue, where the sources are asked and the
// reply is called, as the camera service would do it. Samples and property-change notices come
// to the handlers on the queue that sent them. A host also decides whether the provider may add
// or remove a device, which a test can script.
class Host : public std::enable_shared_from_this<Host> {
    struct Token {};

  public:
    template <class T>
    using Reply = std::function<void(std::expected<T, Error>)>;
    using SampleHandler = std::function<void(
        const std::shared_ptr<Stream>& stream, const std::shared_ptr<cm::SampleBuffer>& buffer,
        uint32_t discontinuity, uint64_t hostTimeInNanoseconds)>;
    using NoticeHandler = std::function<void(const std::shared_ptr<Device>& device,
                                             const PropertiesDictionary& properties)>;

    Host(Token, std::shared_ptr<Provider> provider);
    // Becomes the host of provider, replacing any host it had.
    static std::shared_ptr<Host> attach(std::shared_ptr<Provider> provider);

    const std::shared_ptr<Provider>& provider() const { return provider_; }
    // The devices registered with the provider, in the order they were added.
    std::vector<std::shared_ptr<Device>> devices() const;

    void connect(Client client, Reply<void> reply);
    // Stops the client's streams, then tells the provider the client has gone.
    void disconnect(Client client, std::function<void()> done = {});

    void providerAvailableProperties(Reply<PropertySet> reply);
    void providerProperties(PropertySet properties, Reply<PropertiesDictionary> reply);
    void setProviderProperties(PropertiesDictionary properties, Reply<void> reply);

    void deviceAvailableProperties(std::shared_ptr<Device> device, Reply<PropertySet> reply);
    void deviceProperties(std::shared_ptr<Device> device, PropertySet properties,
                          Reply<PropertiesDictionary> reply);
    void setDeviceProperties(std::shared_ptr<Device> device, PropertiesDictionary properties,
                             Reply<void> reply);

    void streamFormats(std::shared_ptr<Stream> stream, Reply<std::vector<StreamFormat>> reply);
    void streamAvailableProperties(std::shared_ptr<Stream> stream, Reply<PropertySet> reply);
    void streamProperties(std::shared_ptr<Stream> stream, PropertySet properties,
                          Reply<PropertiesDictionary> reply);
    void setStreamProperties(std::shared_ptr<Stream> stream, PropertiesDictionary properties,
                             Reply<void> reply);

    // A connected client's start asks the stream's source for authorization first; a client
    // starts a stream at most once before it stops it.
    void startStream(Client client, std::shared_ptr<Stream> stream, Reply<void> reply);
    void stopStream(Client client, std::shared_ptr<Stream> stream, Reply<void> reply);

    void setSampleHandler(SampleHandler handler);
    void setNoticeHandler(NoticeHandler handler);

    // Scripted refusals of the provider's addDevice and removeDevice: refuse the next count
    // attempts, or every attempt until allowed again.
    void refuseAddDevice(int64_t count);
    void refuseAddDeviceUntilAllowed();
    void allowAddDevice();
    void refuseRemoveDevice(int64_t count);
    void refuseRemoveDeviceUntilAllowed();
    void allowRemoveDevice();
    // Every attempt to add or remove a device, in order, with whether it was accepted.
    std::vector<RegistrationEvent> registrationEvents() const;

  private:
    friend class Provider;
    friend class Device;
    friend class Stream;

    struct Refusals {
        int64_t next = 0;
        bool untilAllowed = false;
    };

    // Called by the provider for every registration attempt; possible is false when the
    // provider itself must refuse it. Consumes a scripted refusal only for a possible attempt.
    bool admit(RegistrationEvent::Kind kind, const std::shared_ptr<Device>& device, bool possible);
    void deliverNotice(const std::shared_ptr<Device>& device,
                       const PropertiesDictionary& properties);
    void deliverSample(const std::shared_ptr<Stream>& stream,
                       const std::shared_ptr<cm::SampleBuffer>& buffer, uint32_t discontinuity,
                       uint64_t hostTimeInNanoseconds);

    // Posts work onto the client queue; it runs only while the service has started, otherwise
    // the reply gets serviceNotStarted.
    template <class T>
    void post(Reply<T> reply, std::function<std::expected<T, Error>()> work);
    // The source to ask, or the framework's failure when there is none to ask: an unknown (not
    // registered) device or stream, or a source that is gone.
    std::expected<std::shared_ptr<ProviderSource>, Error> sourceOfProvider() const;
    std::expected<std::shared_ptr<DeviceSource>, Error> sourceOf(
        const std::shared_ptr<Device>& device) const;
    std::expected<std::shared_ptr<StreamSource>, Error> sourceOf(
        const std::shared_ptr<Stream>& stream) const;
    bool isConnected(const std::string& clientID) const;
    bool isStreaming(const std::string& clientID, const std::shared_ptr<Stream>& stream) const;

    const std::shared_ptr<Provider> provider_;

    mutable std::mutex mutex_;
    std::vector<Client> clients_;                                           // mutex_
    std::vector<std::pair<std::string, std::weak_ptr<Stream>>> streaming_;  // mutex_
    std::shared_ptr<const SampleHandler> sampleHandler_;                    // mutex_
    std::shared_ptr<const NoticeHandler> noticeHandler_;                    // mutex_
    Refusals addRefusals_;                                                  // mutex_
    Refusals removeRefusals_;                                               // mutex_
    std::vector<RegistrationEvent> events_;                                 // mutex_
};

}  // namespace cmio
