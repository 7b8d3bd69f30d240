// A mode the BRIO cannot do gives no client a frame, however long it waits: its clients are told
// so, with the camera's status, instead of hanging.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>

#include "tests/runtime/LiveCameraFixture.h"
#include "tests/runtime/support/FrameConsumer.h"

namespace {

// The simulated BRIO, like the real one, has no 29.97 fps format.
constexpr const char* unsupportedMode = "1:0:1920:1080:29970";
const std::string failedStatus = std::string("unsupported|") + unsupportedMode;

// gst-launch 1.22 loses an error that comes while its pipeline is still pausing: a client told at
// its link's first moment, as one is on a busy machine, must be told again to end at all.
TEST_F(LiveCamera, ClientsOfAModeTheCameraCannotDoFailWithTheStatusInsteadOfWaiting) {
    // Waits for the status to be announced after the announcement numbered from.
    const auto statusAfter = [&](size_t from, const std::string& status) {
        return announcements->waitFor(
            [&](const auto& all) {
                return std::any_of(
                    all.begin() + static_cast<std::ptrdiff_t>(from), all.end(),
                    [&](const auto& a) { return a.property == "Status" && a.value == status; });
            },
            10s);
    };
    // GStreamer's source: gst-launch ends with an error naming the status.
    const auto gstreamerFails = [&](const std::string& name) {
        SCOPED_TRACE(name);
        ChildProcess::Options options;
        options.captureOutput = true;
        options.errorFile = folder.path() / (name + ".log");
        auto client =
            ChildProcess::start({"gst-launch-1.0", "pipewiresrc", "target-object=holvane-camera",
                                 "!", "video/x-raw", "!", "fakesink"},
                                options);
        ASSERT_NE(client, nullptr);
        // It ends within 0.25 s on two busy cores. The bound stays below pipewiresrc's own 30 s
        // wait for its stream to start, which would end a client that was never told as well.
        const auto status = client->wait(functionalBound(5s));
        ASSERT_TRUE(status) << "gst-launch still waits";
        EXPECT_NE(*status, 0);
        const auto output = client->readAll(1s) + fileText(folder.path() / (name + ".log"));
        EXPECT_THAT(output, testing::HasSubstr("stream error: " + failedStatus)) << output;
    };
    size_t from = announcements->all().size();
    ASSERT_TRUE(bus->writeMode(sdbus::Variant(std::string(unsupportedMode))));
    ASSERT_TRUE(statusAfter(from, std::string("idle|") + unsupportedMode));
    ASSERT_TRUE(cameraNode());

    for (int attempt = 0; attempt < 2; ++attempt) {
        from = announcements->all().size();
        ASSERT_NO_FATAL_FAILURE(gstreamerFails("gstreamer-" + std::to_string(attempt + 1)));
        // Back to idle before the next one, so it finds the same node and the same failure.
        ASSERT_TRUE(statusAfter(from, std::string("idle|") + unsupportedMode));
    }

    // A plain PipeWire consumer: its stream goes to its error state with the status.
    auto consumer = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(consumer, nullptr);
    const auto deadline = std::chrono::steady_clock::now() + functionalBound(5s);
    while (consumer->error().empty() && std::chrono::steady_clock::now() < deadline) {
        consumer->waitForState(PW_STREAM_STATE_ERROR, 50ms);
    }
    EXPECT_EQ(consumer->error(), failedStatus);
    EXPECT_TRUE(consumer->frames().empty());

    // It stays linked, so the status stays as it is: a client that links now hears of no new
    // status, and is told all the same.
    ASSERT_NO_FATAL_FAILURE(gstreamerFails("gstreamer-while-failed"));

    // A mode it can do streams again on the same camera.
    consumer.reset();
    from = announcements->all().size();
    ASSERT_TRUE(bus->writeMode(sdbus::Variant(std::string("1:0:1920:1080:30000"))));
    ASSERT_TRUE(statusAfter(from, standardStatus));
    ASSERT_TRUE(cameraNode());
    auto good = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(good, nullptr);
    EXPECT_TRUE(good->waitForFrames(10, functionalBound(10s))) << good->error();
}

}  // namespace
