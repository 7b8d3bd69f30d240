#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/foundation/bundle/Bundle.h"
#include "platform/sysext/sim/SimulatedManager.h"
#include "setup/CameraSetup.h"
#include "tests/support/SimulatedEnvironment.h"

namespace holvane {

// The controller's properties at one moment, to compare in one go.
struct SetupFlags {
    std::optional<CameraSetup::Action> action;
    bool inFlight = false;
    bool enabled = false;
    bool needsApproval = false;
    bool needsRestart = false;
    bool needsUpdate = false;
    std::optional<std::string> error;

    static SetupFlags of(const CameraSetup& setup);
    friend bool operator==(const SetupFlags&, const SetupFlags&) = default;
};
void PrintTo(const SetupFlags& flags, std::ostream* out);

// A controller on virtual time with a simulated extension service, for an application at a
// chosen location with a chosen build version and arguments.
class SetupFixture {
  public:
    static constexpr const char* installedAt = "/Applications/Holvane Camera.app";
    static constexpr const char* extension = "local.holvane.mac.camera.extension";

    explicit SetupFixture(std::string location = installedAt,
                          std::optional<foundation::InfoDictionary::Value> version =
                              foundation::InfoDictionary::Value(std::string("10")),
                          std::vector<std::string> arguments = {"holvane-camera"});

    CameraSetup& setup() { return *setup_; }
    const std::shared_ptr<CameraSetup>& setupPointer() { return setup_; }
    sysext::SimulatedManager& manager() { return *manager_; }
    dispatch::VirtualScheduler& scheduler() { return env_.scheduler(); }
    // Runs everything that is due, the service's answers included.
    void settle() { env_.scheduler().runUntilIdle(); }
    SetupFlags flags() const { return SetupFlags::of(*setup_); }

  private:
    std::shared_ptr<sysext::SimulatedManager> manager_;
    SimulatedEnvironment env_;
    std::shared_ptr<CameraSetup> setup_;
};

}  // namespace holvane
