#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "tests/runtime/support/BusAnnouncements.h"
#include "tests/runtime/support/CameraBusClient.h"
#include "tests/runtime/support/ChildProcess.h"
#include "tests/runtime/support/ExtensionProcess.h"
#include "tests/runtime/support/MonotonicClock.h"
#include "tests/runtime/support/PipeWireNode.h"
#include "tests/runtime/support/PrivateSession.h"
#include "tests/support/TemporaryFolder.h"

using namespace std::chrono_literals;

// The real extension on the simulated BRIO in CTest's private session, published and idle, with
// its own configuration folder and every bus announcement recorded from before it started.
class LiveCamera : public testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts the extension again on the same configuration folder, after the last one ended.
    void restartCamera();
    // The one node named holvane-camera, waiting for it (up to 10 s) if there is none yet.
    std::optional<PipeWireNode> cameraNode();
    // A consumer process that a test can kill: GStreamer's pipewiresrc into a sink.
    std::unique_ptr<ChildProcess> startGStreamerConsumer();
    // The holvane-camera-ctl program with these arguments, its output kept.
    std::unique_ptr<ChildProcess> ctl(const std::vector<std::string>& arguments);

    std::optional<PrivateSession> session;
    TemporaryFolder folder{"holvane-live"};
    std::unique_ptr<BusAnnouncements> announcements;
    std::unique_ptr<CameraBusClient> bus;
    std::unique_ptr<ExtensionProcess> camera;

  private:
    // Starts the extension and waits until it is published and its device's addition recorded.
    void startAndWaitForTheDevice();
};

// A bound the behaviour promises, on CLOCK_MONOTONIC, doubled for the sanitizer builds, which
// run everything several times slower.
std::chrono::milliseconds functionalBound(std::chrono::milliseconds bound);

inline constexpr const char* standardStatus = "idle|1:0:1920:1080:30000";
