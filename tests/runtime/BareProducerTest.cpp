// The floor the benchmarks compare the camera with must itself be sound: the bare producer's
// frames reach a consumer whole, on the exact grid, flagged DISCONT where a stream starts (its
// first frames, of which a consumer that links late misses some) and after a lost slot, and
// nowhere else.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "tests/runtime/support/ChildProcess.h"
#include "tests/runtime/support/FrameChecks.h"
#include "tests/runtime/support/FrameConsumer.h"
#include "tests/runtime/support/PipeWireNode.h"
#include "tests/runtime/support/PrivateSession.h"

namespace {

using namespace std::chrono_literals;

TEST(BareProducer, DeliversWholeFramesOnTheExactGrid) {
    auto session = PrivateSession::adopt();
    if (!session) {
        GTEST_SKIP() << "HOLVANE_SESSION_DIR names no private session; run this through ctest";
    }
    auto producer =
        ChildProcess::start({HOLVANE_BARE_PRODUCER_PROGRAM, "--width", "640", "--height", "480",
                             "--milli-fps", "60000", "--node-name", "holvane-bare-test"});
    ASSERT_NE(producer, nullptr);
    ASSERT_TRUE(PipeWireNode::waitFor(
        "holvane-bare-test", [](const auto& nodes) { return nodes.size() == 1; }, 10s));
    auto consumer = FrameConsumer::connect("holvane-bare-test");
    ASSERT_NE(consumer, nullptr);
    ASSERT_TRUE(consumer->waitForFrames(60, 10s)) << consumer->error();

    auto frames = consumer->frames();
    frames.resize(60);
    EXPECT_TRUE(wholeNV12Frames(*consumer, frames, 640, 480, 60, 1));
    // A loaded machine may lose a slot on the way; the frame after it must say so, and no other
    // frame is flagged but those of the start.
    EXPECT_TRUE(onExactGrid(frames, 60, 1));
    constexpr size_t flaggedAtStart = 8;
    for (size_t index : discontinuities(frames)) {
        if (index < flaggedAtStart) {
            continue;
        }
        const int64_t step = frames[index].ptsNs - frames[index - 1].ptsNs;
        EXPECT_GT(step, 1'000'000'000 / 60 + 1) << "frame " << index << " is flagged DISCONT "
                                                << "though it follows the slot before it";
    }
    RecordProperty("missing_slots", std::to_string(missingSlots(frames, 60, 1)));
}

}  // namespace
