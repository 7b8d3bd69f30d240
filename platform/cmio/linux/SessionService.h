#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/cmio/Service.h"
#include "platform/cmio/linux/BusError.h"
#include "platform/cmio/linux/NodePublisher.h"

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace dispatch {
class Queue;
}

namespace cmio {

class BusConnection;
class Host;

// What the session service needs to know of the camera it publishes.
struct SessionConfiguration {
    // The framework names of the device properties that the device object also offers as its
    // Mode (read-write) and Status (read-only) bus properties.
    std::string modeProperty;
    std::string statusProperty;
    ErrorCases errorCases;
    // Receives one line per event worth knowing; never one per frame.
    std::function<void(const std::string& line)> log;
    // Whether a status means that no client will get frames (the mode cannot be had, say): the
    // node's consumers are then told so with that status instead of waiting.
    std::function<bool(const std::string& status)> failsConsumers;
    // How often the session bus is tried again while it cannot be had.
    std::chrono::milliseconds retry{1000};
    // How long a bus caller waits for the camera's answer before it is told so.
    std::chrono::milliseconds answerTimeout{5000};
};

// The camera service of a desktop session: every device a provider adds is a PipeWire video
// source node (a new node for every device, published after the previous one is gone) and an
// object on the session bus; a consumer linking to the node is a client starting the stream,
// after the authorization question, and its link going away is that client's stop. Samples go to
// the node without waiting; the framework's objects are reached through a Host on their client
// queue, so neither PipeWire's loop nor the bus's ever blocks it.
class SessionService final : public Service, public std::enable_shared_from_this<SessionService> {
    struct Token {};

  public:
    SessionService(Token, SessionConfiguration configuration);
    ~SessionService() override;
    // Makes the node publisher (PipeWireSession for real) that reports to the events given.
    using PublisherFactory =
        std::function<std::unique_ptr<NodePublisher>(NodePublisher::Events events)>;

    // Starts publishing through the publisher and reaching the session bus, retrying while
    // either is missing. Consumers' starts and stops go to the client queue; the bus's loop
    // takes busQueue for itself, and without one the service stays off the bus.
    static std::shared_ptr<SessionService> make(SessionConfiguration configuration,
                                                std::shared_ptr<dispatch::Queue> clientQueue,
                                                PublisherFactory publisher,
                                                std::shared_ptr<dispatch::Queue> busQueue);

    // Removes the node and releases the bus name, waiting for both; called once at the end.
    void close();

    void startProvider(const std::shared_ptr<Provider>& provider) override;
    bool admit(RegistrationEvent::Kind kind, const std::shared_ptr<Provider>& provider,
               const std::shared_ptr<Device>& device, bool possible) override;
    void registrationChanged(RegistrationEvent::Kind kind,
                             const std::shared_ptr<Provider>& provider,
                             const std::shared_ptr<Device>& device) override;
    void propertiesChanged(const std::shared_ptr<Device>& device,
                           const PropertiesDictionary& properties) override;
    void sendSample(const std::shared_ptr<Stream>& stream,
                    const std::shared_ptr<cm::SampleBuffer>& buffer, uint32_t discontinuity,
                    uint64_t hostTimeInNanoseconds) override;

  private:
    struct BusModel;

    void log(const std::string& line) const;
    void onBus(std::function<void(sdbus::IConnection*)> work);
    void hostFor(const std::shared_ptr<Provider>& provider);
    void deviceAdded(const std::shared_ptr<Device>& device);
    void deviceRemoved(const std::shared_ptr<Device>& device);
    // Whether generation is the device still registered.
    bool isCurrent(uint64_t generation) const;
    void consumerLinked(uint32_t link);
    void consumerUnlinked(uint32_t link);

    // On the bus's loop.
    void busConnected(sdbus::IConnection* connection);
    void exportDevice(sdbus::IConnection& connection);
    void announceDevice();

    const SessionConfiguration configuration_;
    std::unique_ptr<NodePublisher> pipeWire_;
    std::unique_ptr<BusConnection> bus_;
    std::unique_ptr<BusModel> busModel_;  // bus

    std::shared_ptr<Host> host_;      // main
    std::shared_ptr<Device> device_;  // main
    std::shared_ptr<Stream> stream_;  // main
    uint64_t generation_ = 0;         // main
    std::set<uint32_t> consumers_;    // main
};

}  // namespace cmio
