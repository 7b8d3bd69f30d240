#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/cmio/Client.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/PropertiesDictionary.h"
#include "platform/cmio/PropertySet.h"
#include "platform/cmio/StreamFormat.h"

#include "platform/dispatch/Mutex.h"

namespace cmio {

class Device;
class DeviceSource;
class Provider;
class ProviderSource;
class Stream;
class StreamSource;

// The camera service's side of one provider: what the applications that use the camera ask of
// it. Every request is posted onto the provider's client queue, where the sources are asked and
// the reply is called. A camera service (simulated or real) serves its clients through one; the
// samples and notices the framework hands back go to the installed cmio::Service instead.
class Host : public std::enable_shared_from_this<Host> {
    struct Token {};

  public:
    template <class T>
    using Reply = std::function<void(std::expected<T, Error>)>;

    Host(Token, std::shared_ptr<Provider> provider);
    static std::shared_ptr<Host> make(std::shared_ptr<Provider> provider);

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

  private:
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

    mutable dispatch::Mutex mutex_;
    std::vector<Client> clients_ HOLVANE_GUARDED_BY(mutex_);
    std::vector<std::pair<std::string, std::weak_ptr<Stream>>> streaming_
        HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace cmio
