#pragma once

#include <memory>

#include "platform/sysext/Manager.h"
#include "platform/sysext/sim/ExtensionStateFile.h"
#include "platform/sysext/sim/SimulatedManager.h"

namespace sysext {

// The system-extension service of a machine that has none: the simulated service, started from
// and written back to a state file after every change it makes. A missing or corrupt file starts
// it with nothing installed; the file is replaced at the next change.
class StateFileManager final : public Manager {
    struct Token {};

  public:
    static std::shared_ptr<StateFileManager> make(ExtensionStateFile file);
    StateFileManager(Token, ExtensionStateFile file);

    // The service behind the file, to configure what it packages, asks and delays.
    SimulatedManager& simulation() { return *simulation_; }
    const ExtensionStateFile& file() const { return file_; }

    void submitRequest(std::shared_ptr<Request> request) override;

  private:
    const ExtensionStateFile file_;
    const std::shared_ptr<SimulatedManager> simulation_;
};

}  // namespace sysext
