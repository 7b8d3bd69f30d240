#pragma once

#include <memory>

#include "bench/support/WatchedDispatcher.h"
#include "extension/core/CameraOutput.h"
#include "platform/cmio/Client.h"

namespace holvane {
class BRIOCapture;
class CameraDevice;
class CameraProvider;
}  // namespace holvane
namespace av {
class SimulatedCaptureSystem;
}
namespace cmio {
class Host;
class SimulatedHost;
class Stream;
}  // namespace cmio
namespace dispatch {
class VirtualScheduler;
}
namespace platform {
class Environment;
}

namespace bench {

// The extension on virtual time, as the pacing benchmarks run it: a simulated environment whose
// capture queue's timer goes through a watch, the stored output, the device, the provider and a
// host to stream through. The environment is installed for the object's life. BRIOs are added to
// the capture system before start.
class VirtualCamera {
  public:
    // Null when the device or the provider cannot be made.
    static std::unique_ptr<VirtualCamera> make(const holvane::CameraOutput& output,
                                               WatchedDispatcher::MakeWatch makeWatch);
    ~VirtualCamera();
    VirtualCamera(const VirtualCamera&) = delete;
    VirtualCamera& operator=(const VirtualCamera&) = delete;

    // Connects the client and starts the stream, running the scheduler until both have answered.
    // True when the stream runs on a capture session; otherwise the pending work is dropped.
    bool start();
    // Stops the stream and lets everything that follows run out.
    void stop();

    const std::shared_ptr<holvane::BRIOCapture>& feed() const { return feed_; }

    const std::shared_ptr<dispatch::VirtualScheduler> scheduler;
    const std::shared_ptr<av::SimulatedCaptureSystem> capture;
    const std::shared_ptr<cmio::SimulatedHost> cameraHost;
    const cmio::Client client{"local.bench", 1, "local.bench"};

  private:
    VirtualCamera();

    std::unique_ptr<platform::Environment> environment_;
    std::shared_ptr<holvane::BRIOCapture> feed_;
    std::shared_ptr<holvane::CameraDevice> device_;
    std::shared_ptr<holvane::CameraProvider> provider_;
    std::shared_ptr<cmio::Host> host_;
    std::shared_ptr<cmio::Stream> stream_;
};

}  // namespace bench
