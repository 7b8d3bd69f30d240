#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string_view>

#include "extension/core/CameraError.h"
#include "extension/core/CameraOutput.h"
#include "extension/core/CameraProperty.h"
#include "extension/core/CameraStatus.h"
#include "platform/cm/FourCC.h"
#include "platform/cmio/DeviceSource.h"
#include "platform/cmio/PropertyState.h"

namespace cmio {
class Device;
class Provider;
}  // namespace cmio
namespace dispatch {
class Queue;
}
namespace foundation {
class UserDefaults;
}

namespace holvane {

class CameraFeed;
class CameraStream;

// The one virtual camera of the extension. It owns the current stream, the requested output, the
// count of streaming clients and the published state; it starts its feed for the first client and
// stops it after the last, takes a new output through the mode property, and applies it while no
// client streams, in place for a new location or by rebuilding the stream and the framework
// device and registering them again. Lives on the main queue (a debug build stops at an entry
// point called from any other).
class CameraDevice final : public cmio::DeviceSource,
                           public std::enable_shared_from_this<CameraDevice> {
    struct Token {};

  public:
    static constexpr std::string_view localizedName = "Holvane Camera";
    // The same on every run and for every rebuilt device object.
    static constexpr std::string_view deviceID = "7E1D9B3C-4A2F-4C6E-8D5B-0F3A6C2E9B17";
    static constexpr std::string_view model = "Holvane BRIO";
    static constexpr cm::FourCC transportType = cm::fourCC("virt");
    static constexpr std::string_view storageKey = "camera.output.v1";

    // A change waits this long for further writes before it is applied.
    static constexpr std::chrono::milliseconds applyDelay{70};
    // A rebuilt device is offered to the provider this long after the rebuild and after each
    // refusal, quickRetries times beyond the first attempt.
    static constexpr std::chrono::milliseconds registrationDelay{200};
    static constexpr int64_t quickRetries = 3;
    // The pause before each further attempt once the quick retries are spent.
    static constexpr std::chrono::seconds registrationBackOff{3};

    CameraDevice(Token, std::shared_ptr<CameraFeed> feed,
                 std::shared_ptr<foundation::UserDefaults> defaults);

    // Reads the stored output, builds its stream and the framework device object; registers
    // nothing. Fails with unsupportedFormat, or with the framework's error from attaching the
    // stream.
    static std::expected<std::shared_ptr<CameraDevice>, cmio::Error> make(
        std::shared_ptr<CameraFeed> feed, std::shared_ptr<foundation::UserDefaults> defaults);

    cmio::PropertySet availableProperties() const override;
    std::expected<cmio::DeviceProperties, cmio::Error> deviceProperties(
        const cmio::PropertySet& properties) override;
    // Takes a new output from the mode property; fails with invalidSelection when its value is
    // missing, not a text, or not a valid output. Every other property is ignored.
    std::expected<void, cmio::Error> setDeviceProperties(
        const cmio::DeviceProperties& properties) override;

    // Called by the stream. A stream other than the current one fails with inactiveStream.
    std::expected<void, CameraError> startStreaming(const CameraStream& stream);
    void stopStreaming(const CameraStream& stream);

    // Set by the provider once the device is registered; until then nothing is announced and
    // nothing registered again.
    void setRegistry(std::weak_ptr<cmio::Provider> registry);
    std::shared_ptr<cmio::Provider> registry() const { return registry_.lock(); }

    const std::shared_ptr<cmio::Device>& device() const { return device_; }
    const std::shared_ptr<CameraStream>& source() const { return source_; }
    const CameraOutput& requested() const { return requested_; }
    CameraStatus::State state() const { return state_; }
    int64_t clients() const { return clients_; }
    int64_t generation() const { return generation_; }
    bool changeQueued() const { return changeQueued_; }
    bool publishing() const { return publishing_; }

  private:
    std::expected<std::shared_ptr<cmio::Device>, cmio::Error> makeDevice(
        const std::shared_ptr<CameraStream>& stream);
    cmio::PropertyState propertyState(CameraProperty property) const;
    void publishState(CameraStatus::State state);
    void notifyChanged(CameraProperty property);
    void receiveState(int64_t generation, CameraStatus::State state);
    void scheduleApply();
    void applyRequested();
    void scheduleRegistration(int64_t retries);
    void registerDevice(const std::shared_ptr<cmio::Provider>& provider, int64_t retries);

    const std::shared_ptr<foundation::UserDefaults> defaults_;
    const std::shared_ptr<CameraFeed> feed_;
    const std::shared_ptr<dispatch::Queue> mainQueue_;
    std::weak_ptr<cmio::Provider> registry_;                 // main
    std::shared_ptr<cmio::Device> device_;                   // main
    std::shared_ptr<CameraStream> source_;                   // main
    CameraOutput requested_;                                 // main
    CameraStatus::State state_ = CameraStatus::State::idle;  // main
    int64_t clients_ = 0;                                    // main
    int64_t generation_ = 0;                                 // main
    bool changeQueued_ = false;                              // main
    bool publishing_ = false;                                // main
};

}  // namespace holvane
