#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "extension/core/CameraDevice.h"
#include "extension/core/CameraFeed.h"
#include "extension/core/CameraOutput.h"
#include "extension/core/CameraProvider.h"
#include "extension/core/CameraStatus.h"
#include "extension/core/CameraStream.h"
#include "platform/cmio/Client.h"
#include "platform/cmio/Error.h"
#include "platform/cmio/Host.h"
#include "platform/foundation/sim/MemoryUserDefaults.h"
#include "tests/support/SimulatedEnvironment.h"

namespace holvane {

// A feed that runs nothing: it writes down every start and stop, and lets a test report states
// through the update callback of any run it was given, as a capture queue would.
class RecordingFeed final : public CameraFeed {
  public:
    struct Start {
        CameraOutput output;
        std::shared_ptr<CameraFrames> frames;
        std::function<void(CameraStatus::State)> update;
    };

    void start(CameraOutput output, std::shared_ptr<CameraFrames> frames,
               std::function<void(CameraStatus::State)> update) override {
        starts.push_back({output, std::move(frames), std::move(update)});
    }
    void stop() override { ++stops; }

    // Reports state from the run started by the given start (0 for the first).
    void report(std::size_t run, CameraStatus::State state) { starts.at(run).update(state); }

    std::vector<Start> starts;
    int stops = 0;
};

// One property-change notice as a client received it.
struct Notice {
    std::shared_ptr<cmio::Device> device;
    cmio::PropertiesDictionary properties;
};

// The whole virtual camera on virtual time: device, provider and the host that clients talk
// through, with a recording feed and an in-memory defaults store.
class CameraFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    // Builds the camera with a stored selection, or with nothing stored.
    void build(std::optional<foundation::DefaultsValue> stored);

    void run();
    void advance(std::chrono::nanoseconds duration);
    dispatch::Time now() const;

    std::expected<void, cmio::Error> connect(const cmio::Client& client);
    std::expected<void, cmio::Error> start(const cmio::Client& client);
    std::expected<void, cmio::Error> stop(const cmio::Client& client);
    std::expected<void, cmio::Error> writeDevice(cmio::PropertiesDictionary properties);
    std::expected<void, cmio::Error> writeMode(std::string text);
    std::expected<cmio::PropertiesDictionary, cmio::Error> readDevice(cmio::PropertySet names);
    std::expected<void, cmio::Error> writeStream(cmio::PropertiesDictionary properties);
    std::expected<cmio::PropertiesDictionary, cmio::Error> readStream(cmio::PropertySet names);
    std::expected<void, cmio::Error> writeProvider(cmio::PropertiesDictionary properties);
    std::expected<cmio::PropertiesDictionary, cmio::Error> readProvider(cmio::PropertySet names);

    // The texts of the status and mode notices received so far, in order.
    std::vector<std::string> statusNotices() const;
    std::vector<std::string> modeNotices() const;
    // The times of the host's add attempts and whether each was accepted.
    std::vector<std::pair<dispatch::Time, bool>> addAttempts() const;
    std::size_t removeAttempts() const;

    std::shared_ptr<cmio::Stream> frameworkStream() const;

    SimulatedEnvironment env;
    std::shared_ptr<RecordingFeed> feed = std::make_shared<RecordingFeed>();
    std::shared_ptr<foundation::MemoryUserDefaults> defaults;
    std::shared_ptr<CameraDevice> camera;
    std::shared_ptr<CameraProvider> provider;
    std::shared_ptr<cmio::Host> host;
    std::vector<Notice> notices;
    cmio::Client alice{"alice", 201, "local.alice"};
    cmio::Client bob{"bob", 202, "local.bob"};
};

std::string textOf(const cmio::PropertyState& state);
CameraOutput outputOf(uint32_t location, int32_t width, int32_t height, int64_t milliFPS);

}  // namespace holvane
