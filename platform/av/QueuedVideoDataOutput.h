#pragma once

#include <cstdint>
#include <memory>
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/dispatch/Mutex.h"

namespace cm {
class SampleBuffer;
}

namespace av {

// What every video data output of a capture system shares: the settings, the late-frame switch,
// the delegate and its queue, the connection while in a session, and posting a frame to the
// delegate's queue. A frame is checked on arrival there to be for the delegate it was posted for,
// so frames in flight are never delivered after the delegate was cleared or replaced.
class QueuedVideoDataOutput : public CaptureVideoDataOutput,
                              public std::enable_shared_from_this<QueuedVideoDataOutput> {
  public:
    void setVideoSettings(VideoSettings settings) override;
    VideoSettings videoSettings() const override;
    void setAlwaysDiscardsLateVideoFrames(bool discard) override;
    bool alwaysDiscardsLateVideoFrames() const override;
    void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 std::shared_ptr<dispatch::Queue> queue) override;
    std::shared_ptr<CaptureConnection> connectionWithMediaType(MediaType mediaType) override;

    // Used by the sessions: the connection while the output is in one.
    void attachConnection(std::shared_ptr<CaptureConnection> connection);
    void detach();

  protected:
    // Posts the frame to the delegate's queue, as a drop or as a frame; false when it has no
    // queue or is in no session, and nothing was posted. Any thread.
    bool post(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer, bool dropped);
    // On the delegate's queue, just before a posted frame (not a drop) is handed over.
    virtual void frameHandedOver() {}
    // After setSampleBufferDelegate().
    virtual void delegateChanged() {}

  private:
    mutable dispatch::Mutex mutex_;
    VideoSettings settings_ HOLVANE_GUARDED_BY(mutex_);
    bool discardsLate_ HOLVANE_GUARDED_BY(mutex_) = true;
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate_ HOLVANE_GUARDED_BY(mutex_);
    std::shared_ptr<dispatch::Queue> queue_ HOLVANE_GUARDED_BY(mutex_);
    uint64_t delegateGeneration_ HOLVANE_GUARDED_BY(mutex_) = 0;
    std::shared_ptr<CaptureConnection> connection_ HOLVANE_GUARDED_BY(mutex_);
};

}  // namespace av
