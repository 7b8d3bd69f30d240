#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "platform/cmio/RegistrationEvent.h"
#include "platform/cmio/Service.h"

#include "platform/dispatch/Mutex.h"

namespace cmio {

// The camera service in memory, for tests and the in-process demo: samples and property-change
// notices go to the handlers on the queue that sent them, every registration attempt is kept,
// and whether a provider may add or remove a device can be scripted. Its clients reach a
// provider through a cmio::Host of their own.
class SimulatedHost final : public Service {
  public:
    using SampleHandler = std::function<void(
        const std::shared_ptr<Stream>& stream, const std::shared_ptr<cm::SampleBuffer>& buffer,
        uint32_t discontinuity, uint64_t hostTimeInNanoseconds)>;
    using NoticeHandler = std::function<void(const std::shared_ptr<Device>& device,
                                             const PropertiesDictionary& properties)>;

    void setSampleHandler(SampleHandler handler);
    void setNoticeHandler(NoticeHandler handler);

    // Scripted refusals of the providers' addDevice and removeDevice: refuse the next count
    // attempts, or every attempt until allowed again.
    void refuseAddDevice(int64_t count);
    void refuseAddDeviceUntilAllowed();
    void allowAddDevice();
    void refuseRemoveDevice(int64_t count);
    void refuseRemoveDeviceUntilAllowed();
    void allowRemoveDevice();
    // Every attempt to add or remove a device, in order, with whether it was accepted.
    std::vector<RegistrationEvent> registrationEvents() const;
    // Forgets the attempts seen so far (a fixture's own set-up, say).
    void clearRegistrationEvents();

    void startProvider(const std::shared_ptr<Provider>& provider) override;
    // Consumes a scripted refusal only for a possible attempt.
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
    struct Refusals {
        int64_t next = 0;
        bool untilAllowed = false;
    };

    mutable dispatch::Mutex mutex_;
    std::shared_ptr<const SampleHandler> sampleHandler_ HOLVANE_GUARDED_BY(mutex_);
    std::shared_ptr<const NoticeHandler> noticeHandler_ HOLVANE_GUARDED_BY(mutex_);
    Refusals addRefusals_ HOLVANE_GUARDED_BY(mutex_);
    Refusals removeRefusals_ HOLVANE_GUARDED_BY(mutex_);
    std::vector<RegistrationEvent> events_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace cmio
