// The whole extension capturing from the fake BRIO through the V4L2 back-end, on virtual time:
// discovery, configuration and the capture run unchanged, on a camera that answers as the real
// one does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <string>

#include "tests/extension/capture/CaptureFixture.h"
#include "tests/support/v4l2/FakeCameraRig.h"

namespace holvane {

namespace {

using namespace std::chrono_literals;

// A thirtieth of a second rounded up to the next nanosecond, so that one step never falls short of
// a frame.
constexpr auto framePeriod = 33'333'334ns;
// 0x14200000: bus 20, port 2, where FakeSysfs puts a BRIO unless told otherwise.
const std::string brioLocation = "337641472";

// Ties a fake camera rig to the capture fixture. The chosen camera and mode are stored before the
// extension is built, so it starts out with that selection; cameras are added to the rig
// afterwards by each test.
struct V4l2Capture {
    explicit V4l2Capture(const std::string& mode = "1920:1080:30000")
        : fixture(CaptureFixture::Options{}
                      .withStored("1:" + brioLocation + ":" + mode)
                      .withCaptureSystem(rig.system)) {}

    // Camera frames keep coming for `count` frame times; each is taken as the camera makes it.
    void frames(int count) {
        // One frame at a time: virtual time moves on, the rig's loops take a turn, and the queues
        // then run until nothing is left. A single long advance would not give the loops their
        // turn between frames.
        for (int index = 0; index < count; ++index) {
            fixture.advance(framePeriod);
            rig.loops->turn();
            fixture.runUntilIdle();
        }
    }

