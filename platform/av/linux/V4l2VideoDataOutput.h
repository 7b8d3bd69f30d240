#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "platform/av/QueuedVideoDataOutput.h"

namespace cm {
class SampleBuffer;
}

namespace av {

// The video data output of the V4L2 capture system: it offers NV12 only (every camera frame is
// converted to it on the capture thread) and posts each frame to the delegate's queue. While a
// frame is still waiting there, a newer one is reported dropped instead when late frames are
// discarded, so the capture thread never queues work faster than the delegate takes it.
class V4l2VideoDataOutput final : public QueuedVideoDataOutput {
    struct Token {};

  public:
    static std::shared_ptr<V4l2VideoDataOutput> make();
    explicit V4l2VideoDataOutput(Token);

    // CaptureVideoDataOutput
    std::vector<cm::FourCC> availableVideoPixelFormatTypes() const override;

    // Used by the V4L2 session and its capture stream (any thread).
    void attach();
    void deliver(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer);
    // A frame that could not be used (damaged, short, or no image free for it).
    void drop();

  private:
    void frameHandedOver() override;
    void delegateChanged() override;

    // A delivered frame posted and not yet handed to the delegate.
    std::atomic<bool> framePending_{false};
};

}  // namespace av
