#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/capture/FrameCadence.h"
#include "extension/core/CameraOutput.h"
#include "extension/core/CameraStatus.h"
#include "extension/source/VideoSource.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/foundation/NotificationCenter.h"

namespace av {
class CaptureDeviceInput;
class CaptureSession;
class CaptureVideoDataOutput;
}  // namespace av
namespace cm {
class SampleBuffer;
}
namespace dispatch {
class Queue;
class TimerSource;
}  // namespace dispatch

namespace holvane {

class BRIOCapture;
class CameraFrames;

// One period of streaming, from the device's first client start to its last client stop: it gets
// camera permission, finds and configures the BRIO, runs the capture session, paces the camera's
// frames onto the output grid and hands them to the stream, and at the end gives the camera its
// earlier configuration back. It never passes an error on; every failure becomes a reported
// state. Everything it does runs on its capture queue (a debug build stops at an entry point
// reached on any other); the timer handler, the notification observers and the permission
// completion hold it weakly.
class CaptureRun final : public av::CaptureVideoDataOutputSampleBufferDelegate,
                         public std::enable_shared_from_this<CaptureRun> {
    // Only BRIOCapture makes runs.
    struct Token {};
    friend class BRIOCapture;

  public:
    using Update = std::function<void(CameraStatus::State)>;

    CaptureRun(Token, std::shared_ptr<dispatch::Queue> queue, CameraOutput output,
               std::shared_ptr<CameraFrames> frames, Update update);
    ~CaptureRun() override;
    CaptureRun(const CaptureRun&) = delete;
    CaptureRun& operator=(const CaptureRun&) = delete;

    // The entry points BRIOCapture posts to the capture queue.
    void authorize();
    void teardown();

    // av::CaptureVideoDataOutputSampleBufferDelegate, called on the capture queue.
    void didOutputSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>& output,
                               const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                               const std::shared_ptr<av::CaptureConnection>& connection) override;
    void didDropSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>& output,
                             const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                             const std::shared_ptr<av::CaptureConnection>& connection) override;

  private:
    static std::shared_ptr<CaptureRun> make(std::shared_ptr<dispatch::Queue> queue,
                                            CameraOutput output,
                                            std::shared_ptr<CameraFrames> frames, Update update);

    void configure();
    // Reports the failure of a setup step and undoes what was set up.
    void setupFailed(const std::shared_ptr<av::CaptureDevice>& device);
    void frameArrived(const std::shared_ptr<cm::SampleBuffer>& buffer);
    void startPacing();
    void tick();
    void handleNotification(CameraStatus::State state);
    void resetPacing();
    void report(CameraStatus::State state);
    void observe(const std::string& name, const std::shared_ptr<const void>& object,
                 CameraStatus::State state);

    const std::shared_ptr<dispatch::Queue> queue_;
    const CameraOutput output_;
    const std::shared_ptr<CameraFrames> frames_;
    const Update update_;
    const std::shared_ptr<av::CaptureSession> session_;
    const std::shared_ptr<av::CaptureVideoDataOutput> video_;
    std::shared_ptr<av::CaptureDeviceInput> input_;                 // capture
    std::optional<VideoSource::Configuration> previous_;            // capture
    std::vector<foundation::NotificationCenter::Token> observers_;  // capture
    bool stopped_ = false;                                          // capture
    std::optional<CameraStatus::State> lastState_;                  // capture
    FrameCadence cadence_;                                          // capture
    std::shared_ptr<dispatch::TimerSource> timer_;                  // capture
    std::shared_ptr<cm::SampleBuffer> latest_;                      // capture
    bool skipped_ = false;                                          // capture
    std::optional<std::chrono::nanoseconds> tickDue_;               // capture
#ifdef HOLVANE_PLANTED_PACING_FAULT
    // Test builds only: the faults that the client picture checks must catch.
    uint64_t plantedCount_ = 0;                        // capture
    std::shared_ptr<cm::SampleBuffer> lastDelivered_;  // capture
#endif
};

}  // namespace holvane
