#pragma once

#include <memory>
#include <vector>

#include "platform/av/MediaType.h"
#include "platform/av/VideoSettings.h"
#include "platform/cm/FourCC.h"

namespace dispatch {
class Queue;
}

namespace av {

class CaptureConnection;
class CaptureVideoDataOutputSampleBufferDelegate;

// A session output that hands every camera frame, as an uncompressed sample buffer, to a delegate
// on a queue of the caller's choice. Made through the installed CaptureSystem (make()).
class CaptureVideoDataOutput {
  public:
    virtual ~CaptureVideoDataOutput() = default;

    // A new output from the installed CaptureSystem.
    static std::shared_ptr<CaptureVideoDataOutput> make();

    // The pixel formats the output can convert frames to, in its preferred order.
    virtual std::vector<cm::FourCC> availableVideoPixelFormatTypes() const = 0;
    // Replaces the whole settings dictionary; pixelBufferPixelFormatTypeKey picks the pixel format.
    virtual void setVideoSettings(VideoSettings settings) = 0;
    virtual VideoSettings videoSettings() const = 0;
    // When on, a frame that arrives while the delegate is still busy is dropped (and reported
    // through didDropSampleBuffer) instead of queued.
    virtual void setAlwaysDiscardsLateVideoFrames(bool discard) = 0;
    virtual bool alwaysDiscardsLateVideoFrames() const = 0;

    // The delegate is held weakly and called on queue. Passing an empty delegate and a null queue
    // clears it; frames already posted to the old queue are not delivered after that.
    virtual void setSampleBufferDelegate(
        std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
        std::shared_ptr<dispatch::Queue> queue) = 0;

    // The connection for mediaType once the output is in a session with an input of that media
    // type; null otherwise.
    virtual std::shared_ptr<CaptureConnection> connectionWithMediaType(MediaType mediaType) = 0;
};

}  // namespace av
