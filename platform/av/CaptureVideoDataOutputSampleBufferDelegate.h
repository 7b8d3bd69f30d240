#pragma once

#include <memory>

namespace cm {
class SampleBuffer;
}

namespace av {

class CaptureVideoDataOutput;
class CaptureConnection;

// What a video data output calls for every camera frame. Both methods run on the queue given with
// CaptureVideoDataOutput::setSampleBufferDelegate, one at a time, in frame order. The output holds
// its delegate weakly: a delegate that is gone is simply not called.
class CaptureVideoDataOutputSampleBufferDelegate {
  public:
    virtual ~CaptureVideoDataOutputSampleBufferDelegate() = default;

    // A new frame. The delegate may keep the buffer as long as it likes; the camera side reuses
    // the pixel storage only once every holder has let go.
    virtual void didOutputSampleBuffer(const std::shared_ptr<CaptureVideoDataOutput>& output,
                                       const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                                       const std::shared_ptr<CaptureConnection>& connection) = 0;
    // A frame was discarded because it came late (the delegate was still busy). sampleBuffer
    // describes the lost frame and may hold no image; it may be null.
    virtual void didDropSampleBuffer(const std::shared_ptr<CaptureVideoDataOutput>& output,
                                     const std::shared_ptr<cm::SampleBuffer>& sampleBuffer,
                                     const std::shared_ptr<CaptureConnection>& connection) = 0;
};

}  // namespace av
