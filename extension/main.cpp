// holvane-camera-extension: publishes the one virtual camera as a PipeWire node and on the
// session bus, and runs until SIGTERM or SIGINT.
//
//     holvane-camera-extension [--simulate] [--demo SECONDS]
//
// Without --simulate it captures from the BRIO through V4L2 (HOLVANE_SYSFS_ROOT, when set, is
// where the cameras' sysfs entries are read instead of /sys); --simulate captures from a
// simulated BRIO instead. --demo publishes nothing: a client inside the process streams for
// SECONDS of real time, prints every status the camera announces and a summary of what it
// received, and then ends the process.

#include <CLI/CLI.hpp>

#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraDevice.h"
#include "extension/core/CameraError.h"
#include "extension/core/CameraProperty.h"
#include "extension/core/CameraProvider.h"
#include "extension/core/CameraStatus.h"
#include "extension/core/CameraStream.h"
#include "extension/demo/DemoClient.h"
#include "platform/av/linux/V4l2CaptureSystem.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/linux/PipeWireSession.h"
#include "platform/cmio/linux/SessionService.h"
#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/linux/FileUserDefaults.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"

namespace holvane {
namespace {

// The device and the provider live as long as the process; nothing releases them.
std::shared_ptr<CameraDevice> camera;
std::shared_ptr<CameraProvider> cameraProvider;

constexpr const char* programName = "holvane-camera-extension";
constexpr const char* bundleIdentifier = "local.holvane.mac.camera.extension";
constexpr double maxDemoSeconds = 1e6;

struct Arguments {
    bool simulate = false;
    std::optional<double> demoSeconds;
};

// The standard store lives in the user's configuration folder; without one the selection is kept
// for this run only.
std::shared_ptr<foundation::UserDefaults> standardDefaults() {
    if (auto path = foundation::FileUserDefaults::standardPath(bundleIdentifier)) {
        return std::make_shared<foundation::FileUserDefaults>(*path);
    }
    return std::make_shared<foundation::MemoryUserDefaults>();
}

void logLine(const std::string& line) {
    std::fprintf(stderr, "%s: %s\n", programName, line.c_str());
}

std::shared_ptr<av::CaptureSystem> captureSystem(bool simulate) {
    if (simulate) {
        auto system = av::SimulatedCaptureSystem::make();
        system->addBrio(av::SimulatedBrio::defaultLocation);
        return system;
    }
    av::V4l2CaptureSystem::Options options;
    if (const char* root = std::getenv("HOLVANE_SYSFS_ROOT"); root != nullptr && *root != '\0') {
        options.sysfsRoot = root;
    }
    options.watchHotplug = true;
    options.log = logLine;
    return av::V4l2CaptureSystem::make(std::move(options));
}

// The desktop session's camera service, under the camera's own names.
std::shared_ptr<cmio::SessionService> sessionService(dispatch::Dispatcher& dispatcher) {
    cmio::SessionConfiguration configuration;
    configuration.modeProperty = propertyName(CameraProperty::mode);
    configuration.statusProperty = propertyName(CameraProperty::status);
    configuration.errorCases.emplace(
        std::string(cameraErrorDomain),
        std::vector<std::string>(cameraErrorCases.begin(), cameraErrorCases.end()));
    configuration.errorCases.emplace(cmio::frameworkError(cmio::FrameworkError::refused).domain,
                                     std::vector<std::string>(cmio::frameworkErrorCases.begin(),
                                                              cmio::frameworkErrorCases.end()));
    configuration.log = logLine;
    // A mode the BRIO cannot do gives no client a frame, however long it waits.
    configuration.failsConsumers = [](const std::string& status) {
        const auto state = CameraStatus::stateFromRawValue(status.substr(0, status.find('|')));
        return state == CameraStatus::State::unsupported;
    };
    return cmio::SessionService::make(
        std::move(configuration), dispatcher.mainQueue(),
        [](cmio::NodePublisher::Events events) {
            // One node name for every generation, so target-object=holvane-camera finds it.
            return std::make_unique<cmio::PipeWireSession>("holvane-camera", std::move(events),
                                                           std::chrono::seconds(1));
        },
        dispatcher.makeQueue("local.holvane.camera.bus", dispatch::QualityOfService::defaultClass));
}

// SIGTERM and SIGINT end the main run loop. They are blocked before any thread starts, so every
// thread inherits the mask and only the waiting queue ever takes them.
sigset_t terminationSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

std::optional<Arguments> parse(int argc, char** argv, int& status) {
    Arguments arguments;
    CLI::App app{"Publishes the Holvane Camera virtual camera.", programName};
    app.add_flag("--simulate", arguments.simulate, "Capture from a simulated BRIO");
    double seconds = 0;
    auto* demo = app.add_option("--demo", seconds,
                                "Stream from a client inside the process for SECONDS, print "
                                "every announced status and a summary, then exit")
                     ->type_name("SECONDS")
                     ->check(
                         [](const std::string& text) -> std::string {
                             // Bounded so that the span always fits the clock's nanoseconds.
                             char* end = nullptr;
                             const double value = std::strtod(text.c_str(), &end);
                             if (end == text.c_str() || *end != '\0' || !(value > 0) ||
                                 value > maxDemoSeconds) {
                                 return "SECONDS must be a number of seconds above 0 and at most " +
                                        std::to_string(static_cast<int64_t>(maxDemoSeconds));
                             }
                             return {};
                         },
                         "");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& error) {
        status = app.exit(error);
        return std::nullopt;
    }
    if (demo->count() > 0) {
        arguments.demoSeconds = seconds;
    }
    return arguments;
}

// The process ends here without releasing the device and the provider: they belong to the life
// of the process, and the worker threads may still hold their queues.
[[noreturn]] void finish(int status) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::quick_exit(status);
}

