#pragma once

#include <memory>
#include <optional>

#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/sim/VirtualScheduler.h"
#include "platform/environment/Environment.h"

// The environment of a virtual-time test: for its lifetime it installs a virtual scheduler as the
// dispatcher (and so the host clock) and an in-memory camera service, together with whatever
// other services the test passes in. The test moves time through scheduler().
//
//     SimulatedEnvironment env;
//     auto queue = dispatch::Queue::make("q", dispatch::QualityOfService::utility);
//     queue->asyncAfter(dispatch::after(70ms), [&] { ... });
//     env.scheduler().advance(70ms);
//
// Slots the test fills keep its value; only the empty dispatcher and camera-service slots are
// filled in. Work still waiting at the end is dropped, never run, while the services are still
// installed so that releasing it can reach them.
class SimulatedEnvironment {
  public:
    explicit SimulatedEnvironment(platform::Services services = {},
                                  dispatch::Time origin = dispatch::Time{0});
    ~SimulatedEnvironment();
    SimulatedEnvironment(const SimulatedEnvironment&) = delete;
    SimulatedEnvironment& operator=(const SimulatedEnvironment&) = delete;

    dispatch::VirtualScheduler& scheduler() const { return *scheduler_; }
    const std::shared_ptr<dispatch::VirtualScheduler>& schedulerPointer() const {
        return scheduler_;
    }
    // The camera service installed unless the test passed its own.
    const std::shared_ptr<cmio::SimulatedHost>& cameraHost() const { return cameraHost_; }
    // The services this fixture installed, with the filled-in slots.
    const platform::Services& services() const { return services_; }

  private:
    std::shared_ptr<dispatch::VirtualScheduler> scheduler_;
    std::shared_ptr<cmio::SimulatedHost> cameraHost_;
    platform::Services services_;
    std::optional<platform::Environment> environment_;
};
