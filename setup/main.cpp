// The setup application's process: a Qt application whose event loop is the main queue, with
// the system-extension service kept in a state file, since this machine has no service of its
// own.

#include <QApplication>
#include <chrono>
#include <filesystem>
#include <memory>

#include "platform/dispatch/qt/QtDispatcher.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/bundle/Bundle.h"
#include "platform/foundation/bundle/InfoPlist.h"
#include "platform/foundation/bundle/ProcessInfo.h"
#include "platform/sysext/sim/StateFileManager.h"
#include "setup/CameraSetup.h"
#include "setup/qt/CameraSetupApp.h"

namespace {

using namespace std::chrono_literals;

std::shared_ptr<sysext::Manager> makeExtensionManager(const foundation::Bundle& bundle) {
    auto path = sysext::ExtensionStateFile::defaultPath();
    auto manager = sysext::StateFileManager::make(
        sysext::ExtensionStateFile(path.value_or(std::filesystem::path{})));
    sysext::SimulatedManager& service = manager->simulation();
    // What an activation installs is the extension packaged in this application's bundle.
    const std::string identifier(CameraSetup::extensionIdentifier);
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
    services.extensionManager = makeExtensionManager(*bundle);
    platform::Environment environment(std::move(services));

    CameraSetupApp app([bundle] {
        return CameraSetup::make(
            CameraSetup::Process{bundle, foundation::ProcessInfo::arguments()});
    });
    return app.run(application);
}
