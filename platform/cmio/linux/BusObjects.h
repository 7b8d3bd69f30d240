#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <sdbus-c++/MethodResult.h>

#include "platform/cmio/linux/BusContract.h"
#include "platform/cmio/linux/DesktopCameraConfiguration.h"

struct sd_bus_message;
struct sd_bus_slot;

namespace sdbus {
class IConnection;
class IObject;
}  // namespace sdbus

namespace dispatch {
class Queue;
}

namespace cmio {

class BusConnection;
class Device;
class Host;
class Stream;
struct PropertyCalls;

// The camera's objects on the session bus: the root's object manager, the provider, the current
// device and its stream. Lives on the bus connection's loop, and every member is called there.
// A call that needs the camera is put to it through the host and answered later, when the
// camera's answer comes back to the loop, so the loop never waits and goes on answering other
// callers; a call beyond the contract's bounds is refused before its value is read.
class BusObjects {
  public:
    BusObjects(const DesktopCameraConfiguration& configuration,
               std::shared_ptr<dispatch::Queue> clientQueue);
    ~BusObjects();
    BusObjects(const BusObjects&) = delete;
    BusObjects& operator=(const BusObjects&) = delete;

    // The connection whose loop answers arrive on; set once, before the loop starts.
    void answerThrough(std::weak_ptr<BusConnection> bus) { bus_ = std::move(bus); }
    // The connection the objects live on, or none once it is lost: whatever was made on a lost
    // connection, calls waiting for an answer included, goes with it.
    void connected(sdbus::IConnection* connection);
    // The host through which calls reach the camera's provider.
    void serve(std::shared_ptr<Host> host);
    // A device and its stream, announced with their current mode and status.
    void add(uint64_t generation, std::shared_ptr<Device> device, std::shared_ptr<Stream> stream,
             std::string mode, std::string status);
    // Removes the device of that generation and its stream, announcing both as addition did.
    void remove(uint64_t generation);
    // The device's mode or status changed: kept for the bus properties and announced.
    void changed(uint64_t generation, std::optional<std::string> mode,
                 std::optional<std::string> status);

  private:
    struct DeviceObjects;
    class Filter;

    // Whether the caller runs on the loop (or there is no loop any more); debug builds stop at
    // an entry point called from anywhere else.
    bool onLoop() const;
    void clear();
    void exportProvider(sdbus::IConnection& connection);
    void exportDevice(sdbus::IConnection& connection);
    void announce();
    void unexport();
    // Handles what must be decided before sdbus-c++ decodes a call: true when the call was
    // answered here (refused, or a Mode write that is answered later).
    bool intercept(sd_bus_message* call);
    void writeMode(sd_bus_message* call, const std::string& mode);
    // Holds the call until its answer; the id is what an answer carries back to the loop, so no
    // other thread ever touches a message.
    template <class Held>
    uint64_t hold(Held held);
    template <class Held>
    std::shared_ptr<Held> release(uint64_t id);
    template <class T, class... Results, class Send>
    std::function<void(std::expected<T, bus::CallFailure>)> deferred(
        sdbus::Result<Results...>&& result, Send send);

    void propertyCalls(sdbus::IObject& object, const std::string& interface,
                       const PropertyCalls& calls);

    const DesktopCameraConfiguration& configuration_;
    std::weak_ptr<BusConnection> bus_;
    const std::shared_ptr<dispatch::Queue> clientQueue_;

    sdbus::IConnection* connection_ = nullptr;
    sd_bus_slot* filter_ = nullptr;
    std::shared_ptr<Host> host_;
    std::unique_ptr<sdbus::IObject> root_;
    std::unique_ptr<sdbus::IObject> provider_;
    std::unique_ptr<DeviceObjects> device_;
    bool trimPending_ = false;
    uint64_t nextCall_ = 1;
    std::map<uint64_t, std::shared_ptr<void>> held_;
};

}  // namespace cmio
