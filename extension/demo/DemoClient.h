#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/cmio/Client.h"

namespace cm {
class SampleBuffer;
}
namespace cmio {
struct Error;
class Host;
class Provider;
class SimulatedHost;
class Stream;
}  // namespace cmio
namespace dispatch {
class Queue;
}

namespace holvane {

// A client inside the extension's process that streams for a while through the in-memory camera
// service, as a video application would, prints every status the camera announces and then a
// summary of what it received. A quick look at the camera without a PipeWire session.
class DemoClient : public std::enable_shared_from_this<DemoClient> {
  public:
    // finished runs on the main queue with the process's exit status once the summary is out.
    DemoClient(std::shared_ptr<cmio::SimulatedHost> service,
               std::shared_ptr<cmio::Provider> provider, std::shared_ptr<cmio::Stream> stream,
               std::shared_ptr<dispatch::Queue> sampleQueue, std::chrono::nanoseconds duration,
               std::function<void(int)> finished);

    // Called on the main queue once the service has started.
    void begin();

  private:
    void received(const std::shared_ptr<cm::SampleBuffer>& buffer, uint32_t discontinuity,
                  uint64_t hostTime);
    void end();
    void summarize();
    void fail(const char* step, const cmio::Error& error);

    const std::shared_ptr<cmio::SimulatedHost> service_;
    const std::shared_ptr<cmio::Provider> provider_;
    const std::shared_ptr<cmio::Stream> stream_;
    const std::shared_ptr<dispatch::Queue> sampleQueue_;
    const std::chrono::nanoseconds duration_;
    const std::function<void(int)> finished_;
    const cmio::Client client_{"local.holvane.demo", 0, "local.holvane.demo"};
    std::shared_ptr<cmio::Host> host_;        // main
    uint64_t frames_ = 0;                     // capture
    uint64_t repeats_ = 0;                    // capture
    uint64_t discontinuities_ = 0;            // capture
    uint64_t firstHostTime_ = 0;              // capture
    uint64_t lastHostTime_ = 0;               // capture
    std::shared_ptr<cm::SampleBuffer> last_;  // capture
};

}  // namespace holvane
