// The consumer the tests and benchmarks read nodes with must leave cleanly while frames still
// flow. PipeWire 0.3's data thread hands each process call to the consumer's loop through a
// queue, and a call still queued when the stream is freed runs on freed memory: under valgrind
// or AddressSanitizer that is a report, in a release build a crash now and then.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/runtime/support/ChildProcess.h"
#include "tests/runtime/support/FrameConsumer.h"
#include "tests/runtime/support/PipeWireNode.h"
#include "tests/runtime/support/PrivateSession.h"

namespace {

using namespace std::chrono_literals;

TEST(FrameConsumer, LeavesAgainAndAgainWhileFramesFlow) {
    auto session = PrivateSession::adopt();
    if (!session) {
        GTEST_SKIP() << "HOLVANE_SESSION_DIR names no private session; run this through ctest";
    }
    // A fast rate, so that a process call is nearly always on its way.
    auto producer =
        ChildProcess::start({HOLVANE_BARE_PRODUCER_PROGRAM, "--width", "640", "--height", "480",
                             "--milli-fps", "120000", "--node-name", "holvane-leaving-test"});
    ASSERT_NE(producer, nullptr);
    ASSERT_TRUE(PipeWireNode::waitFor(
        "holvane-leaving-test", [](const auto& nodes) { return nodes.size() == 1; }, 10s));
    // Each consumer that left stays while the next one links and reads, so that its loop runs
    // on, with whatever its stream left queued for it.
    std::unique_ptr<FrameConsumer> left;
    size_t leftWith = 0;
    for (int round = 0; round < 10; ++round) {
        auto consumer = FrameConsumer::connect("holvane-leaving-test");
        ASSERT_NE(consumer, nullptr);
        ASSERT_TRUE(consumer->waitForFrames(60, 10s))
            << "round " << round << ": " << consumer->error();
        // Looked up while the frames flow on, so that it leaves at no particular point between
        // two of them.
        const auto nodes = PipeWireNode::named("holvane-leaving-test");
        ASSERT_TRUE(nodes && nodes->size() == 1);
        EXPECT_GE(nodes->front().links, 1u) << "round " << round;
        if (left) {
            // Nothing was recorded once it had left: a frame after that came through a stream
            // that was being destroyed.
            EXPECT_EQ(left->frames().size(), leftWith) << "round " << round;
            EXPECT_NE(left->state(), PW_STREAM_STATE_STREAMING) << "round " << round;
        }
        consumer->disconnect();
        leftWith = consumer->frames().size();
        left = std::move(consumer);
    }
}

}  // namespace