    // Must stay declared before fixture. Members are initialised in this order, and the fixture's
    // initialiser already uses rig.system; on destruction the rig also outlives the fixture.
    FakeCameraRig rig;
    CaptureFixture fixture;
};

// Each mode makes the camera deliver a different pixel format, yet the client must receive the
// same one at the size asked for. After the stop, the camera must be released and back in its
// earlier format.
TEST(V4l2CaptureRun, StreamsEachPixelFormatOfTheBrioAsNv12AndGivesTheCameraBack) {
    struct Case {
        const char* mode;
        uint32_t pixelFormat;  // what the catalogue puts on the camera for it
        int64_t width;
        int64_t height;
    };
    for (const Case c : {Case{"1920:1080:30000", V4L2_PIX_FMT_NV12, 1920, 1080},
                         Case{"1600:896:30000", V4L2_PIX_FMT_YUYV, 1600, 896},
                         Case{"3840:2160:30000", V4L2_PIX_FMT_MJPEG, 3840, 2160}}) {
        V4l2Capture capture{c.mode};
        auto brio = capture.rig.addBrio(0);
        // Read before the start, as the reference for what the run has to restore.
        const auto before = brio->currentFormat();
        ASSERT_TRUE(capture.fixture.start().has_value()) << c.mode;
        EXPECT_TRUE(brio->isStreaming()) << c.mode;
        EXPECT_EQ(brio->currentFormat().pixelformat, c.pixelFormat) << c.mode;
        // The last part of the mode is in thousandths of a frame per second, so 30000 asks for an
        // interval of 1/30 s.
        EXPECT_EQ(brio->currentInterval().denominator, 30u) << c.mode;
        capture.frames(5);

        const std::string status = "streaming|1:" + brioLocation + ":" + c.mode;
        EXPECT_EQ(capture.fixture.lastStatus(), status) << c.mode;
        // Without this, the loop below would pass with no samples at all.
        ASSERT_FALSE(capture.fixture.samples().empty()) << c.mode;
        for (const auto& sample : capture.fixture.samples()) {
            EXPECT_EQ(sample.width, c.width) << c.mode;
            EXPECT_EQ(sample.height, c.height) << c.mode;
            EXPECT_EQ(sample.pixelFormat, cm::pixelFormat420v) << c.mode;
        }

        ASSERT_TRUE(capture.fixture.stop().has_value()) << c.mode;
        EXPECT_FALSE(brio->isStreaming()) << c.mode;
        // Stopping the stream is not enough: the buffers must be freed and the device file closed
        // as well, so that another program can use the camera.
        EXPECT_EQ(brio->buffersAllocated(), 0u) << c.mode;
        EXPECT_EQ(capture.rig.calls->openFiles("/dev/video0"), 0) << c.mode;
        // The run's restore reached the camera: it does what it did before.
        const auto after = brio->currentFormat();
        EXPECT_EQ(after.pixelformat, before.pixelformat) << c.mode;
        EXPECT_EQ(after.width, before.width) << c.mode;
        EXPECT_EQ(after.height, before.height) << c.mode;
        EXPECT_EQ(capture.fixture.lastStatus(), "idle|1:" + brioLocation + ":" + c.mode);
    }
}

// Each fault is set either before the start or while frames flow, and is judged by the state
// announced last. Whatever the fault, the camera must end up not streaming, with its file closed.
TEST(V4l2CaptureRun, EachFaultEndsInItsState) {
    struct Case {
        const char* what;
        // Before the client starts.
        std::function<void(FakeCameraRig&, av::FakeBrio&)> before;
        // While frames flow.
        std::function<void(FakeCameraRig&, av::FakeBrio&)> during;
        const char* state;
    };
    const auto nothing = [](FakeCameraRig&, av::FakeBrio&) {};
    const Case cases[] = {
        {"unplugged while streaming", nothing,
         [](FakeCameraRig& rig, av::FakeBrio&) { rig.unplug("video0"); }, "disconnected"},
        {"a stream error", nothing,
         [](FakeCameraRig&, av::FakeBrio& brio) { brio.failNextDequeue(EIO); }, "failed"},
        {"held by another process",
         [](FakeCameraRig&, av::FakeBrio& brio) { brio.setHeldElsewhere(true); }, nothing,
         "failed"},
        {"not open to this user",
         [](FakeCameraRig& rig, av::FakeBrio&) { rig.calls->setOpenError("/dev/video0", EACCES); },
         nothing, "permission"},
        {"listing no formats", [](FakeCameraRig&, av::FakeBrio& brio) { brio.setFormats({}); },
         nothing, "unsupported"},
        {"gone between discovery and open",
         [](FakeCameraRig& rig, av::FakeBrio&) { rig.calls->removeCamera("/dev/video0"); }, nothing,
         "disconnected"},
    };
    for (const auto& c : cases) {
        V4l2Capture capture;
        auto brio = capture.rig.addBrio(0);
        c.before(capture.rig, *brio);
        // The start succeeds even when the camera cannot be used, because the fault reaches the
        // client through the status and not as an error from the call.
        ASSERT_TRUE(capture.fixture.start().has_value()) << c.what;
        capture.frames(3);
        c.during(capture.rig, *brio);
        // Further frame times let the fault be noticed and the run be taken down before the status
        // is read.
        capture.frames(3);
        const auto status = capture.fixture.lastStatus();
        ASSERT_TRUE(status.has_value()) << c.what;
        EXPECT_EQ(stateOf(*status), c.state) << c.what;
        EXPECT_FALSE(brio->isStreaming()) << c.what;
        EXPECT_EQ(capture.rig.calls->openFiles("/dev/video0"), 0) << c.what;
        // The client is still counted as started after a fault, and its own stop has to go
        // through.
        ASSERT_TRUE(capture.fixture.stop().has_value()) << c.what;
    }
}

// The mode that came as NV12 in the first test, 1920 by 1080 at 30 fps, runs as MJPEG here. Modes
// the port does not offer end as unsupported, with no fallback to another size or rate.
TEST(V4l2CaptureRun, ABrioOnAUsb2PortRunsWhatItsListOffersAndNothingMore) {
    struct Case {
        const char* mode;
        const char* state;
        // 0 marks a mode that must not stream, and the checks below branch on it.
        uint32_t pixelFormat;  // on the camera while it streams
    };
    for (const Case c :
         {Case{"1920:1080:30000", "streaming", V4L2_PIX_FMT_MJPEG},
          Case{"640:480:30000", "streaming", V4L2_PIX_FMT_YUYV},
          Case{"3840:2160:30000", "unsupported", 0}, Case{"1920:1080:60000", "unsupported", 0}}) {
        V4l2Capture capture{c.mode};
        FakeCameraRig::WholeBrioOptions usb2;
        usb2.usb2 = true;
        const auto brio = capture.rig.addWholeBrio(usb2);
        ASSERT_TRUE(capture.fixture.start().has_value()) << c.mode;
        capture.frames(5);
        const auto status = capture.fixture.lastStatus();
        ASSERT_TRUE(status.has_value()) << c.mode;
        // The status repeats the mode that was asked for, also when it is refused.
        EXPECT_EQ(*status, std::string(c.state) + "|1:" + brioLocation + ":" + c.mode);
        EXPECT_EQ(brio.colour->isStreaming(), c.pixelFormat != 0) << c.mode;
        if (c.pixelFormat != 0) {
            EXPECT_EQ(brio.colour->currentFormat().pixelformat, c.pixelFormat) << c.mode;
            EXPECT_FALSE(capture.fixture.samples().empty()) << c.mode;
        }
        // The whole camera has a colour and an infrared part, and a run may only touch the colour
        // one.
        EXPECT_FALSE(brio.infrared->isStreaming()) << c.mode;
        ASSERT_TRUE(capture.fixture.stop().has_value()) << c.mode;
    }
}

// The camera is looked for again at each start, so a failed first attempt must not be remembered.
TEST(V4l2CaptureRun, ABrioPluggedInLaterIsFoundOnTheNextStart) {
    V4l2Capture capture;
    ASSERT_TRUE(capture.fixture.start().has_value());
    // The first start itself succeeds; that there is no camera is visible only in the status.
    EXPECT_EQ(stateOf(*capture.fixture.lastStatus()), "disconnected");
    ASSERT_TRUE(capture.fixture.stop().has_value());

    // Plugged in between the stop and the next start, with the same extension still running.
    capture.rig.addBrio(0);
    ASSERT_TRUE(capture.fixture.start().has_value());
    capture.frames(3);
    EXPECT_EQ(capture.fixture.lastStatus(), "streaming|1:" + brioLocation + ":1920:1080:30000");
}

TEST(V4l2CaptureRun, DroppedFramesMarkTheNextDeliveryDiscontinuous) {
    V4l2Capture capture;
    auto brio = capture.rig.addBrio(0);
    ASSERT_TRUE(capture.fixture.start().has_value());
    capture.frames(4);
    // Forgets the deliveries of the first frames, so that a mark among those cannot be counted.
    capture.fixture.clearSamples();
    brio->corruptFrames(1);
    capture.frames(4);
    const auto& samples = capture.fixture.samples();
    // A count of 1 shows both that the gap is marked and that the mark is not carried on to later
    // frames.
    const auto marked = std::count_if(samples.begin(), samples.end(),
                                      [](const auto& sample) { return sample.discontinuity != 0; });
    EXPECT_EQ(marked, 1) << "exactly the delivery after the drop";
    EXPECT_EQ(stateOf(*capture.fixture.lastStatus()), "streaming");
}

}  // namespace

}  // namespace holvane
