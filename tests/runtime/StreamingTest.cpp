// A consumer's view of the live camera: what frames it receives, and what the status says as
// consumers come and go.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <regex>

#include "tests/runtime/LiveCameraFixture.h"
#include "tests/runtime/support/FrameChecks.h"
#include "tests/runtime/support/FrameConsumer.h"

namespace {

using testing::ElementsAre;

TEST_F(LiveCamera, AConsumerReceivesWholeNV12FramesOnTheExactGrid) {
    auto consumer = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(consumer, nullptr);
    ASSERT_TRUE(consumer->waitForFrames(90, 20s)) << consumer->error();

    auto frames = consumer->frames();
    frames.resize(90);
    EXPECT_TRUE(wholeNV12Frames(*consumer, frames, 1920, 1080, 30, 1));
    EXPECT_TRUE(onExactGrid(frames, 30, 1));
    RecordProperty("missing_slots", std::to_string(missingSlots(frames, 30, 1)));
}

TEST_F(LiveCamera, GStreamersPipeWireSourceReceivesFramesOfTheCamerasSize) {
    ChildProcess::Options options;
    options.captureOutput = true;
    auto gstreamer = ChildProcess::start(
        {"gst-launch-1.0", "-v", "pipewiresrc", "target-object=holvane-camera", "num-buffers=10",
         "!", "video/x-raw", "!", "identity", "silent=false", "!", "fakesink"},
        options);
    ASSERT_NE(gstreamer, nullptr);
    const auto output = gstreamer->readAll(30s);
    EXPECT_EQ(gstreamer->wait(10s), 0) << output;

    EXPECT_THAT(output, testing::HasSubstr("format=(string)NV12, width=(int)1920, "
                                           "height=(int)1080, framerate=(fraction)30/1"));
    const std::regex buffer(R"(chain +\*+ \(identity0:sink\) \((\d+) bytes)");
    std::vector<std::string> sizes;
    for (auto it = std::sregex_iterator(output.begin(), output.end(), buffer);
         it != std::sregex_iterator(); ++it) {
        sizes.push_back((*it)[1]);
    }
    EXPECT_THAT(sizes, ElementsAre("3110400", "3110400", "3110400", "3110400", "3110400", "3110400",
                                   "3110400", "3110400", "3110400", "3110400"))
        << output;
}

TEST_F(LiveCamera, TheStatusGoesIdleStartingStreamingIdleAsAConsumerComesAndGoes) {
    auto watch = ctl({"watch"});
    ASSERT_NE(watch, nullptr);
    ASSERT_EQ(watch->readLine(10s), standardStatus);
    EXPECT_EQ(bus->deviceProperty("Status"), standardStatus);

    auto consumer = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(consumer, nullptr);
    ASSERT_TRUE(consumer->waitForFrames(10, 20s)) << consumer->error();
    ASSERT_TRUE(announcements->waitForStatus("streaming|1:0:1920:1080:30000", 10s));
    consumer.reset();
    ASSERT_TRUE(announcements->waitFor(
        [](const auto& all) { return !all.empty() && all.back().value == standardStatus; }, 10s));

    // The feed runs in both streaming and repeating (a loaded machine makes the simulated BRIO
    // late now and then): they count as one here.
    const auto folded = [](std::vector<std::string> values) {
        for (auto& value : values) {
            if (value.starts_with("repeating|")) {
                value.replace(0, std::string_view("repeating").size(), "streaming");
            }
        }
        return collapsed(values);
    };
    const std::vector<std::string> expected{standardStatus, "starting|1:0:1920:1080:30000",
                                            "streaming|1:0:1920:1080:30000", standardStatus};
    EXPECT_EQ(folded(announcements->statuses()), expected);
    std::vector<std::string> watched{standardStatus};
    while (folded(watched).size() < expected.size()) {
        auto line = watch->readLine(10s);
        if (!line) {
            break;
        }
        watched.push_back(*line);
    }
    EXPECT_EQ(folded(watched), expected);
    EXPECT_EQ(bus->deviceProperty("Status"), standardStatus);
}

TEST_F(LiveCamera, TwoConsumersShareOneStartAndOneKilledLeavesTheOtherEveryFrame) {
    const std::string streaming = "streaming|1:0:1920:1080:30000";
    // The feed runs in both: a loaded machine makes the simulated BRIO late now and then, and
    // the camera then shows its last frame again and says repeating.
    const auto feedRuns = testing::AnyOf(streaming, "repeating|1:0:1920:1080:30000");
    const auto linked = [](size_t count) {
        return PipeWireNode::waitFor(
                   "holvane-camera",
                   [count](const auto& nodes) {
                       return nodes.size() == 1 && nodes[0].links == count;
                   },
                   10s)
            .has_value();
    };
    auto survivor = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(survivor, nullptr);
    ASSERT_TRUE(survivor->waitForFrames(5, 20s)) << survivor->error();
    ASSERT_TRUE(announcements->waitForStatus(streaming, 10s));

    auto victim = startGStreamerConsumer();
    ASSERT_NE(victim, nullptr);
    ASSERT_TRUE(linked(2));
    ASSERT_TRUE(survivor->waitForFrames(survivor->frames().size() + 10, 10s));
    // Nothing lists the session while the frames across the kill arrive: pw-dump's visits make
    // the camera's loop late.
    const size_t beforeKill = survivor->frames().size();
    victim->signal(SIGKILL);
    ASSERT_TRUE(victim->wait(10s));
    ASSERT_TRUE(survivor->waitForFrames(beforeKill + 30, 10s));
    ASSERT_TRUE(linked(1));

    const auto frames = survivor->frames();
    EXPECT_TRUE(onExactGrid(frames, 30, 1));
    RecordProperty("missing_slots", std::to_string(missingSlots(frames, 30, 1)));
    const auto started = collapsed(announcements->statuses());
    EXPECT_EQ(std::count(started.begin(), started.end(), "starting|1:0:1920:1080:30000"), 1);
    EXPECT_THAT(started.back(), feedRuns);

    // The last consumer is killed too: the camera goes idle.
    auto last = startGStreamerConsumer();
    ASSERT_NE(last, nullptr);
    ASSERT_TRUE(linked(2));
    survivor.reset();
    ASSERT_TRUE(linked(1));
    EXPECT_THAT(collapsed(announcements->statuses()).back(), feedRuns);
    // How soon it goes idle is runtime_bench's figure; here only a camera that never noticed
    // the consumer's death misses the bound.
    const int64_t killedNs = monotonicNs();
    last->signal(SIGKILL);
    ASSERT_TRUE(announcements->waitFor(
        [](const auto& all) { return !all.empty() && all.back().value == standardStatus; }, 30s));
    const auto idleAfterNs = announcements->all().back().arrivalNs - killedNs;
    EXPECT_LT(std::chrono::nanoseconds(idleAfterNs), functionalBound(10s));
}

}  // namespace
