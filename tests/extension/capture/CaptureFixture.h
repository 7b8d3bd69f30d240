#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraDevice.h"
#include "extension/core/CameraProvider.h"
#include "extension/core/CameraStatus.h"
#include "platform/av/AuthorizationStatus.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cm/FourCC.h"
#include "platform/cmio/Client.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/Host.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/UserDefaults.h"
#include "tests/support/SimulatedEnvironment.h"

namespace cm {
class SampleBuffer;
}
namespace cmio {
class Stream;
}

namespace holvane {

// The whole extension on virtual time: a simulated capture system (cameras added by the test), the
// capture feed, the device and its provider as the process entry builds them, and one client that
// streams through the camera service's host side. It records every announced status text and
// every sample the client receives.
class CaptureFixture {
  public:
    struct Options {
        // The standard defaults store; an empty in-memory one when null.
        std::shared_ptr<foundation::UserDefaults> defaults;
        // Stored under the selection key before the device reads it.
        std::optional<std::string> stored;
        av::AuthorizationStatus authorization = av::AuthorizationStatus::authorized;
        // Installed instead of the simulated capture system (`capture` is then left unused).
        std::shared_ptr<av::CaptureSystem> captureSystem;

        Options& withDefaults(std::shared_ptr<foundation::UserDefaults> store) {
            defaults = std::move(store);
            return *this;
        }
        Options& withStored(std::string text) {
            stored = std::move(text);
            return *this;
        }
        Options& withAuthorization(av::AuthorizationStatus status) {
            authorization = status;
            return *this;
        }
        Options& withCaptureSystem(std::shared_ptr<av::CaptureSystem> system) {
            captureSystem = std::move(system);
            return *this;
        }
    };

    // What the client saw of one sample.
    struct Sample {
        int64_t width = 0;
        int64_t height = 0;
        cm::FourCC pixelFormat = 0;
        uint32_t discontinuity = 0;
        uint64_t hostTime = 0;
        cm::Time presentationTime;
        // The same camera image as the sample before it.
        bool repeat = false;
        // When the client received it, on the virtual clock.
        dispatch::Time received{};
    };

    explicit CaptureFixture(Options options);
    CaptureFixture() : CaptureFixture(Options{}) {}
    ~CaptureFixture();
    CaptureFixture(const CaptureFixture&) = delete;
    CaptureFixture& operator=(const CaptureFixture&) = delete;

    // A BRIO at location, from discovery on.
    std::shared_ptr<av::SimulatedCaptureDevice> addBrio(uint32_t location = 0x14200000);

    // The client starts (connecting first) or stops the device's current stream; both run until
    // the main and capture queues are idle.
    std::expected<void, cmio::Error> start();
    std::expected<void, cmio::Error> stop();
    // The same requests, only posted: nothing runs until the test moves the scheduler.
    void requestStart();
    void requestStop();
    // Writes the mode property through the host.
    std::expected<void, cmio::Error> setMode(const std::string& text);

    void advance(std::chrono::nanoseconds duration);
    void runUntilIdle();

    // The state names of the announced statuses, in order.
    std::vector<std::string> states() const;
    // The announced status texts since the last call of this.
    std::vector<std::string> takeStatuses();
    std::optional<std::string> lastStatus() const;
    // When each announced status reached the client, on the virtual clock.
    const std::vector<dispatch::Time>& statusTimes() const { return statusTimes_; }
    // Samples received; the camera image of the last one is kept so that a repeat can be told.
    const std::vector<Sample>& samples() const { return samples_; }
    void clearSamples() { samples_.clear(); }

    const std::shared_ptr<av::SimulatedCaptureSystem> capture;
    const std::shared_ptr<foundation::NotificationCenter> center;
    const std::shared_ptr<foundation::UserDefaults> defaults;

  private:
    SimulatedEnvironment env_;

  public:
    const std::shared_ptr<BRIOCapture> feed;
    std::shared_ptr<CameraDevice> device;
    std::shared_ptr<CameraProvider> provider;
    std::shared_ptr<cmio::Host> host;
    const cmio::Client client{"local.client", 4242, "local.client"};

    dispatch::VirtualScheduler& scheduler() const { return env_.scheduler(); }
    const std::shared_ptr<cmio::SimulatedHost>& cameraHost() const { return env_.cameraHost(); }

  private:
    template <class T>
    std::expected<T, cmio::Error> settle(std::optional<std::expected<T, cmio::Error>>& answer);

    bool connected_ = false;
    std::shared_ptr<cmio::Stream> streaming_;
    std::vector<std::string> statuses_;
    std::vector<dispatch::Time> statusTimes_;
    std::size_t taken_ = 0;
    std::vector<Sample> samples_;
    std::shared_ptr<cm::SampleBuffer> lastBuffer_;
};

// "streaming" of "streaming|1:0:1920:1080:30000".
std::string stateOf(const std::string& status);

// How often entry appears among entries (the simulated camera's log, say).
int64_t count(const std::vector<std::string>& entries, const std::string& entry);

}  // namespace holvane
