#include "platform/sysext/sim/StateFileManager.h"

#include <utility>

namespace sysext {

std::shared_ptr<StateFileManager> StateFileManager::make(ExtensionStateFile file) {
    return std::make_shared<StateFileManager>(Token{}, std::move(file));
}

StateFileManager::StateFileManager(Token, ExtensionStateFile file)
    : file_(std::move(file)), simulation_(SimulatedManager::make()) {
    if (auto state = file_.load()) {
        simulation_->setState(std::move(*state));
    }
    // A state that cannot be written stays in memory for this launch; the service goes on.
    simulation_->setStateObserver(
        [file = file_](const SimulatedManager::State& state) { (void)file.save(state); });
}

void StateFileManager::submitRequest(std::shared_ptr<Request> request) {
    simulation_->submitRequest(std::move(request));
}

}  // namespace sysext
