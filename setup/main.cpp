// The setup application's process: a Qt application whose event loop is the main queue. The
// extension is installed as a systemd user service; with --simulate the service is a stand-in
// kept in a state file, for demonstrations on machines without a user service manager.

#include <QApplication>
#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/dispatch/qt/QtDispatcher.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/bundle/InfoPlist.h"
#include "platform/foundation/bundle/ProcessInfo.h"
#include "platform/sysext/linux/SdbusUserServiceManager.h"
#include "platform/sysext/linux/SystemdManager.h"
#include "platform/sysext/sim/StateFileManager.h"
#include "setup/CameraSetup.h"
#include "setup/qt/CameraSetupApp.h"

namespace {

using namespace std::chrono_literals;

constexpr std::string_view simulateArgument = "--simulate";

std::shared_ptr<sysext::Manager> makeSimulatedManager(const foundation::Bundle& bundle) {
    auto path = sysext::ExtensionStateFile::defaultPath();
    auto manager = sysext::StateFileManager::make(
        sysext::ExtensionStateFile(path.value_or(std::filesystem::path{})));
    sysext::SimulatedManager& service = manager->simulation();
    // What an activation installs is the extension packaged in this application's bundle.
    const std::string identifier(holvane::CameraSetup::extensionIdentifier);
    const auto info = foundation::InfoPlist::read(
        bundle.bundleURL() / "Contents" / "Library" / "SystemExtensions" /
        (identifier + ".systemextension") / "Contents" / "Info.plist");
    if (info) {
        if (auto version = info->stringForKey("CFBundleVersion")) {
            service.setPackaged(sysext::ExtensionProperties{identifier, *version});
        }
    }
    // A first installation waits for the user's approval for a moment, as it would elsewhere.
    service.setApprovalRequired(true);
    service.setAutomaticApproval(3s);
    service.setAnswerDelay(600ms);
    return manager;
}

std::shared_ptr<sysext::Manager> makeSystemdManager(
    const foundation::Bundle& bundle, std::shared_ptr<dispatch::Dispatcher> dispatcher) {
    sysext::SystemdManager::Configuration configuration;
    configuration.dataHome = sysext::SystemdManager::defaultDataHome().value_or("");
    configuration.applicationBundle = bundle.bundleURL();
    // The installed extension publishes through the session's PipeWire and bus and captures
    // the real BRIO, so it takes no arguments.
    return sysext::SystemdManager::make(std::move(configuration), std::move(dispatcher),
                                        &sysext::SdbusUserServiceManager::connect);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Holvane Camera"));
    QApplication::setDesktopFileName(QStringLiteral("local.holvane.mac.camera"));

    platform::Services services;
    auto dispatcher = std::make_shared<dispatch::QtDispatcher>();
    services.dispatcher = dispatcher;
    // Found and read once, for the service and for the controller.
    const std::shared_ptr<const foundation::Bundle> bundle = foundation::Bundle::mainBundle();
    const std::vector<std::string> arguments = foundation::ProcessInfo::arguments();
    const bool simulate = std::ranges::find(arguments, simulateArgument) != arguments.end();
    services.extensionManager =
        simulate ? makeSimulatedManager(*bundle) : makeSystemdManager(*bundle, dispatcher);
    platform::Environment environment(std::move(services));

    holvane::CameraSetupApp app([bundle, arguments] {
        return holvane::CameraSetup::make(holvane::CameraSetup::Process{bundle, arguments});
    });
    return app.run(application);
}
