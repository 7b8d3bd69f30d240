// A fractional mode as consumers see it: the node offers its exact rate and the whole number
// below it (which Chromium asks for); whichever a consumer takes, the frames keep the exact grid.
// The BRIO's one fractional rate is 7.5 frames per second (it has no 29.97).

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/runtime/LiveCameraFixture.h"
#include "tests/runtime/support/FrameChecks.h"
#include "tests/runtime/support/FrameConsumer.h"

namespace {

// The last field counts thousandths of a frame per second, so 7500 is 7.5 frames per second, the
// 15/2 that the tests below compare with.
constexpr const char* fractionalMode = "1:0:1920:1080:7500";

class FractionalRate : public LiveCamera {
  protected:
    void SetUp() override {
        LiveCamera::SetUp();
        // A failed assertion in the base SetUp returns only from that call, so it is checked here
        // before anything uses the camera.
        if (HasFatalFailure()) {
            return;
        }
        auto setMode = ctl({"set-mode", fractionalMode});
        ASSERT_NE(setMode, nullptr);
        ASSERT_EQ(setMode->wait(10s), 0);
        // The program's exit shows only that the write is done. The tests start once the camera
        // itself reports idle in the new mode.
        ASSERT_TRUE(announcements->waitForStatus(std::string("idle|") + fractionalMode, 10s));
    }
};

struct Asked {
    const char* name;
    std::optional<spa_fraction> rate;
    // The rate the consumer's format must state. It can differ from the spacing of the frames,
    // which is 15/2 in every case.
    spa_fraction negotiated;
};

TEST_F(FractionalRate, EveryRateOnOfferGetsFramesOnTheExactGrid) {
    for (const auto& [name, rate, negotiated] : {
             Asked{"no rate", std::nullopt, {15, 2}},
             Asked{"the exact rate", spa_fraction{15, 2}, {15, 2}},
             Asked{"the whole number below it", spa_fraction{7, 1}, {7, 1}},
         }) {
        SCOPED_TRACE(name);
        VideoParams wanted;
        wanted.rate = rate;
        auto consumer = FrameConsumer::connect("holvane-camera", wanted);
        ASSERT_NE(consumer, nullptr);
        ASSERT_TRUE(consumer->waitForFrames(15, 20s)) << consumer->error();
        const auto format = consumer->format();
        ASSERT_TRUE(format);
        EXPECT_EQ(format->rate.num, negotiated.num);
        EXPECT_EQ(format->rate.denom, negotiated.denom);
        auto frames = consumer->frames();
        // Frames keep arriving after the wait, so the copy may hold more than 15. Cutting it down
        // is sound only because the wait has succeeded: on a shorter list resize would add empty
        // frames.
        frames.resize(15);
        // The grid stays 15/2 even for the consumer that negotiated 7/1: frames lie 2/15 s (about
        // 133.3 ms) apart, not 1/7 s (about 142.9 ms).
        EXPECT_TRUE(onExactGrid(frames, 15, 2));
        // Destroyed here rather than at the end of the round, so that the wait for idle comes
        // after the consumer has left.
        consumer.reset();
        ASSERT_TRUE(announcements->waitForStatus(std::string("idle|") + fractionalMode, 10s));
    }
}

TEST_F(FractionalRate, ARateNotOnOfferDoesNotLink) {
    VideoParams wanted;
    // 8/1 is neither 15/2 nor 7/1, the two rates on offer, so no common format exists and no frame
    // may arrive.
    wanted.rate = spa_fraction{8, 1};
    auto consumer = FrameConsumer::connect("holvane-camera", wanted);
    ASSERT_NE(consumer, nullptr);
    EXPECT_FALSE(consumer->waitForFrames(1, 3s));
    consumer.reset();

    // The camera still serves the rates it offers.
    auto exact = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(exact, nullptr);
    EXPECT_TRUE(exact->waitForFrames(5, 20s)) << exact->error();
}

TEST_F(FractionalRate, GStreamerTakesTheExactRate) {
    ChildProcess::Options options;
    options.captureOutput = true;
    // The caps filter names no framerate, so the 15/2 expected below is GStreamer's own choice
    // from the offer. After five buffers the pipeline ends by itself, which lets the output finish
    // and the exit code be 0.
    auto gstreamer =
        ChildProcess::start({"gst-launch-1.0", "-v", "pipewiresrc", "target-object=holvane-camera",
                             "num-buffers=5", "!", "video/x-raw", "!", "fakesink"},
                            options);
    ASSERT_NE(gstreamer, nullptr);
    const auto output = gstreamer->readAll(30s);
    EXPECT_EQ(gstreamer->wait(10s), 0) << output;
    EXPECT_THAT(output, testing::HasSubstr("width=(int)1920, height=(int)1080, "
                                           "framerate=(fraction)15/2"));
}

}  // namespace
