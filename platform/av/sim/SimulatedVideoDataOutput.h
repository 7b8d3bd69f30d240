#pragma once

#include <memory>
#include <vector>

#include "platform/av/QueuedVideoDataOutput.h"

namespace cm {
class SampleBuffer;
}

namespace av {

// The video data output of the simulated capture system. It posts each frame its session passes
// on to the delegate's queue (see QueuedVideoDataOutput).
class SimulatedVideoDataOutput final : public QueuedVideoDataOutput {
    struct Token {};

  public:
    static std::shared_ptr<SimulatedVideoDataOutput> make(std::vector<cm::FourCC> pixelFormats);
    SimulatedVideoDataOutput(Token, std::vector<cm::FourCC> pixelFormats);

    // CaptureVideoDataOutput
    std::vector<cm::FourCC> availableVideoPixelFormatTypes() const override;

    // Used by SimulatedCaptureSession.
    void attach(bool videoMirroringSupported);
    // The pixel format the settings ask for ('420v' when they name none).
    cm::FourCC requestedPixelFormat() const;
    // Hands the frame to the delegate on its queue, as a drop when late and discarding.
    void deliver(const std::shared_ptr<cm::SampleBuffer>& sampleBuffer, bool late);

  private:
    const std::vector<cm::FourCC> pixelFormats_;
};

}  // namespace av
