/*
 * Builds the camera extension over simulated services and drives it as a streaming client. The
 * constructor installs the services, then makes the device, its provider and the host, and last
 * hooks two handlers that append statuses and samples to the fixture's vectors. start, stop and
 * setMode post a request and run the scheduler until idle to collect the reply, while requestStart
 * and requestStop leave the running to the test.
 */
#include "tests/extension/capture/CaptureFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include "extension/core/CameraProperty.h"
#include "extension/core/CameraStream.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Stream.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"

namespace holvane {

namespace {

std::shared_ptr<foundation::UserDefaults> storeFor(const CaptureFixture::Options& options) {
    auto store =
        options.defaults ? options.defaults : std::make_shared<foundation::MemoryUserDefaults>();
    // The constructor makes the device after this, so the selection is already in the store by
    // then. A store passed in by the test is written to as well.
    if (options.stored) {
        store->setObject(std::string(CameraDevice::storageKey), *options.stored);
    }
    return store;
}

std::shared_ptr<av::SimulatedCaptureSystem> captureSystemFor(
    const CaptureFixture::Options& options) {
    auto system = av::SimulatedCaptureSystem::make();
    system->setAuthorizationStatus(options.authorization);
    return system;
}

platform::Services servicesFor(std::shared_ptr<foundation::NotificationCenter> center,
                               std::shared_ptr<foundation::UserDefaults> defaults,
                               std::shared_ptr<av::CaptureSystem> capture) {
    platform::Services services;
    services.notificationCenter = std::move(center);
    services.standardDefaults = std::move(defaults);
    services.captureSystem = std::move(capture);
    return services;
}

}  // namespace

// Without a '|' find gives npos and substr returns the whole text, so a bare state name comes back
// unchanged.
std::string stateOf(const std::string& status) {
    return status.substr(0, status.find('|'));
}

int64_t count(const std::vector<std::string>& entries, const std::string& entry) {
    return std::count(entries.begin(), entries.end(), entry);
}

// Members are initialised in the order the class declares them, so capture, center and defaults
// must stay declared before env_, which is built from them.
CaptureFixture::CaptureFixture(Options options)
    : capture(captureSystemFor(options)),
      center(std::make_shared<foundation::NotificationCenter>()),
      defaults(storeFor(options)),
      env_(servicesFor(center, defaults,
                       options.captureSystem ? options.captureSystem
                                             : std::shared_ptr<av::CaptureSystem>(capture))),
      feed(std::make_shared<BRIOCapture>()) {
    auto made = CameraDevice::make(feed, foundation::UserDefaults::standard());
    EXPECT_TRUE(made.has_value()) << "the device could not be built";
    // A constructor cannot use gtest's ASSERT macros, so a failure is recorded by EXPECT and the
    // rest is left out: device, provider and host stay null and no handler is set.
    if (!made) {
        return;
    }
    device = *made;
    auto registered = CameraProvider::make(device);
    EXPECT_TRUE(registered.has_value()) << "the provider could not register the device";
    if (!registered) {
        return;
    }
    provider = *registered;
    cmio::Provider::startService(provider->provider());
    host = cmio::Host::make(provider->provider());

    const std::string status = propertyName(CameraProperty::status);
    env_.cameraHost()->setNoticeHandler(
        [this, status](const std::shared_ptr<cmio::Device>&,
                       const cmio::PropertiesDictionary& properties) {
            auto entry = properties.find(status);
            // Notices without a status value are passed over. The two vectors grow together, so
            // entry n of statusTimes_ belongs to entry n of statuses_.
            if (entry == properties.end() || !entry->second.value) {
                return;
            }
            if (const auto* text = std::get_if<std::string>(&*entry->second.value)) {
                statuses_.push_back(*text);
                statusTimes_.push_back(scheduler().now());
            }
        });
    env_.cameraHost()->setSampleHandler([this](const std::shared_ptr<cmio::Stream>&,
                                               const std::shared_ptr<cm::SampleBuffer>& buffer,
                                               uint32_t discontinuity, uint64_t hostTime) {
        Sample sample;
        sample.discontinuity = discontinuity;
        sample.hostTime = hostTime;
        sample.presentationTime = buffer->presentationTimeStamp();
        // A sample without an image is still recorded, with its size left at 0 and repeat false.
        if (const auto& image = buffer->imageBuffer()) {
            sample.width = static_cast<int64_t>(image->width());
            sample.height = static_cast<int64_t>(image->height());
            sample.pixelFormat = image->pixelFormatType();
            // The previous sample's buffer is still held, so the camera cannot have painted a
            // new frame into its image: the same image object means the same camera frame.
            sample.repeat = lastBuffer_ && lastBuffer_->imageBuffer() == image;
        }
        sample.received = scheduler().now();
        // Must follow the comparison above; set earlier, each sample with an image would be
        // compared with itself and count as a repeat.
        lastBuffer_ = buffer;
        samples_.push_back(sample);
    });
}

CaptureFixture::~CaptureFixture() {
    // A run left streaming keeps its timer armed; stopping it lets everything go before the
    // environment does.
    if (streaming_ && device) {
        (void)stop();
    }
    lastBuffer_.reset();
}

std::shared_ptr<av::SimulatedCaptureDevice> CaptureFixture::addBrio(uint32_t location) {
    return capture->addBrio(location);
}

// Runs the posted work, then reads the answer that the caller's callback wrote by reference into
// the caller's local variable. A missing reply becomes a test failure and an error, so the empty
// optional is not read.
template <class T>
std::expected<T, cmio::Error> CaptureFixture::settle(
    std::optional<std::expected<T, cmio::Error>>& answer) {
    runUntilIdle();
    if (!answer) {
        ADD_FAILURE() << "the host did not reply";
        return std::unexpected(cmio::Error{"no reply", -1});
    }
    return *answer;
}

// Connects on the first call and skips that step once it has succeeded. A failed connection is
// returned before the stream is asked for, and leaves connected_ false so that the next start
// tries again.
std::expected<void, cmio::Error> CaptureFixture::start() {
    if (!connected_) {
        std::optional<std::expected<void, cmio::Error>> answer;
        host->connect(client, [&](std::expected<void, cmio::Error> result) { answer = result; });
        if (auto connected = settle(answer); !connected) {
            return connected;
        }
        connected_ = true;
    }
    std::optional<std::expected<void, cmio::Error>> answer;
    host->startStream(client, device->source()->stream(),
                      [&](std::expected<void, cmio::Error> result) { answer = result; });
    auto started = settle(answer);
    if (started) {
        streaming_ = device->source()->stream();
    }
    return started;
}

std::expected<void, cmio::Error> CaptureFixture::stop() {
    std::optional<std::expected<void, cmio::Error>> answer;
    // The stream that was started is the one to stop, even if the device's source holds another by
    // now. With none started, the device's current stream is named, so a request still goes out.
    auto stream = streaming_ ? streaming_ : device->source()->stream();
    host->stopStream(client, stream,
                     [&](std::expected<void, cmio::Error> result) { answer = result; });
    auto stopped = settle(answer);
    if (stopped) {
        streaming_.reset();
    }
    return stopped;
}

// The flags are set before any reply, since nothing has run yet when this returns. A refusal shows
// up later, as a test failure from the callback while the scheduler runs.
void CaptureFixture::requestStart() {
    if (!connected_) {
        host->connect(client, [](std::expected<void, cmio::Error> result) {
            EXPECT_TRUE(result.has_value()) << "the client could not connect";
        });
        connected_ = true;
    }
    streaming_ = device->source()->stream();
    host->startStream(client, streaming_, [](std::expected<void, cmio::Error> result) {
        EXPECT_TRUE(result.has_value()) << "the stream did not start";
    });
}

// Needs a start before it, as streaming_ is passed without the fallback that stop has. Clearing it
// at once keeps the destructor from stopping the stream a second time.
void CaptureFixture::requestStop() {
    host->stopStream(client, streaming_, [](std::expected<void, cmio::Error>) {});
    streaming_.reset();
}

// Success means that the host accepted the write, not that the mode is in effect: during a stream
// the old size goes on until after the stop.
std::expected<void, cmio::Error> CaptureFixture::setMode(const std::string& text) {
    cmio::PropertiesDictionary properties;
    properties[propertyName(CameraProperty::mode)] = cmio::PropertyState{text, std::nullopt};
    std::optional<std::expected<void, cmio::Error>> answer;
    host->setDeviceProperties(device->device(), properties,
                              [&](std::expected<void, cmio::Error> result) { answer = result; });
    return settle(answer);
}

void CaptureFixture::advance(std::chrono::nanoseconds duration) {
    scheduler().advance(duration);
}

void CaptureFixture::runUntilIdle() {
    scheduler().runUntilIdle();
}

std::vector<std::string> CaptureFixture::states() const {
    std::vector<std::string> names;
    for (const auto& status : statuses_) {
        names.push_back(stateOf(status));
    }
    return names;
}

std::vector<std::string> CaptureFixture::takeStatuses() {
    // taken_ counts the entries already handed out, and statuses_ keeps them for states and
    // lastStatus. With 3 taken and 5 recorded, this returns entries 3 and 4 and moves taken_ to 5.
    std::vector<std::string> taken(statuses_.begin() + static_cast<std::ptrdiff_t>(taken_),
                                   statuses_.end());
    taken_ = statuses_.size();
    return taken;
}

std::optional<std::string> CaptureFixture::lastStatus() const {
    if (statuses_.empty()) {
        return std::nullopt;
    }
    return statuses_.back();
}

}  // namespace holvane
