#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/CaptureSystem.h"
#include "platform/av/sim/SimulatedCaptureSession.h"
#include "platform/cm/FourCC.h"
#include "platform/dispatch/Mutex.h"

namespace dispatch {
class Queue;
}

namespace av {

class CaptureDeviceFormat;
class SimulatedCaptureDevice;
class SimulatedEventLog;

// The capture framework on simulated cameras, for tests and for running without a camera. Put it
// in platform::Services::captureSystem (together with a NotificationCenter and a dispatcher: the
// cameras make their frames on the installed dispatcher's queues and clock).
//
//     auto capture = av::SimulatedCaptureSystem::make();
//     auto brio = capture->addBrio(0x14200000);
//     platform::Services services;
//     services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
//     services.captureSystem = capture;
//     SimulatedEnvironment env{services};
//
// Thread-safe.
class SimulatedCaptureSystem final : public CaptureSystem,
                                     public std::enable_shared_from_this<SimulatedCaptureSystem> {
    struct Token {};

  public:
    // How a request for access is answered.
    enum class AccessAnswer {
        grant,    // the user allows: status becomes authorized, the completion gets true
        deny,     // the user refuses: status becomes denied, the completion gets false
        pending,  // the user has not answered yet: see answerAccessRequests()
    };

    // Authorized, answering grant, no cameras.
    static std::shared_ptr<SimulatedCaptureSystem> make();
    explicit SimulatedCaptureSystem(Token);
    ~SimulatedCaptureSystem() override;

    // CaptureSystem
    AuthorizationStatus authorizationStatus(MediaType mediaType) const override;
    void requestAccess(MediaType mediaType, std::function<void(bool granted)> completion) override;
    std::vector<std::shared_ptr<CaptureDevice>> externalVideoDevices() override;
    std::shared_ptr<CaptureSession> makeSession() override;
    std::expected<std::shared_ptr<CaptureDeviceInput>, Error> makeDeviceInput(
        const std::shared_ptr<CaptureDevice>& device) override;
    std::shared_ptr<CaptureVideoDataOutput> makeVideoDataOutput() override;

    // Permission. Video and audio share one status.
    void setAuthorizationStatus(AuthorizationStatus status);
    // The answer to later requests while the status is notDetermined (other statuses answer at
    // once with what they are). Completions run on a queue of their own, never inside
    // requestAccess, unless answerInline is set.
    void setAccessAnswer(AccessAnswer answer, bool answerInline = false);
    // Answers every pending request as if the user had decided now.
    void answerAccessRequests(bool granted);
    int accessRequestCount() const;

    // Cameras, listed by discovery in the order added.
    std::shared_ptr<SimulatedCaptureDevice> addBrio(uint32_t location);
    std::shared_ptr<SimulatedCaptureDevice> addDevice(
        std::string modelID, std::string uniqueID,
        std::vector<std::shared_ptr<CaptureDeviceFormat>> formats);
    // No longer listed by discovery (the device object itself keeps its state).
    void removeDevice(const std::shared_ptr<SimulatedCaptureDevice>& device);
    std::vector<std::shared_ptr<SimulatedCaptureDevice>> devices() const;

    // Refusals for the objects made from now on.
    void setDeviceInputError(std::optional<Error> error);
    void setSessionBehaviour(SimulatedCaptureSession::Behaviour behaviour);
    void setAvailablePixelFormats(std::vector<cm::FourCC> pixelFormats);

    // The sessions made and still alive, oldest first.
    std::vector<std::shared_ptr<SimulatedCaptureSession>> sessions() const;
    // Configuration steps of every device and session of this system, in order.
    SimulatedEventLog& log() const { return *log_; }

  private:
    void answer(std::function<void(bool)> completion, bool granted, bool inline_)
        HOLVANE_EXCLUDES(mutex_);

    const std::shared_ptr<SimulatedEventLog> log_;
    mutable dispatch::Mutex mutex_;
    AuthorizationStatus status_ HOLVANE_GUARDED_BY(mutex_) = AuthorizationStatus::authorized;
    AccessAnswer answer_ HOLVANE_GUARDED_BY(mutex_) = AccessAnswer::grant;
    bool answerInline_ HOLVANE_GUARDED_BY(mutex_) = false;
    int accessRequests_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::vector<std::function<void(bool)>> pendingRequests_ HOLVANE_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<SimulatedCaptureDevice>> devices_ HOLVANE_GUARDED_BY(mutex_);
    std::optional<Error> inputError_ HOLVANE_GUARDED_BY(mutex_);
    SimulatedCaptureSession::Behaviour sessionBehaviour_ HOLVANE_GUARDED_BY(mutex_);
    std::vector<cm::FourCC> pixelFormats_ HOLVANE_GUARDED_BY(mutex_);
    std::vector<std::weak_ptr<SimulatedCaptureSession>> sessions_ HOLVANE_GUARDED_BY(mutex_);
    std::shared_ptr<dispatch::Queue> answerQueue_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace av
