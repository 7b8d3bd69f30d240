// A new mode written with holvane-camera-ctl, as the camera's users see it: a new node with the
// new format once no consumer is linked, the old output kept while one is.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/runtime/LiveCameraFixture.h"
#include "tests/runtime/support/FrameChecks.h"
#include "tests/runtime/support/FrameConsumer.h"

namespace {

// 60000 thousandths of a frame per second is the 60/1 of the format below. The two must be changed
// together.
const std::string hdMode = "1:0:1280:720:60000";
const PipeWireNode::Format hdFormat{"NV12", 1280, 720, 60, 1};

// True only for a single node with a single format, so a moment with no node, or with the old and
// new ones side by side, keeps a wait going. The size is tested first, so nodes[0] is not read
// from an empty list.
bool offersOnly(const std::vector<PipeWireNode>& nodes, const PipeWireNode::Format& format) {
    return nodes.size() == 1 && nodes[0].formats == std::vector<PipeWireNode::Format>{format};
}

TEST_F(LiveCamera, TheNodeCarriesTheCamerasPropertiesAndItsOneFormat) {
    const auto node = cameraNode();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->description, "Holvane Camera");
    EXPECT_EQ(node->mediaClass, "Video/Source");
    EXPECT_EQ(node->mediaRole, "Camera");
    EXPECT_EQ(node->mediaType, "Video");
    EXPECT_THAT(node->formats,
                testing::ElementsAre(PipeWireNode::Format{"NV12", 1920, 1080, 30, 1}));
}

TEST_F(LiveCamera, ANewModeWrittenWhileIdleReplacesTheNodeWithOneOfTheNewFormat) {
    // Kept for its serial, which tells the old node from its replacement.
    const auto before = cameraNode();
    ASSERT_TRUE(before);

    auto write = ctl({"set-mode", hdMode});
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->wait(10s), 0);
    const auto after = PipeWireNode::waitFor(
        "holvane-camera",
        [&](const auto& nodes) {
            // The format alone would also fit the old node with its format changed in place; the
            // different serial shows that it is another node.
            return offersOnly(nodes, hdFormat) && nodes[0].serial != before->serial;
        },
        10s);
    ASSERT_TRUE(after) << "no single new node offering 1280x720 at 60/1";
    ASSERT_TRUE(announcements->waitForStatus("idle|" + hdMode, 10s))
        << testing::PrintToString(announcements->statuses());
    EXPECT_EQ(bus->deviceProperty("Status"), "idle|" + hdMode);
    // The mode must reach the file as well as the bus, since a camera started again has only its
    // configuration folder to go by.
    EXPECT_THAT(fileText(camera->defaultsFile()), testing::HasSubstr(hdMode));

    auto consumer = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(consumer, nullptr);
    ASSERT_TRUE(consumer->waitForFrames(60, 20s)) << consumer->error();
    auto frames = consumer->frames();
    // The copy may hold more than the 60 frames waited for. The checks take the first 60, one
    // second's worth at this rate.
    frames.resize(60);
    EXPECT_TRUE(wholeNV12Frames(*consumer, frames, 1280, 720, 60, 1));
    EXPECT_TRUE(onExactGrid(frames, 60, 1));
}

