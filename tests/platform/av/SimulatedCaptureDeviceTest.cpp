/*
 * Runs the simulated camera through a capture session in virtual time and checks which frames
 * reach the delegate, when, and in what form. SetUp() makes 1920x1080 at about 30 frames a second
 * active; a test then sets overrides or faults on the camera, starts the session, advances the
 * scheduler and looks at the recorded arrivals. Nothing arrives unless the scheduler advances, so
 * the expected counts follow from the time advanced divided by the frame duration.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <vector>

#include "platform/av/CaptureNotifications.h"
#include "platform/av/card/FrameNumberReader.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/cm/HostClock.h"
#include "platform/cm/PixelBuffer.h"
#include "tests/platform/av/CaptureFixture.h"

namespace {

using namespace std::chrono_literals;
using FrameFate = av::SimulatedCaptureDevice::FrameFate;

// 333333 / 10000000 s is 33.3333 ms, slightly short of 1/30 s, and fifteen is exactly twice that.
// The nanosecond gaps expected below, 33333300 and 66666600, come from these two values.
const cm::Time thirty = cm::Time::make(333333, 10000000);
const cm::Time fifteen = cm::Time::make(666666, 10000000);

class SimulatedCameraTest : public CaptureFixture {
  protected:
    void SetUp() override { configure(format(1920, 1080), thirty); }

    // Includes the times of dropped frames, since arrivals records both kinds.
    std::vector<dispatch::Time> arrivalTimes() const {
        std::vector<dispatch::Time> times;
        for (const auto& arrival : delegate->arrivals) {
            times.push_back(arrival.at);
        }
        return times;
    }
};

TEST_F(SimulatedCameraTest, ConfigurationOutsideALockOrOutsideTheFormatIsAViolation) {
    brio->setActiveFormat(format(1280, 720));
    EXPECT_EQ(brio->configurationViolations(), 1);

    ASSERT_TRUE(brio->lockForConfiguration().has_value());
    brio->setActiveVideoMinFrameDuration(cm::Time::make(1, 60));  // not a rate of the format
    brio->setActiveVideoMaxFrameDuration(thirty);
    brio->unlockForConfiguration();
    brio->unlockForConfiguration();  // one too many
    // The count adds up over the test: one for the format set without a lock, one for 1/60 s and
    // one for the extra unlock. Setting the maximum to thirty adds none.
    EXPECT_EQ(brio->configurationViolations(), 3);
    EXPECT_EQ(brio->lockDepth(), 0);
}

TEST_F(SimulatedCameraTest, DurationsWhileAutomaticFrameRateIsOnAreViolations) {
    brio->setAutoVideoFrameRateEnabled(true);
    ASSERT_TRUE(brio->lockForConfiguration().has_value());
    brio->setActiveVideoMinFrameDuration(thirty);
    brio->unlockForConfiguration();
    // Only the duration counts. Switching the automatic rate on was done outside the lock and adds
    // nothing, or this would be 2.
    EXPECT_EQ(brio->configurationViolations(), 1);
    brio->setAutoVideoFrameRateEnabled(std::nullopt);
    EXPECT_EQ(brio->isAutoVideoFrameRateEnabled(), std::nullopt);
}

TEST_F(SimulatedCameraTest, MakingAFormatActiveResetsItsDurationsToItsFastestRate) {
    ASSERT_TRUE(brio->lockForConfiguration().has_value());
    // Moves both durations away from thirty, which SetUp() had set; otherwise the reset could not
    // be told from no change.
    brio->setActiveVideoMinFrameDuration(fifteen);
    brio->setActiveVideoMaxFrameDuration(fifteen);
    brio->setActiveFormat(format(640, 480));
    brio->unlockForConfiguration();
    EXPECT_TRUE(cm::identical(brio->activeVideoMinFrameDuration(), thirty));
    EXPECT_TRUE(cm::identical(brio->activeVideoMaxFrameDuration(), thirty));
}

TEST_F(SimulatedCameraTest, ARefusedLockReportsTheErrorAndLocksNothing) {
    const av::Error refusal{"av.test", -11852, "Another client holds the camera."};
    brio->setLockError(refusal);
    auto locked = brio->lockForConfiguration();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error(), refusal);
    EXPECT_EQ(brio->lockDepth(), 0);
}

TEST_F(SimulatedCameraTest, ARefusalOfOneLockLetsTheOthersThrough) {
    const av::Error refusal{"av.test", -11852, "Another client holds the camera."};
    // The number counts lock calls from here, starting at 1. SetUp() has already locked once, yet
    // it is the second call of the loop that is refused.
    brio->refuseLock(2, refusal);
    std::vector<bool> granted;
    for (int call = 0; call < 4; ++call) {
        auto locked = brio->lockForConfiguration();
        granted.push_back(locked.has_value());
        if (locked) {
            // Only a granted lock is given back; an unlock after a refusal would itself be a
            // violation.
            brio->unlockForConfiguration();
        } else {
            EXPECT_EQ(locked.error(), refusal);
        }
    }
    EXPECT_EQ(granted, (std::vector<bool>{true, false, true, true}));
    EXPECT_EQ(brio->lockDepth(), 0);
}

TEST_F(SimulatedCameraTest, FramesComeAtTheActiveRateInTheActiveSizeOnTheDelegatesQueue) {
    // Without this the recorded buffers are null, and the checks below dereference them.
    delegate->keep = true;
    startSession();
    const auto start = dispatch::now();
    env.scheduler().advance(1s);

    // 1 / 0.0333333 s: the 30th frame lands 0.999999 s after the start.
    ASSERT_EQ(delegate->delivered(), 30u);
    for (size_t i = 0; i < delegate->arrivals.size(); ++i) {
        const auto& arrival = delegate->arrivals[i];
        EXPECT_TRUE(arrival.onQueue);
        // Frame i lands i + 1 intervals after the start, so the first comes at 33.3333 ms and not
        // at once. Measuring from the start instead of the previous frame also shows up rounding
        // that builds over time.
        EXPECT_EQ(arrival.at - start, (static_cast<int64_t>(i) + 1) * 33333300ns);
        const auto& image = *arrival.buffer->imageBuffer();
        EXPECT_EQ(image.pixelFormatType(), cm::pixelFormat420v);
        EXPECT_EQ(image.width(), 1920u);
        EXPECT_EQ(image.height(), 1080u);
        // The stamp counts nanoseconds from virtual time zero, not from the session's start, and
        // equals the arrival time exactly.
        EXPECT_EQ(arrival.buffer->presentationTimeStamp(),
                  cm::Time::make((arrival.at - dispatch::Time{0}).count(), 1000000000));
        EXPECT_EQ(arrival.buffer->duration(), thirty);
    }
}

TEST_F(SimulatedCameraTest, NoFramesBeforeStartOrAfterStop) {
    env.scheduler().advance(1s);
    startSession();
    EXPECT_EQ(delegate->arrivals.size(), 0u);
    env.scheduler().advance(100ms);
    // Three intervals are 99.9999 ms, so the third frame falls 100 ns inside the time advanced.
    EXPECT_EQ(delegate->delivered(), 3u);
    session->stopRunning();
    env.scheduler().advance(1s);
    EXPECT_EQ(delegate->delivered(), 3u);
}

TEST_F(SimulatedCameraTest, PixelStorageIsReusedOnceConsumersLetGo) {
    startSession();
    env.scheduler().advance(10s);
    EXPECT_EQ(delegate->delivered(), 300u);
    // The delegate is not keeping frames here, so each buffer is free again after its delivery and
    // 300 frames can share two storages.
    EXPECT_LE(brio->pixelBuffersAllocated(), 2u);
}

TEST_F(SimulatedCameraTest, AFrameThatIsKeptIsNeverPaintedOver) {
    delegate->keep = true;
    startSession();
    env.scheduler().advance(200ms);
    ASSERT_GE(delegate->arrivals.size(), 6u);
    // Distinct addresses prove distinct storage only because every frame is still held; a released
    // one could come back at the same address.
    std::set<const void*> storages;
    for (const auto& arrival : delegate->arrivals) {
        storages.insert(arrival.buffer->imageBuffer()->storageIdentity());
    }
    EXPECT_EQ(storages.size(), delegate->arrivals.size());

    // Each kept frame still shows its own number, one more than the frame before it.
    std::vector<std::optional<uint32_t>> numbers;
    for (const auto& arrival : delegate->arrivals) {
        auto& image = *arrival.buffer->imageBuffer();
        numbers.push_back(
            av::FrameNumberReader::read({image.baseAddressOfPlane(0), image.width(), image.height(),
                                         image.bytesPerRowOfPlane(0)}));
    }
    // The loop dereferences the first number, so it must have been readable. A later frame that
    // cannot be read is an empty optional and fails the comparison.
    ASSERT_TRUE(numbers.front());
    for (std::size_t i = 1; i < numbers.size(); ++i) {
        EXPECT_EQ(numbers[i], *numbers.front() + i);
    }
}

TEST_F(SimulatedCameraTest, JitterIsBoundedOrderedAndRepeatableForASeed) {
    auto runWith = [&](uint64_t seed) {
        // The runs share one delegate, so the arrivals of the run before have to go first.
        delegate->arrivals.clear();
        brio->setFrameJitter(5ms, seed);
        startSession();
        env.scheduler().advance(2s);
        session->stopRunning();
        auto times = arrivalTimes();
        // Times are taken relative to the first frame, as each run starts at a later virtual time.
        // The origin is a copy because the loop sets that first element to zero.
        const auto origin = times.front();
        for (auto& time : times) {
            time -= origin;
        }
        return times;
    };
    const auto first = runWith(42);
    const auto again = runWith(42);
    const auto other = runWith(43);
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    // Without jitter 60 frames fit in 2 s; the lower bound leaves room for late ones pushed past
    // the end.
    ASSERT_GE(first.size(), 58u);
    bool anyOffGrid = false;
    for (size_t i = 1; i < first.size(); ++i) {
        const auto gap = first[i] - first[i - 1];
        // With each frame moved by at most 5 ms, two neighbours change their gap by at most 10 ms,
        // to between 23.3333 and 43.3333 ms. A positive lower bound also proves the order.
        EXPECT_GT(gap, 33333300ns - 10ms);
        EXPECT_LT(gap, 33333300ns + 10ms);
        anyOffGrid = anyOffGrid || gap != 33333300ns;
    }
    EXPECT_TRUE(anyOffGrid);
}

TEST_F(SimulatedCameraTest, GapsLateDropsAndStalls) {
    startSession();
    brio->skipFrames(2);
    env.scheduler().advance(100ms);  // frames 0..2: two skipped
    EXPECT_EQ(delegate->arrivals.size(), 1u);

    brio->dropLateFrames(1);
    env.scheduler().advance(34ms);
    ASSERT_EQ(delegate->arrivals.size(), 2u);
    EXPECT_TRUE(delegate->arrivals.back().dropped);

    // With discarding off, the same kind of late frame reaches the delegate as a delivery instead
    // of a drop.
    output->setAlwaysDiscardsLateVideoFrames(false);
    brio->dropLateFrames(1);
    env.scheduler().advance(34ms);
    ASSERT_EQ(delegate->arrivals.size(), 3u);
    EXPECT_FALSE(delegate->arrivals.back().dropped);

    delegate->arrivals.clear();
    const auto stallStart = dispatch::now();
    brio->stall(300ms);
    env.scheduler().advance(300ms);
    EXPECT_TRUE(delegate->arrivals.empty());
    // 100 ms spans three intervals, so a frame falls due wherever on the grid the stall ended.
    env.scheduler().advance(100ms);
    ASSERT_FALSE(delegate->arrivals.empty());
    EXPECT_GE(delegate->arrivals.front().at - stallStart, 300ms);
}

TEST_F(SimulatedCameraTest, FramesOfTheWrongSizeOrFullRange) {
    delegate->keep = true;
    startSession();
    // SetUp() made 1920x1080 in 420v active, so both overrides depart from what the active format
    // promises.
    brio->setFrameSize(1280, 720);
    brio->setFramePixelFormat(cm::pixelFormat420f);
    env.scheduler().advance(34ms);
    ASSERT_EQ(delegate->arrivals.size(), 1u);
    const auto& image = *delegate->arrivals[0].buffer->imageBuffer();
    EXPECT_EQ(image.width(), 1280u);
    EXPECT_EQ(image.height(), 720u);
    EXPECT_EQ(image.pixelFormatType(), cm::pixelFormat420f);
}

TEST_F(SimulatedCameraTest, AScriptDecidesEachFrame) {
    // The index starts at 0: of the frames 0, 1 and 2 that fit in 102 ms, 1 is skipped and 2 is
    // the last to arrive, at 640x480.
    brio->setFrameScript([](uint64_t index, av::SimulatedCaptureDevice::FramePlan& plan) {
        if (index % 2 == 1) {
            plan.fate = FrameFate::skip;
        }
        if (index == 2) {
            plan.width = 640;
            plan.height = 480;
        }
    });
    startSession();
    env.scheduler().advance(34ms * 3);
    ASSERT_EQ(delegate->arrivals.size(), 2u);
    EXPECT_EQ(delegate->lastSize, (std::pair<size_t, size_t>{640, 480}));
}

TEST_F(SimulatedCameraTest, AnOverriddenDurationAndARateChangeKeepTheirGrids) {
    brio->setFrameDuration(40ms);
    startSession();
    env.scheduler().advance(200ms);
    // The fifth frame is due at exactly 200 ms, so an advance includes the moment it ends on.
    EXPECT_EQ(delegate->delivered(), 5u);

    brio->setFrameDuration(std::nullopt);
    configure(format(1920, 1080), fifteen);
    delegate->arrivals.clear();
    env.scheduler().advance(1s);
    ASSERT_EQ(delegate->delivered(), 15u);
    const auto times = arrivalTimes();
    // Only the gaps are checked, leaving open where the first frame after the change falls.
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_EQ(times[i] - times[i - 1], 66666600ns);
    }
}

TEST_F(SimulatedCameraTest, StartingASessionCanChangeTheActiveFormat) {
    const auto preset = format(1280, 720);
    brio->setFormatOnSessionStart(preset);
    startSession();
    // Starting the session has replaced the format from SetUp(), so a format chosen before the
    // start need not be the active one afterwards.
    EXPECT_EQ(brio->activeFormat(), preset);
    env.scheduler().advance(34ms);
    EXPECT_EQ(delegate->lastSize, (std::pair<size_t, size_t>{1280, 720}));
}

TEST_F(SimulatedCameraTest, ADisconnectionPostsItsNotificationAndStopsFrames) {
    startSession();
    std::vector<std::shared_ptr<const void>> objects;
    center->addObserver(av::captureDeviceWasDisconnectedNotification, brio,
                        [&](const auto& note) { objects.push_back(note.object); });
    env.scheduler().advance(100ms);
    const auto before = delegate->delivered();
    brio->disconnect();
    env.scheduler().advance(1s);
    EXPECT_EQ(delegate->delivered(), before);
    EXPECT_FALSE(brio->isConnected());
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0], brio);
}

TEST_F(SimulatedCameraTest, ARuntimeErrorStopsTheSession) {
    startSession();
    auto simulated = capture->sessions().at(0);
    int errors = 0;
    center->addObserver(av::captureSessionRuntimeErrorNotification, session,
                        [&](const auto&) { ++errors; });
    simulated->failAtRuntime();
    // The observer has run by the time failAtRuntime() returns, since the scheduler has not
    // advanced in between.
    EXPECT_EQ(errors, 1);
    EXPECT_FALSE(session->isRunning());
    env.scheduler().advance(1s);
    EXPECT_EQ(delegate->delivered(), 0u);
}

TEST_F(SimulatedCameraTest, AnInterruptionPausesFramesWhileTheSessionKeepsRunning) {
    startSession();
    auto simulated = capture->sessions().at(0);
    int interruptions = 0;
    center->addObserver(av::captureSessionWasInterruptedNotification, session,
                        [&](const auto&) { ++interruptions; });
    simulated->interrupt();
    env.scheduler().advance(1s);
    EXPECT_EQ(interruptions, 1);
    EXPECT_TRUE(session->isRunning());
    EXPECT_EQ(delegate->delivered(), 0u);

    simulated->endInterruption();
    env.scheduler().advance(100ms);
    // Three frames fit whether the grid restarts on resuming or carries on from the start, where
    // the 33rd is due at 1099.9989 ms.
    EXPECT_EQ(delegate->delivered(), 3u);
}

TEST_F(SimulatedCameraTest, FramesInFlightAreNotDeliveredToAClearedOrVanishedDelegate) {
    startSession();
    // The camera posts at 33.3 ms; the delegate goes before its queue runs the frame.
    brio->setFrameScript([&](uint64_t, auto&) {
        // Runs on the delegate's own queue, so the delegate is cleared there and not in the middle
        // of the camera's work.
        queue->async([&] { output->setSampleBufferDelegate({}, nullptr); });
    });
    env.scheduler().advance(100ms);
    EXPECT_EQ(delegate->arrivals.size(), 0u);

    // The script has to go first, or it would clear the delegate set on the next line again.
    brio->setFrameScript(nullptr);
    output->setSampleBufferDelegate(delegate, queue);
    delegate.reset();
    env.scheduler().advance(100ms);  // nobody to call, nothing breaks
    // With the delegate gone there are no arrivals to count, so this looks at the camera: two
    // spans of 100 ms hold six frames.
    EXPECT_GE(brio->framesProduced(), 6u);
}

TEST_F(SimulatedCameraTest, ASuspendedCameraMakesNoFrames) {
    startSession();
    brio->setSuspended(true);
    env.scheduler().advance(100ms);
    EXPECT_EQ(delegate->delivered(), 0u);
    brio->setSuspended(false);
    env.scheduler().advance(100ms);
    EXPECT_EQ(delegate->delivered(), 3u);
}

TEST_F(SimulatedCameraTest, ASessionGoesWithItsLastHolderEvenWhileRunning) {
    startSession();
    env.scheduler().advance(100ms);
    // A weak pointer watches the session without keeping it alive. Once the fixture drops its
    // three pointers the session must be gone at once, which shows that neither the camera nor
    // scheduled work holds it.
    std::weak_ptr<av::CaptureSession> watch = session;
    session.reset();
    input.reset();
    output.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_TRUE(capture->sessions().empty());
    const auto before = brio->framesProduced();
    env.scheduler().advance(1s);
    EXPECT_EQ(brio->framesProduced(), before);
}

}  // namespace
