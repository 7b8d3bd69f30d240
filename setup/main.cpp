// The setup application's process: a Qt application whose event loop is the main queue. The
// extension is installed as a systemd user service; with --simulate the service is a stand-in
// kept in a state file, for demonstrations on machines without a user service manager.
//
//     holvane-camera [--activate] [--simulate] [--version] [--help] [Qt's options]
//
// --help and --version print and open nothing; a usage mistake exits 2 with one line on standard
// error; without a display to open the window on it says why and exits 1.

#include <QApplication>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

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
constexpr const char* programName = "holvane-camera";
constexpr int exitUsage = 2;

constexpr const char* helpText =
    "Usage: holvane-camera [--activate] [--simulate] [Qt's options]\n"
    "The Holvane Camera setup window: reports on, installs, updates and removes the camera\n"
    "extension, and says what the system still needs.\n"
    "\n"
    "Options:\n"
    "  --activate    enable the extension as the window opens\n"
    "  --simulate    use a stand-in service kept in a state file instead of the systemd user\n"
    "                manager, for demonstrations\n"
    "  --version     print the version and exit\n"
    "  -h, --help    print this help and exit\n"
    "Qt's own options (-platform NAME, -style NAME, -reverse, ...) go to Qt.\n";

// Qt's own command-line options, which QApplication takes out of the arguments; with one or two
// dashes. The first ones take a value.
constexpr std::array<std::string_view, 12> qtValuedOptions = {
    "platform",   "platformpluginpath", "platformtheme",   "plugin", "display",      "style",
    "stylesheet", "geometry",           "qwindowgeometry", "title",  "qwindowtitle", "session"};
constexpr std::array<std::string_view, 6> qtFlagOptions = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "qmljsdebugger"};

std::optional<std::string_view> qtOption(std::string_view argument) {
    if (!argument.starts_with("-")) {
        return std::nullopt;
    }
    argument.remove_prefix(argument.starts_with("--") ? 2 : 1);
    return argument;
}

int usage(const std::string& problem) {
    std::fprintf(stderr, "%s: %s (see '%s --help')\n", programName, problem.c_str(), programName);
    return exitUsage;
}

// What the command line asks before any window exists: an exit status when it is answered
// already (help, version, a mistake), none when the application is to run.
std::optional<int> answeredCommandLine(int argc, char** argv, bool& platformGiven) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        if (argument == "--help" || argument == "-h") {
            std::fputs(helpText, stdout);
            return EXIT_SUCCESS;
        }
        if (argument == "--version") {
            std::printf("%s %s (build %s)\n", programName, HOLVANE_VERSION, HOLVANE_BUILD_VERSION);
            return EXIT_SUCCESS;
        }
        if (argument == holvane::CameraSetup::activateArgument || argument == simulateArgument) {
            continue;
        }
        const auto option = qtOption(argument);
        if (option && std::ranges::find(qtFlagOptions, *option) != qtFlagOptions.end()) {
            continue;
        }
        if (option && std::ranges::find(qtValuedOptions, *option) != qtValuedOptions.end()) {
            if (index + 1 >= argc) {
                return usage(std::string(argument) + " needs a value");
            }
            platformGiven = platformGiven || *option == "platform";
            ++index;
            continue;
        }
        return usage(option ? "unknown option " + std::string(argument)
                            : "unexpected argument " + std::string(argument));
    }
    return std::nullopt;
}

bool nonEmpty(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

// Qt ends the process with an abort when no platform plugin can start (no display to reach);
// while the application is made, that message becomes the reason given and the status 1.
void startupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s: the window cannot be opened: %s\n", programName,
                     qPrintable(message.simplified()));
        std::fflush(stderr);
        std::_Exit(EXIT_FAILURE);
    }
    std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, message)));
}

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
    bool platformGiven = false;
    if (auto status = answeredCommandLine(argc, argv, platformGiven)) {
        return *status;
    }
    if (!platformGiven && !nonEmpty("QT_QPA_PLATFORM") && !nonEmpty("WAYLAND_DISPLAY") &&
        !nonEmpty("DISPLAY")) {
        std::fprintf(stderr,
                     "%s: no display to open the window on (neither WAYLAND_DISPLAY nor DISPLAY "
                     "is set; QT_QPA_PLATFORM=offscreen runs it without one)\n",
                     programName);
        return EXIT_FAILURE;
    }
    qInstallMessageHandler(startupMessage);
    QApplication application(argc, argv);
    qInstallMessageHandler(nullptr);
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
