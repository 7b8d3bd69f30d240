#include "tests/support/SimulatedEnvironment.h"

#include <utility>

SimulatedEnvironment::SimulatedEnvironment(platform::Services services, dispatch::Time origin)
    : scheduler_(dispatch::VirtualScheduler::make(origin)),
      hostClock_(std::make_shared<dispatch::VirtualHostClock>(scheduler_)) {
    if (!services.dispatcher) {
        services.dispatcher = scheduler_;
    }
    if (!services.hostClock) {
        services.hostClock = hostClock_;
    }
    services_ = services;
    environment_.emplace(std::move(services));
}

SimulatedEnvironment::~SimulatedEnvironment() {
    scheduler_->discardPending();
    environment_.reset();
}
