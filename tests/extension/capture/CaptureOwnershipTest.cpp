// What keeps a capture run alive: only its feed and the work posted for it. The pacing timer and
// the notification observers outlive a run that was never torn down, and must not keep it.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "extension/capture/BRIOCapture.h"
#include "extension/core/CameraFrames.h"
#include "extension/core/CameraOutput.h"
#include "extension/core/CameraStatus.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedCaptureSession.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cmio/Stream.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/SimulatedEnvironment.h"

namespace holvane {

using namespace std::chrono_literals;
using State = CameraStatus::State;

namespace {

platform::Services servicesWith(std::shared_ptr<av::SimulatedCaptureSystem> capture,
                                std::shared_ptr<foundation::NotificationCenter> center) {
    platform::Services services;
    services.captureSystem = std::move(capture);
    services.notificationCenter = std::move(center);
    return services;
}

}  // namespace

TEST(CaptureOwnershipTest, ARunItsFeedLetsGoOfWithoutATeardownIsFreedAndHearsNothingMore) {
    auto capture = av::SimulatedCaptureSystem::make();
    auto center = std::make_shared<foundation::NotificationCenter>();
    SimulatedEnvironment env{servicesWith(capture, center)};
    auto brio = capture->addBrio(av::SimulatedBrio::defaultLocation);
    // A stream that belongs to no device takes every sample and counts it.
    auto stream = cmio::Stream::make("Holvane Camera", "stream", cmio::Stream::Direction::source,
                                     cmio::Stream::ClockType::hostTime, {});
    auto frames = std::make_shared<CameraFrames>(CameraOutput::standard, stream);

    // Only the run holds its update callback, so the callback's captures go when the run goes.
    auto heldByTheRun = std::make_shared<int>(0);
    const std::weak_ptr<int> run = heldByTheRun;
    std::vector<State> reports;
    auto feed = std::make_shared<BRIOCapture>();
    feed->start(CameraOutput::standard, frames,
                [heldByTheRun, &reports](State state) { reports.push_back(state); });
    heldByTheRun.reset();
    env.scheduler().advance(500ms);
    ASSERT_EQ(reports, (std::vector<State>{State::starting, State::streaming}));
    ASSERT_EQ(center->observerCount(), 3u);

    feed.reset();
    env.scheduler().advance(100ms);
    EXPECT_TRUE(run.expired()) << "the timer or an observer keeps the run alive";

    // Its timer still fires and its observers are still registered, but they reach nothing.
    const auto sent = stream->undeliveredSamples();
    ASSERT_EQ(capture->sessions().size(), 0u);
    brio->disconnect();
    env.scheduler().advance(500ms);
    EXPECT_EQ(stream->undeliveredSamples(), sent);
    EXPECT_EQ(reports.size(), 2u);
}

}  // namespace holvane
