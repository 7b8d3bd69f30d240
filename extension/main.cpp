// holvane-camera-extension: publishes the one virtual camera as a PipeWire node and on the
// session bus, and runs until SIGTERM or SIGINT.
//
//     holvane-camera-extension [--simulate] [--demo SECONDS] [--version] [--help]
//
// Without --simulate it captures from the BRIO through V4L2 (HOLVANE_SYSFS_ROOT, when set, is
// where the cameras' sysfs entries are read instead of /sys); --simulate captures from a
// simulated BRIO instead. --demo publishes nothing: a client inside the process streams for
// SECONDS of real time, prints every status the camera announces and a summary of what it
// received, and then ends the process. A usage mistake exits 2 with one line on standard error.

#include <CLI/CLI.hpp>

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraDevice.h"
#include "extension/core/CameraError.h"
#include "extension/core/CameraOutput.h"
#include "extension/core/CameraProperty.h"
#include "extension/core/CameraProvider.h"
#include "extension/core/CameraStatus.h"
#include "extension/core/CameraStream.h"
#include "extension/demo/DemoClient.h"
#include "extension/source/VideoModes.h"
#include "extension/source/VideoSource.h"
#include "platform/av/CaptureDevice.h"
#include "platform/av/linux/V4l2CaptureSystem.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/linux/BusConnection.h"
#include "platform/cmio/linux/BusContract.h"
#include "platform/cmio/linux/DesktopCameraService.h"
#include "platform/cmio/linux/PipeWireSession.h"
#include "platform/cmio/sim/SimulatedHost.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/linux/FileUserDefaults.h"
#include "platform/foundation/linux/LogWriter.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"

namespace holvane {
namespace {

// The device and the provider live as long as the process; nothing releases them.
std::shared_ptr<CameraDevice> camera;
std::shared_ptr<CameraProvider> cameraProvider;

constexpr const char* programName = "holvane-camera-extension";
constexpr const char* bundleIdentifier = "local.holvane.mac.camera.extension";
constexpr double maxDemoSeconds = 1e6;
constexpr int exitUsage = 2;

using Log = std::function<void(const std::string&)>;

struct Arguments {
    bool simulate = false;
    std::optional<double> demoSeconds;
};

// The standard store lives in the user's configuration folder; without one the selection is kept
// for this run only.
std::shared_ptr<foundation::UserDefaults> standardDefaults(const Log& log) {
    if (auto path = foundation::FileUserDefaults::standardPath(bundleIdentifier)) {
        auto defaults = std::make_shared<foundation::FileUserDefaults>(*path);
        defaults->setWriteReport(log);
        return defaults;
    }
    log("no configuration folder (neither XDG_CONFIG_HOME nor HOME is an absolute path); the "
        "mode is kept for this run only");
    return std::make_shared<foundation::MemoryUserDefaults>();
}

// A stored value as a log line shows it: bounded, and with nothing in it that could break the line.
std::string shownValue(const foundation::DefaultsValue& value) {
    return std::visit(
        [](const auto& v) -> std::string {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::string>) {
                std::string shown = "the text \"" + v.substr(0, 64) + (v.size() > 64 ? "…" : "");
                for (auto& c : shown) {
                    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
                        c = '?';
                    }
                }
                return shown + "\"";
            } else if constexpr (std::is_same_v<T, bool>) {
                return v ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::vector<uint8_t>>) {
                return std::to_string(v.size()) + " bytes";
            } else {
                return "the number " + std::to_string(v);
            }
        },
        value);
}

// One line for a defaults file the camera did not take whole, once the device has read it: what
// was wrong, and the mode the camera uses instead.
void reportDefaults(const foundation::UserDefaults& defaults, const CameraDevice& device,
                    const Log& log) {
    const auto* file = dynamic_cast<const foundation::FileUserDefaults*>(&defaults);
    if (file == nullptr) {
        return;
    }
    const std::string key(CameraDevice::storageKey);
    const std::string used = storedValue(device.requested());
    const auto stored = file->objectForKey(key);
    const bool storedUsed = stored && std::holds_alternative<std::string>(*stored) &&
                            std::get<std::string>(*stored) == used;
    std::string line;
    if (auto problem = file->loadProblem()) {
        line = *problem;
    }
    if (stored && !storedUsed) {
        line += (line.empty() ? file->file().string() : std::string(", and it")) + " holds " +
                shownValue(*stored) + " under " + key + ", which is no mode this camera takes";
    }
    if (line.empty()) {
        return;
    }
    log(line + "; using " + (storedUsed ? "the stored mode " : "the standard mode ") + used +
        " instead");
}

// The real capture system, with one line each time a camera lookup finds no BRIO (at start and
// at a first client's start): what was looked at and what was found instead. Without it a
// missing camera shows only as a client that gets no frames.
class BrioLookupReport final : public av::CaptureSystem {
  public:
    BrioLookupReport(std::shared_ptr<av::CaptureSystem> system, std::string lookedAt, Log log)
        : system_(std::move(system)), lookedAt_(std::move(lookedAt)), log_(std::move(log)) {}