TEST_F(LiveCamera, ANewModeWrittenWhileStreamingWaitsForTheLastConsumerToLeave) {
    const std::string standardOutput = "1:0:1920:1080:30000";
    auto consumer = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(consumer, nullptr);
    ASSERT_TRUE(consumer->waitForFrames(5, 20s)) << consumer->error();
    // The write below has to meet a running stream. If the camera were still idle, it would
    // replace the node at once and the test would show nothing about waiting.
    ASSERT_TRUE(announcements->waitForStatus("streaming|" + standardOutput, 10s));
    const auto before = cameraNode();
    ASSERT_TRUE(before);

    // Taken before the write, so that the search below passes over announcements that were already
    // there.
    const size_t beforeWrite = announcements->all().size();
    auto write = ctl({"set-mode", hdMode});
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->wait(10s), 0);
    // Any announcement since the write, not only the last: a loaded machine makes the running
    // capture announce statuses (repeating, streaming again) right after the Mode.
    ASSERT_TRUE(announcements->waitFor(
        [&](const auto& all) {
            return std::any_of(all.begin() + beforeWrite, all.end(), [&](const auto& announcement) {
                return announcement.kind == BusAnnouncements::Announcement::Kind::changed &&
                       announcement.property == "Mode" && announcement.value == hdMode;
            });
        },
        10s))
        << testing::PrintToString(announcements->modes()) << " "
        << testing::PrintToString(collapsed(announcements->statuses()));
    // While the consumer stays the two properties differ: Mode already names the new mode, Status
    // still ends with the output being sent.
    EXPECT_EQ(bus->deviceProperty("Mode"), hdMode);
    const auto status = bus->deviceProperty("Status");
    ASSERT_TRUE(status);
    EXPECT_THAT(*status, testing::EndsWith("|" + standardOutput));
    // Any state but idle will do, since a running feed may say repeating as well as streaming.
    EXPECT_THAT(*status, testing::Not(testing::StartsWith("idle|")));

    // The consumer keeps its frames and the node its format while it stays.
    const size_t received = consumer->frames().size();
    // Fifteen frames beyond those already received, half a second at 30 frames per second, so the
    // frame checked next arrived after the write.
    ASSERT_TRUE(consumer->waitForFrames(received + 15, 10s));
    // An NV12 frame takes width x height x 3/2 bytes: 3110400 at 1920x1080, against 1382400 at
    // 1280x720. The size therefore shows which output the frame came from.
    EXPECT_EQ(consumer->frames().back().bytes, nv12FrameBytes(1920, 1080));
    const auto during = PipeWireNode::named("holvane-camera");
    ASSERT_TRUE(during);
    ASSERT_EQ(during->size(), 1u);
    // The same serial means that the node was never replaced under the consumer.
    EXPECT_EQ(during->front().serial, before->serial);

    // The last consumer leaves here, which is what lets the pending mode take effect.
    consumer.reset();
    ASSERT_TRUE(announcements->waitForStatus("idle|" + hdMode, 10s));
    const auto statuses = announcements->statuses();
    const auto idleOld = std::find(statuses.begin(), statuses.end(), "idle|" + standardOutput);
    EXPECT_NE(std::find(idleOld, statuses.end(), "idle|" + hdMode), statuses.end())
        << "the old output's idle comes first, then the new device's";
    EXPECT_TRUE(PipeWireNode::waitFor(
        "holvane-camera", [&](const auto& nodes) { return offersOnly(nodes, hdFormat); }, 10s));
}

TEST_F(LiveCamera, KilledAndStartedAgainTheCameraComesBackWithTheStoredMode) {
    auto write = ctl({"set-mode", hdMode});
    ASSERT_NE(write, nullptr);
    EXPECT_EQ(write->wait(10s), 0);
    // The kill must come after the new mode is in use, or the test could end the camera halfway
    // through the change.
    ASSERT_TRUE(PipeWireNode::waitFor(
        "holvane-camera", [&](const auto& nodes) { return offersOnly(nodes, hdFormat); }, 10s));

    camera->kill();
    // The dead camera's node has to be gone first. It offers the same format, so the last wait of
    // this test could otherwise be met by the old node.
    ASSERT_TRUE(PipeWireNode::waitFor(
        "holvane-camera", [](const auto& nodes) { return nodes.empty(); }, 10s));
    restartCamera();
    // Read without waiting, because a successful restart returns only after the camera is
    // published.
    EXPECT_EQ(bus->deviceProperty("Status"), "idle|" + hdMode);
    EXPECT_TRUE(PipeWireNode::waitFor(
        "holvane-camera", [&](const auto& nodes) { return offersOnly(nodes, hdFormat); }, 10s));
}

TEST_F(LiveCamera, PipeWireRestartedUnderTheCameraFindsItsNodeBack) {
    const auto before = cameraNode();
    ASSERT_TRUE(before);
    ASSERT_TRUE(session->restartPipeWire());
    // Timed from the end of the restart, so that PipeWire's own time to restart does not count
    // against the camera.
    const auto returned = std::chrono::steady_clock::now();
    // How soon it comes back is runtime_bench's figure; here only a camera that stopped
    // retrying misses the bound.
    const auto back = PipeWireNode::waitFor(
        "holvane-camera", [](const auto& nodes) { return nodes.size() == 1; }, 60s);
    const auto took = std::chrono::steady_clock::now() - returned;
    ASSERT_TRUE(back) << "the node did not come back";
    // The wait above allows 60 s, longer than this bound even when doubled to 40 s. A slow return
    // thus fails here with its duration, and only a node that stays away fails as missing.
    EXPECT_LT(took, functionalBound(20s));

    // A listed node does not prove that the feed works again, so a new consumer must also receive
    // frames from it.
    auto consumer = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(consumer, nullptr);
    EXPECT_TRUE(consumer->waitForFrames(10, 20s)) << consumer->error();
}

}  // namespace
