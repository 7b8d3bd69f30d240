#pragma once

#include <functional>
#include <memory>

#include "extension/core/CameraFeed.h"

namespace dispatch {
class Queue;
}

namespace holvane {

class CameraFrames;
class CaptureRun;

// The extension's frame source: the one CameraFeed of the process. It owns the serial capture
// queue that every capture run shares and, at the device's request, starts and stops runs. The
// device calls it on the main queue; the runs do their work on the capture queue.
class BRIOCapture final : public CameraFeed {
  public:
    // The label of the capture queue.
    static constexpr const char* queueLabel = "local.holvane.camera.capture";

    BRIOCapture();
    ~BRIOCapture() override;
    BRIOCapture(const BRIOCapture&) = delete;
    BRIOCapture& operator=(const BRIOCapture&) = delete;

    void start(CameraOutput output, std::shared_ptr<CameraFrames> frames,
               std::function<void(CameraStatus::State)> update) override;
    void stop() override;

    const std::shared_ptr<dispatch::Queue>& queue() const { return queue_; }

  private:
    const std::shared_ptr<dispatch::Queue> queue_;
    std::shared_ptr<CaptureRun> current_;  // main
};

}  // namespace holvane