    av::AuthorizationStatus authorizationStatus(av::MediaType mediaType) const override {
        return system_->authorizationStatus(mediaType);
    }
    void requestAccess(av::MediaType mediaType,
                       std::function<void(bool granted)> completion) override {
        system_->requestAccess(mediaType, std::move(completion));
    }
    std::vector<std::shared_ptr<av::CaptureDevice>> externalVideoDevices() override {
        auto devices = system_->externalVideoDevices();
        if (std::ranges::none_of(devices, [](const auto& device) {
                return VideoSource::isBrioModel(device->modelID());
            })) {
            std::string found;
            for (const auto& device : devices) {
                found += (found.empty() ? "" : ", ") + device->modelID() + " (" +
                         device->uniqueID() + ")";
            }
            log_("no BRIO (USB 046d:085e) among the cameras: looked at " + lookedAt_ +
                 (found.empty() ? " and found no camera" : " and found only " + found));
        }
        return devices;
    }
    std::shared_ptr<av::CaptureSession> makeSession() override { return system_->makeSession(); }
    std::expected<std::shared_ptr<av::CaptureDeviceInput>, av::Error> makeDeviceInput(
        const std::shared_ptr<av::CaptureDevice>& device) override {
        return system_->makeDeviceInput(device);
    }
    std::shared_ptr<av::CaptureVideoDataOutput> makeVideoDataOutput() override {
        return system_->makeVideoDataOutput();
    }

  private:
    const std::shared_ptr<av::CaptureSystem> system_;
    const std::string lookedAt_;
    const Log log_;
};

std::shared_ptr<av::CaptureSystem> captureSystem(bool simulate, const Log& log) {
    if (simulate) {
        auto system = av::SimulatedCaptureSystem::make();
        auto brio = system->addBrio(av::SimulatedBrio::defaultLocation);
        // A camera slower or faster than the selected rate, to watch the pacing repeat or drop
        // frames in a client's picture.
        if (const char* fps = std::getenv("HOLVANE_SIMULATED_FPS"); fps != nullptr) {
            const double rate = std::strtod(fps, nullptr);
            if (rate >= 1.0 && rate <= 1000.0) {
                brio->setFrameDuration(std::chrono::nanoseconds{std::llround(1e9 / rate)});
            }
        }
        return system;
    }
    av::V4l2CaptureSystem::Options options;
    if (const char* root = std::getenv("HOLVANE_SYSFS_ROOT"); root != nullptr && *root != '\0') {
        options.sysfsRoot = root;
    }
    options.watchHotplug = true;
    options.log = log;
    const auto lookedAt = "the video nodes in " +
                          (options.sysfsRoot / "class" / "video4linux").string() + " (devices in " +
                          options.deviceRoot.string() + ")";
    return std::make_shared<BrioLookupReport>(av::V4l2CaptureSystem::make(std::move(options)),
                                              lookedAt, log);
}

// The modes the BRIO of the selected output offers, by size and then rate, on the capture queue
// (where the camera is configured); none without a BRIO.
std::vector<cmio::AvailableMode> availableModes(const CameraOutput& selected) {
    auto device = VideoSource::findDevice(selected.location, true);
    if (!device) {
        return {};
    }
    auto catalogue = VideoModes::build((*device)->formats());
    if (!catalogue) {
        return {};
    }
    std::vector<cmio::AvailableMode> modes;
    for (const auto& [mode, timing] : catalogue->timings) {
        const CameraOutput output{selected.location, mode};
        modes.push_back(cmio::AvailableMode{storedValue(output), mode.resolution.width,
                                            mode.resolution.height, mode.rate.milliFPS,
                                            mode == selected.mode});
    }
    std::sort(modes.begin(), modes.end(), [](const auto& one, const auto& other) {
        return std::tuple(int64_t{one.width} * one.height, one.width, one.milliFPS) <
               std::tuple(int64_t{other.width} * other.height, other.width, other.milliFPS);
    });
    return modes;
}

