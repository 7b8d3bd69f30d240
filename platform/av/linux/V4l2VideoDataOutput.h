#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/av/CaptureVideoDataOutput.h"

namespace cm {
class SampleBuffer;
}

namespace av {

// The video data output of the V4L2 capture system: it offers NV12 only (every camera frame is
// converted to it on the capture thread) and posts each frame to the delegate's queue. While a
// frame is still waiting there, a newer one is reported dropped instead when late frames are
// discarded, so the capture thread never queues work faster than the delegate takes it.
class V4l2VideoDataOutput final : public CaptureVideoDataOutput,
                                  public std::enable_shared_from_this<V4l2VideoDataOutput> {
    struct Token {};

  public:
    static std::shared_ptr<V4l2VideoDataOutput> make();
    explicit V4l2VideoDataOutput(Token);

    // CaptureVideoDataOutput
    std::vector<cm::FourCC> availableVideoPixelFormatTypes() const override;
    void setVideoSettings(VideoSettings settings) override;
    VideoSettings videoSettings() const override;
    void setAlwaysDiscardsLateVideoFrames(bool discard) override;
    bool alwaysDiscardsLateVideoFrames() const override;
    void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 std::shared_ptr<dispatch::Queue> queue) override;
    std::shared_ptr<CaptureConnection> connectionWithMediaType(MediaType mediaType) override;

    // Used by the V4L2 session and its capture stream (any thread).
    void attach();
    void detach();
    void deliver(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer);
    // A frame that could not be used (damaged, short, or no image free for it).
    void drop();

  private:
    void post(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer, bool dropped);

    mutable std::mutex mutex_;
    VideoSettings settings_;                                              // mutex_
    bool discardsLate_ = true;                                            // mutex_
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate_;  // mutex_
    std::shared_ptr<dispatch::Queue> queue_;                              // mutex_
    uint64_t delegateGeneration_ = 0;                                     // mutex_
    std::shared_ptr<CaptureConnection> connection_;                       // mutex_
    // A delivered frame posted and not yet handed to the delegate.
    std::atomic<bool> framePending_{false};
};

}  // namespace av
