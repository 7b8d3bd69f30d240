#include "tests/runtime/LiveCameraFixture.h"

#include <time.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int sanitizerSlowdown = 2;
#else
constexpr int sanitizerSlowdown = 1;
#endif

std::chrono::milliseconds functionalBound(std::chrono::milliseconds bound) {
    return bound * sanitizerSlowdown;
}

int64_t monotonicNowNs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

void LiveCamera::SetUp() {
    session = PrivateSession::adopt();
    if (!session) {
        GTEST_SKIP() << "HOLVANE_SESSION_DIR names no private session; run this through ctest";
    }
    announcements = std::make_unique<BusAnnouncements>();
    bus = std::make_unique<CameraBusClient>();
    camera = ExtensionProcess::start(folder.path());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->waitUntilPublished(10s)) << camera->log();
}

void LiveCamera::TearDown() {
    if (camera && HasFailure()) {
        std::cerr << "the extension's log:\n" << camera->log();
    }
    if (camera && camera->running()) {
        EXPECT_EQ(camera->stop(), 0) << "the extension did not end cleanly on SIGTERM";
    }
}

void LiveCamera::restartCamera() {
    camera = ExtensionProcess::start(folder.path());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->waitUntilPublished(10s)) << camera->log();
}

std::optional<PipeWireNode> LiveCamera::cameraNode() {
    auto nodes = PipeWireNode::waitFor(
        "holvane-camera", [](const auto& found) { return found.size() == 1; }, 10s);
    if (!nodes) {
        return std::nullopt;
    }
    return nodes->front();
}

std::unique_ptr<ChildProcess> LiveCamera::startGStreamerConsumer() {
    ChildProcess::Options options;
    options.errorFile = folder.path() / "gstreamer.log";
    return ChildProcess::start(
        {"gst-launch-1.0", "-q", "pipewiresrc", "target-object=holvane-camera", "!", "video/x-raw",
         "!", "fakesink"},
        options);
}

std::unique_ptr<ChildProcess> LiveCamera::ctl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{HOLVANE_CTL_PROGRAM};
    command.insert(command.end(), arguments.begin(), arguments.end());
    ChildProcess::Options options;
    options.captureOutput = true;
    options.errorFile = folder.path() / "ctl.log";
    return ChildProcess::start(command, options);
}