// The desktop's camera service, under the camera's own names. claimed holds the bus name.
std::shared_ptr<cmio::DesktopCameraService> desktopService(
    dispatch::Dispatcher& dispatcher, std::unique_ptr<sdbus::IConnection> claimed,
    std::shared_ptr<std::shared_ptr<dispatch::Queue>> captureQueue, const Log& log) {
    cmio::DesktopCameraConfiguration configuration;
    configuration.modeProperty = propertyName(CameraProperty::mode);
    configuration.statusProperty = propertyName(CameraProperty::status);
    configuration.errorCases.emplace(
        std::string(cameraErrorDomain),
        std::vector<std::string>(cameraErrorCases.begin(), cameraErrorCases.end()));
    configuration.errorCases.emplace(cmio::frameworkError(cmio::FrameworkError::refused).domain,
                                     std::vector<std::string>(cmio::frameworkErrorCases.begin(),
                                                              cmio::frameworkErrorCases.end()));
    configuration.log = log;
    configuration.availableModes =
        [captureQueue](cmio::DesktopCameraConfiguration::ModesReply reply) {
            if (!camera || !*captureQueue) {
                return reply({});
            }
            (*captureQueue)->async([selected = camera->requested(), reply = std::move(reply)] {
                reply(availableModes(selected));
            });
        };
    // A mode the BRIO cannot do gives no client a frame, however long it waits.
    configuration.failsConsumers = [](const std::string& status) {
        const auto state = CameraStatus::stateFromRawValue(status.substr(0, status.find('|')));
        return state == CameraStatus::State::unsupported;
    };
    return cmio::DesktopCameraService::make(
        std::move(configuration), dispatcher.mainQueue(),
        [](cmio::NodePublisher::Events events) {
            // One node name for every generation, so target-object=holvane-camera finds it.
            return std::make_unique<cmio::PipeWireSession>("holvane-camera", std::move(events),
                                                           std::chrono::seconds(1));
        },
        dispatcher.makeQueue("local.holvane.camera.bus", dispatch::QualityOfService::defaultClass),
        std::move(claimed));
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
    CLI::App app{
        "Publishes the Holvane Camera virtual camera as a PipeWire node and on the "
        "session bus, and runs until SIGTERM or SIGINT.",
        programName};
    app.set_version_flag(
        "--version",
        std::string(programName) + " " + HOLVANE_VERSION + " (build " + HOLVANE_BUILD_VERSION + ")",
        "Print the version and exit");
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
    } catch (const CLI::CallForHelp& help) {
        status = app.exit(help);
        return std::nullopt;
    } catch (const CLI::CallForVersion& version) {
        status = app.exit(version);
        return std::nullopt;
    } catch (const CLI::ParseError& error) {
        std::fprintf(stderr, "%s: %s (see '%s --help')\n", programName, error.what(), programName);
        status = exitUsage;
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

    const auto writer = std::make_shared<foundation::LogWriter>(
        programName, foundation::LogWriter::stampFor(STDERR_FILENO), STDERR_FILENO);
    const Log log = [writer](const std::string& line) { writer->write(line); };

    const sigset_t signals = terminationSignals();
    // One camera at a time: a second process finds the bus name taken before it has published
    // anything, and leaves. Without a session bus the service keeps trying to reach one.
    std::unique_ptr<sdbus::IConnection> claimed;
    if (!arguments->demoSeconds) {
        auto claim = cmio::BusConnection::claim(std::string(cmio::bus::serviceName));
        if (claim.owner) {
            const std::string pid =
                *claim.owner > 0 ? " (pid " + std::to_string(*claim.owner) + ")" : "";
            std::fprintf(stderr, "%s: already running%s\n", programName, pid.c_str());
            finish(EXIT_FAILURE);
        }
        claimed = std::move(claim.connection);
    }
    // After the mask: the V4L2 system starts its hot-plug watcher thread at once.
    auto capture = captureSystem(arguments->simulate, log);
    auto dispatcher = std::make_shared<dispatch::ThreadDispatcher>(log);
    platform::Services services;
    services.dispatcher = dispatcher;
    services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
    services.standardDefaults = standardDefaults(log);
    services.captureSystem = capture;
    std::shared_ptr<cmio::SimulatedHost> cameraHost;
    std::shared_ptr<cmio::DesktopCameraService> session;
    // The capture feed's queue, once the feed is made; the mode catalogue is read there.
    auto captureQueue = std::make_shared<std::shared_ptr<dispatch::Queue>>();
    if (arguments->demoSeconds) {
        cameraHost = std::make_shared<cmio::SimulatedHost>();
        services.cameraService = cameraHost;
    } else {
        session = desktopService(*dispatcher, std::move(claimed), captureQueue, log);
        services.cameraService = session;
    }
    platform::Environment environment(std::move(services));
    if (!arguments->simulate) {
        // A missing BRIO is said at start too, before any client asks for it.
        capture->externalVideoDevices();
    }

    auto feed = std::make_shared<BRIOCapture>();
    *captureQueue = feed->queue();
    auto device = CameraDevice::make(feed, foundation::UserDefaults::standard());
    if (!device) {
        log("the camera device could not be built (" + device.error().domain + " " +
            std::to_string(device.error().code) + ")");
        finish(EXIT_FAILURE);
    }
    camera = *device;
    reportDefaults(*foundation::UserDefaults::standard(), *camera, log);
    auto provider = CameraProvider::make(camera);
    if (!provider) {
        log("the camera device could not be registered (" + provider.error().domain + " " +
            std::to_string(provider.error().code) + ")");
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
