#include "extension/capture/BRIOCapture.h"

#include <cassert>
#include <utility>

#include "extension/capture/CaptureRun.h"
#include "platform/dispatch/Queue.h"

namespace holvane {

BRIOCapture::BRIOCapture()
    : queue_(dispatch::Queue::make(queueLabel, dispatch::QualityOfService::userInitiated)) {}

BRIOCapture::~BRIOCapture() = default;

void BRIOCapture::start(CameraOutput output, std::shared_ptr<CameraFrames> frames,
                        std::function<void(CameraStatus::State)> update) {
    assert(dispatch::Queue::main()->isCurrent());
    // The device never starts twice without a stop; should it, the older run must not keep the
    // camera, so it is torn down before the new one looks at it.
    stop();
    current_ = CaptureRun::make(queue_, output, std::move(frames), std::move(update));
    queue_->async([run = current_] { run->authorize(); });
}

void BRIOCapture::stop() {
    assert(dispatch::Queue::main()->isCurrent());
    if (auto run = std::exchange(current_, nullptr)) {
        queue_->async([run = std::move(run)] { run->teardown(); });
    }
}

}  // namespace holvane