// The process's whole run; main only steps into the namespace.
int run(int argc, char** argv) {
    int status = EXIT_SUCCESS;
    auto arguments = parse(argc, argv, status);
    if (!arguments) {
        return status;
    }

    const sigset_t signals = terminationSignals();
    // After the mask: the V4L2 system starts its hot-plug watcher thread at once.
    auto capture = captureSystem(arguments->simulate);
    auto dispatcher = std::make_shared<dispatch::ThreadDispatcher>(logLine);
    platform::Services services;
    services.dispatcher = dispatcher;
    services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
    services.standardDefaults = standardDefaults();
    services.captureSystem = capture;
    std::shared_ptr<cmio::SimulatedHost> cameraHost;
    std::shared_ptr<cmio::SessionService> session;
    if (arguments->demoSeconds) {
        cameraHost = std::make_shared<cmio::SimulatedHost>();
        services.cameraService = cameraHost;
    } else {
        session = sessionService(*dispatcher);
        services.cameraService = session;
    }
    platform::Environment environment(std::move(services));

    auto feed = std::make_shared<BRIOCapture>();
    auto device = CameraDevice::make(feed, foundation::UserDefaults::standard());
    if (!device) {
        std::fprintf(stderr, "%s: the camera device could not be built (%s %" PRId64 ")\n",
                     programName, device.error().domain.c_str(), device.error().code);
        finish(EXIT_FAILURE);
    }
    camera = *device;
    auto provider = CameraProvider::make(camera);
    if (!provider) {
        std::fprintf(stderr, "%s: the camera device could not be registered (%s %" PRId64 ")\n",
                     programName, provider.error().domain.c_str(), provider.error().code);
        finish(EXIT_FAILURE);
    }
    cameraProvider = *provider;
    cmio::Provider::startService(cameraProvider->provider());

    std::shared_ptr<DemoClient> demo;
    if (arguments->demoSeconds) {
        const auto duration = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double>(*arguments->demoSeconds));
        demo = std::make_shared<DemoClient>(cameraHost, cameraProvider->provider(),
                                            camera->source()->stream(), feed->queue(), duration,
                                            [dispatcher, &status](int exitStatus) {
                                                status = exitStatus;
                                                dispatcher->stopMain();
                                            });
        dispatch::Queue::main()->async([demo] { demo->begin(); });
    }

    // Every thread blocks the two signals, so this queue takes them, with or without the demo.
    auto waiting =
        dispatcher->makeQueue("local.holvane.camera.signals", dispatch::QualityOfService::utility);
    waiting->async([signals, dispatcher] {
        int received = 0;
        sigwait(&signals, &received);
        dispatcher->stopMain();
    });

    dispatcher->runMain();
    if (session) {
        session->close();
    }
    finish(status);
}

}  // namespace
}  // namespace holvane

int main(int argc, char** argv) {
    return holvane::run(argc, argv);
}
