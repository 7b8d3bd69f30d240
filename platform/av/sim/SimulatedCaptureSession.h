#pragma once

#include <memory>
#include <vector>

#include "platform/av/CaptureSession.h"
#include "platform/cm/FourCC.h"
#include "platform/dispatch/Mutex.h"

namespace cm {
class SampleBuffer;
}

namespace av {

class SimulatedCaptureSystem;
class SimulatedCaptureDevice;
class SimulatedEventLog;
class SimulatedVideoDataOutput;

// A capture session of the simulated capture system: it accepts simulated inputs and outputs,
// and while running passes its input device's frames to every output. Tests reach the sessions a
// system made through SimulatedCaptureSystem::sessions() to post its notifications.
class SimulatedCaptureSession final : public CaptureSession,
                                      public std::enable_shared_from_this<SimulatedCaptureSession> {
    struct Token {};

  public:
    struct Behaviour {
        bool refuseInputs = false;
        bool refuseOutputs = false;
        bool failToStart = false;
    };

    static std::shared_ptr<SimulatedCaptureSession> make(Behaviour behaviour,
                                                         std::shared_ptr<SimulatedEventLog> log);
    SimulatedCaptureSession(Token, Behaviour behaviour, std::shared_ptr<SimulatedEventLog> log);
    ~SimulatedCaptureSession() override;

    // CaptureSession
    void beginConfiguration() override;
    void commitConfiguration() override;
    bool canAddInput(const std::shared_ptr<CaptureDeviceInput>& input) const override;
    void addInput(const std::shared_ptr<CaptureDeviceInput>& input) override;
    void removeInput(const std::shared_ptr<CaptureDeviceInput>& input) override;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs() const override;
    bool canAddOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) const override;
    void addOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) override;
    void removeOutput(const std::shared_ptr<CaptureVideoDataOutput>& output) override;
    std::vector<std::shared_ptr<CaptureVideoDataOutput>> outputs() const override;
    void startRunning() override;
    void stopRunning() override;
    bool isRunning() const override;

    // Scripting, each posting its notification on the default center (object: this session) on
    // the calling thread.
    // The session fails: it stops running and posts the runtime-error notification.
    void failAtRuntime();
    // Frames stop reaching the outputs until endInterruption(); the session keeps running.
    void interrupt();
    void endInterruption();

    bool isInterrupted() const;
    // Configuration blocks begun and not yet committed.
    int configurationDepth() const;

    // Used by SimulatedCaptureDevice: a frame of `device`, for every output.
    void deliver(const SimulatedCaptureDevice& device,
                 const std::shared_ptr<cm::SampleBuffer>& sampleBuffer, bool late);
    // The pixel format the first output asks for ('420v' when none asks).
    cm::FourCC requestedPixelFormat() const;

  private:
    std::vector<std::shared_ptr<SimulatedCaptureDevice>> devicesLocked() const
        HOLVANE_REQUIRES(mutex_);

    const Behaviour behaviour_;
    const std::shared_ptr<SimulatedEventLog> log_;
    mutable dispatch::Mutex mutex_;
    std::vector<std::shared_ptr<CaptureDeviceInput>> inputs_ HOLVANE_GUARDED_BY(mutex_);
    std::vector<std::shared_ptr<SimulatedVideoDataOutput>> outputs_ HOLVANE_GUARDED_BY(mutex_);
    int configurationDepth_ HOLVANE_GUARDED_BY(mutex_) = 0;
    bool running_ HOLVANE_GUARDED_BY(mutex_) = false;
    bool interrupted_ HOLVANE_GUARDED_BY(mutex_) = false;
};

}  // namespace av
