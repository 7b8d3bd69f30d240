/*
 * Fills the empty dispatcher and camera slots, installs the services, and on destruction drops
 * waiting work before removing them.
 */
#include "tests/support/SimulatedEnvironment.h"

#include <utility>

SimulatedEnvironment::SimulatedEnvironment(platform::Services services, dispatch::Time origin)
    : scheduler_(dispatch::VirtualScheduler::make(origin)),
      cameraHost_(std::make_shared<cmio::SimulatedHost>()) {
    if (!services.dispatcher) {
        services.dispatcher = scheduler_;
    }
    if (!services.cameraService) {
        services.cameraService = cameraHost_;
    }
    // A copy is kept for services(), since the next line moves the original away.
    services_ = services;
    environment_.emplace(std::move(services));
}

SimulatedEnvironment::~SimulatedEnvironment() {
    scheduler_->discardPending();
    environment_.reset();
}
