/*
 * Builds the controller that the setup tests drive and copies its state into a comparable value.
 * The constructor wires a simulated extension manager into the environment first, then makes a
 * controller from a bundle and arguments that the test chooses. SetupFlags::of reads the
 * controller's getters into a plain struct, so one equality check covers them together and PrintTo
 * can spell out a mismatch.
 */
#include "tests/setup/SetupFixture.h"

#include <map>

namespace holvane {

namespace {

platform::Services withManager(std::shared_ptr<sysext::Manager> manager) {
    platform::Services services;
    services.extensionManager = std::move(manager);
    return services;
}

const char* name(CameraSetup::Action action) {
    switch (action) {
        case CameraSetup::Action::check:
            return "check";
        case CameraSetup::Action::enable:
            return "enable";
        case CameraSetup::Action::disable:
            return "disable";
    }
    return "?";
}

}  // namespace

SetupFlags SetupFlags::of(const CameraSetup& setup) {
    return SetupFlags{setup.action(),       setup.requestInFlight() != nullptr,
                      setup.enabled(),      setup.needsApproval(),
                      setup.needsRestart(), setup.needsUpdate(),
                      setup.error()};
}

void PrintTo(const SetupFlags& flags, std::ostream* out) {
    *out << "{action " << (flags.action ? name(*flags.action) : "none") << ", inFlight "
         << flags.inFlight << ", enabled " << flags.enabled << ", needsApproval "
         << flags.needsApproval << ", needsRestart " << flags.needsRestart << ", needsUpdate "
         << flags.needsUpdate << ", error " << (flags.error ? "\"" + *flags.error + "\"" : "none")
         << "}";
}

// manager_ has to be declared before env_ in the class, because env_ is initialised from it. The
// fixture and the environment then share one manager.
SetupFixture::SetupFixture(std::string location,
                           std::optional<foundation::InfoDictionary::Value> version,
                           std::vector<std::string> arguments)
    : manager_(sysext::SimulatedManager::make()), env_(withManager(manager_)) {
    std::map<std::string, foundation::InfoDictionary::Value> info;
    // With no version the dictionary lacks the CFBundleVersion key altogether, which differs from
    // holding an empty value.
    if (version) {
        info.emplace("CFBundleVersion", *version);
    }
    setup_ = CameraSetup::make(CameraSetup::Process{
        foundation::Bundle::make(std::move(location), foundation::InfoDictionary(std::move(info))),
        std::move(arguments)});
}

}  // namespace holvane
