// holvane-camera-extension: publishes the one virtual camera and runs until the process ends.
//
//     holvane-camera-extension --simulate [--demo SECONDS]
//
// --simulate captures from a simulated BRIO instead of a real one. --demo adds a client inside
// the process that streams for SECONDS of real time, prints every status the camera announces
// and a summary of what it received, and then ends the process.

#include <CLI/CLI.hpp>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraDevice.h"
#include "extension/core/CameraProperty.h"
#include "extension/core/CameraProvider.h"
#include "extension/core/CameraStream.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cm/linux/MonotonicHostClock.h"
#include "platform/cmio/DiscontinuityFlags.h"
#include "platform/cmio/Host.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Stream.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/linux/FileUserDefaults.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"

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

std::shared_ptr<av::CaptureSystem> captureSystem(bool simulate) {
    if (!simulate) {
        return nullptr;
    }
    auto system = av::SimulatedCaptureSystem::make();
    system->addBrio(av::SimulatedBrio::defaultLocation);
    return system;
}

// A client inside the process that streams for a while through the camera service's host side,
// as a video application would, and reports what it saw.
class DemoClient : public std::enable_shared_from_this<DemoClient> {
  public:
    DemoClient(std::shared_ptr<dispatch::ThreadDispatcher> dispatcher,
               std::shared_ptr<BRIOCapture> feed, std::chrono::nanoseconds duration)
        : dispatcher_(std::move(dispatcher)), feed_(std::move(feed)), duration_(duration) {}

    // Called on the main queue once the service has started.
    void begin() {
        host_ = cmio::Host::attach(cameraProvider->provider());
        host_->setNoticeHandler(
            [](const std::shared_ptr<cmio::Device>&, const cmio::PropertiesDictionary& properties) {
                auto entry = properties.find(propertyName(CameraProperty::status));
                if (entry == properties.end() || !entry->second.value) {
                    return;
                }
                if (const auto* text = std::get_if<std::string>(&*entry->second.value)) {
                    std::printf("%s\n", text->c_str());
                    std::fflush(stdout);
                }
            });
        std::weak_ptr<DemoClient> weak = weak_from_this();
        host_->setSampleHandler([weak](const std::shared_ptr<cmio::Stream>&,
                                       const std::shared_ptr<cm::SampleBuffer>& buffer,
                                       uint32_t discontinuity, uint64_t hostTime) {
            if (auto self = weak.lock()) {
                self->received(buffer, discontinuity, hostTime);
            }
        });
        stream_ = camera->source()->stream();
        auto self = shared_from_this();
        host_->connect(client_, [self](std::expected<void, cmio::Error> connected) {
            if (!connected) {
                return self->fail("connect", connected.error());
            }
            self->host_->startStream(
                self->client_, self->stream_, [self](std::expected<void, cmio::Error> started) {
                    if (!started) {
                        return self->fail("start", started.error());
                    }
                    dispatch::Queue::main()->asyncAfter(dispatch::after(self->duration_),
                                                        [self] { self->end(); });
                });
        });
    }

    int exitStatus() const { return exitStatus_; }

  private:
    // On the capture queue, where the stream sends its samples.
    void received(const std::shared_ptr<cm::SampleBuffer>& buffer, uint32_t discontinuity,
                  uint64_t hostTime) {
        if (frames_ == 0) {
            firstHostTime_ = hostTime;
        }
        ++frames_;
        lastHostTime_ = hostTime;
        if (last_ && last_->imageBuffer() == buffer->imageBuffer()) {
            ++repeats_;
        }
        if ((discontinuity & cmio::DiscontinuityFlags::sampleDropped) != 0) {
            ++discontinuities_;
        }
        last_ = buffer;
    }

    void end() {
        auto self = shared_from_this();
        host_->stopStream(client_, stream_, [self](std::expected<void, cmio::Error>) {
            // The run tears down on the capture queue before this item runs there, so every
            // sample has been counted.
            self->feed_->queue()->async([self] {
                self->last_.reset();
                dispatch::Queue::main()->async([self] { self->summarize(); });
            });
        });
    }

    void summarize() {
        const double span = static_cast<double>(lastHostTime_ - firstHostTime_) / 1e9;
        const double rate = frames_ > 1 && span > 0 ? static_cast<double>(frames_ - 1) / span : 0;
        std::printf("summary: frames delivered %" PRIu64 ", repeats %" PRIu64
                    ", discontinuities %" PRIu64 ", output rate %.2f fps\n",
                    frames_, repeats_, discontinuities_, rate);
        std::fflush(stdout);
        exitStatus_ = frames_ > 0 ? EXIT_SUCCESS : EXIT_FAILURE;
        dispatcher_->stopMain();
    }

    void fail(const char* step, const cmio::Error& error) {
        std::fprintf(stderr, "%s: the demo client could not %s the stream (%s %" PRId64 ")\n",
                     programName, step, error.domain.c_str(), error.code);
        exitStatus_ = EXIT_FAILURE;
        dispatcher_->stopMain();
    }

    const std::shared_ptr<dispatch::ThreadDispatcher> dispatcher_;              // main
    const std::shared_ptr<BRIOCapture> feed_;                                   // main
    const std::chrono::nanoseconds duration_;                                   // main
    const cmio::Client client_{"local.holvane.demo", 0, "local.holvane.demo"};  // main
    std::shared_ptr<cmio::Host> host_;                                          // main
    std::shared_ptr<cmio::Stream> stream_;                                      // main
    int exitStatus_ = EXIT_SUCCESS;                                             // main
    uint64_t frames_ = 0;                                                       // capture
    uint64_t repeats_ = 0;                                                      // capture
    uint64_t discontinuities_ = 0;                                              // capture
    uint64_t firstHostTime_ = 0;                                                // capture
    uint64_t lastHostTime_ = 0;                                                 // capture
    std::shared_ptr<cm::SampleBuffer> last_;                                    // capture
};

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

}  // namespace

int main(int argc, char** argv) {
    int status = EXIT_SUCCESS;
    auto arguments = parse(argc, argv, status);
    if (!arguments) {
        return status;
    }

    auto capture = captureSystem(arguments->simulate);
    if (!capture) {
        std::fprintf(stderr,
                     "%s: this build has no capture layer for a real BRIO yet; run it with "
                     "--simulate to capture from the simulated BRIO\n",
                     programName);
        return 2;
    }

    auto dispatcher = std::make_shared<dispatch::ThreadDispatcher>();
    platform::Services services;
    services.dispatcher = dispatcher;
    services.hostClock = std::make_shared<cm::MonotonicHostClock>();
    services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
    services.standardDefaults = standardDefaults();
    services.captureSystem = capture;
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
        demo = std::make_shared<DemoClient>(dispatcher, feed, duration);
        dispatch::Queue::main()->async([demo] { demo->begin(); });
    }

    dispatcher->runMain();
    finish(demo ? demo->exitStatus() : EXIT_SUCCESS);
}
