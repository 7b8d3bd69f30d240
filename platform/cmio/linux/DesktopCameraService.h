#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <sdbus-c++/IConnection.h>

#include "platform/cmio/Service.h"
#include "platform/cmio/linux/DesktopCameraConfiguration.h"
#include "platform/cmio/linux/NodePublisher.h"

namespace dispatch {
class Queue;
}

namespace cmio {

class BusConnection;
class BusObjects;
class Host;

// The camera service of the user's desktop: every device a provider adds is a PipeWire video
// source node (a new node for every device, published after the previous one is gone) and
// objects on the session bus (BusObjects, on the bus's loop); a consumer linking to the node is
// a client starting the stream, after the authorization question, and its link going away is
// that client's stop. Samples go to the node without waiting. The service itself lives on the
// client queue, where the framework calls it; neither PipeWire's loop nor the bus's ever blocks
// that queue, nor waits on it.
class DesktopCameraService final : public Service,
                                   public std::enable_shared_from_this<DesktopCameraService> {
    struct Token {};

  public:
    DesktopCameraService(Token, DesktopCameraConfiguration configuration);
    ~DesktopCameraService() override;
    // Makes the node publisher (PipeWireSession for real) that reports to the events given.
    using PublisherFactory =
        std::function<std::unique_ptr<NodePublisher>(NodePublisher::Events events)>;

    // Starts publishing through the publisher and reaching the session bus, retrying while
    // either is missing. Consumers' starts and stops go to the client queue; the bus's loop
    // takes busQueue for itself, and without one the service stays off the bus. claimed, when
    // given, already holds the bus name.
    static std::shared_ptr<DesktopCameraService> make(
        DesktopCameraConfiguration configuration, std::shared_ptr<dispatch::Queue> clientQueue,
        PublisherFactory publisher, std::shared_ptr<dispatch::Queue> busQueue,
        std::unique_ptr<sdbus::IConnection> claimed = nullptr);

    // Removes the node and releases the bus name, waiting for both; called once at the end.
    void close();

    void startProvider(const std::shared_ptr<Provider>& provider) override;
    void registrationChanged(RegistrationEvent::Kind kind,
                             const std::shared_ptr<Provider>& provider,
                             const std::shared_ptr<Device>& device) override;
    void propertiesChanged(const std::shared_ptr<Device>& device,
                           const PropertiesDictionary& properties) override;
    void sendSample(const std::shared_ptr<Stream>& stream,
                    const std::shared_ptr<cm::SampleBuffer>& buffer, uint32_t discontinuity,
                    uint64_t hostTimeInNanoseconds) override;

  private:
    void log(const std::string& line) const;
    void onBus(std::function<void(BusObjects&)> work);
    void hostFor(const std::shared_ptr<Provider>& provider);
    void deviceAdded(const std::shared_ptr<Device>& device);
    void deviceRemoved(const std::shared_ptr<Device>& device);
    void consumerLinked(uint32_t link);
    void consumerUnlinked(uint32_t link);

    const DesktopCameraConfiguration configuration_;
    std::unique_ptr<NodePublisher> pipeWire_;
    std::shared_ptr<BusConnection> bus_;
    // Made here, used on the bus's loop only; it goes after the loop has ended.
    std::unique_ptr<BusObjects> busObjects_;

    std::shared_ptr<Host> host_;      // main
    std::shared_ptr<Device> device_;  // main
    std::shared_ptr<Stream> stream_;  // main
    uint64_t generation_ = 0;         // main
    std::set<uint32_t> consumers_;    // main
    // The device's status while it fails consumers: one that links meanwhile sees no new status.
    std::optional<std::string> failure_;  // main
};

}  // namespace cmio
