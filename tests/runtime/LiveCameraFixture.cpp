/*
 * Brings up the camera extension in a private session for each test, and takes it down again.
 * SetUp joins the session, starts recording bus announcements, then launches the extension and
 * waits for its device. The recorder has to exist before the launch, because the wait looks for
 * the device's addition among the recorded announcements. A restart goes through the same launch
 * and wait, on the same folder and recorder. The remaining helpers look up the node or start
 * outside programs whose error output lands in that folder.
 */
#include "tests/runtime/LiveCameraFixture.h"

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int sanitizerSlowdown = 2;
#else
constexpr int sanitizerSlowdown = 1;
#endif

// A 20 s bound stays 20 s in a plain build and becomes 40 s when the factor is 2.
std::chrono::milliseconds functionalBound(std::chrono::milliseconds bound) {
    return bound * sanitizerSlowdown;
}

void LiveCamera::SetUp() {
    session = PrivateSession::adopt();
    if (!session) {
        GTEST_SKIP() << "HOLVANE_SESSION_DIR names no private session; run this through ctest";
    }
    announcements = std::make_unique<BusAnnouncements>();
    bus = std::make_unique<CameraBusClient>();
    startAndWaitForTheDevice();
}

void LiveCamera::startAndWaitForTheDevice() {
    // Counted before the launch, so that after a restart the addition recorded for the previous
    // run is not taken for the new one.
    const size_t before = announcements->all().size();
    // The new process starts before the assignment drops the old process object, so the old
    // extension must have ended by then.
    camera = ExtensionProcess::start(folder.path());
    ASSERT_NE(camera, nullptr);
    ASSERT_TRUE(camera->waitUntilPublished(10s)) << camera->log();
    // The recorder's connection may get the device's addition after the camera is published; a
    // test that counts announcements from here on must not count that one.
    ASSERT_TRUE(announcements->waitFor(
        [before](const auto& all) {
            return std::any_of(all.begin() + static_cast<std::ptrdiff_t>(before), all.end(),
                               [](const auto& announcement) {
                                   return announcement.kind ==
                                          BusAnnouncements::Announcement::Kind::added;
                               });
        },
        10s))
        << "the device's addition was not announced";
}

void LiveCamera::TearDown() {
    if (camera && HasFailure()) {
        std::cerr << "the extension's log:\n" << camera->log();
    }
    // There is no process if SetUp stopped early, and a test may have killed it. Only one still
    // running is asked to stop, and its exit code then counts towards the test.
    if (camera && camera->running()) {
        EXPECT_EQ(camera->stop(), 0) << "the extension did not end cleanly on SIGTERM";
    }
}

void LiveCamera::restartCamera() {
    startAndWaitForTheDevice();
}

std::optional<PipeWireNode> LiveCamera::cameraNode() {
    auto nodes = PipeWireNode::waitFor(
        "holvane-camera", [](const auto& found) { return found.size() == 1; }, 10s);
    if (!nodes) {
        return std::nullopt;
    }
    // The wait succeeds only with exactly one node, so front() has an element.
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
