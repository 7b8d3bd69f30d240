#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/av/CaptureVideoDataOutput.h"

namespace cm {
class SampleBuffer;
}

namespace av {

// The video data output of the simulated capture system. It posts each frame its session passes
// on to the delegate's queue, and checks there that the delegate is still the one it was posted
// for, so frames in flight are never delivered after the delegate was cleared or replaced.
class SimulatedVideoDataOutput final
    : public CaptureVideoDataOutput,
      public std::enable_shared_from_this<SimulatedVideoDataOutput> {
    struct Token {};

  public:
    static std::shared_ptr<SimulatedVideoDataOutput> make(std::vector<cm::FourCC> pixelFormats);
    SimulatedVideoDataOutput(Token, std::vector<cm::FourCC> pixelFormats);

    // CaptureVideoDataOutput
    std::vector<cm::FourCC> availableVideoPixelFormatTypes() const override;
    void setVideoSettings(VideoSettings settings) override;
    VideoSettings videoSettings() const override;
    void setAlwaysDiscardsLateVideoFrames(bool discard) override;
    bool alwaysDiscardsLateVideoFrames() const override;
    void setSampleBufferDelegate(std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate,
                                 std::shared_ptr<dispatch::Queue> queue) override;
    std::shared_ptr<CaptureConnection> connectionWithMediaType(MediaType mediaType) override;

    // Used by SimulatedCaptureSession.
    void attach(bool videoMirroringSupported);
    void detach();
    // The pixel format the settings ask for ('420v' when they name none).
    cm::FourCC requestedPixelFormat() const;
    // Hands the frame to the delegate on its queue, as a drop when late and discarding.
    void deliver(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer, bool late);

  private:
    const std::vector<cm::FourCC> pixelFormats_;
    mutable std::mutex mutex_;
    VideoSettings settings_;                                              // mutex_
    bool discardsLate_ = true;                                            // mutex_
    std::weak_ptr<CaptureVideoDataOutputSampleBufferDelegate> delegate_;  // mutex_
    std::shared_ptr<dispatch::Queue> queue_;                              // mutex_
    uint64_t delegateGeneration_ = 0;                                     // mutex_
    std::shared_ptr<CaptureConnection> connection_;                       // mutex_
};

}  // namespace av
