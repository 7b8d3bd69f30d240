// How a running capture paces the camera's frames onto the output grid: what the client receives
// and which states it sees when the camera is on time, slow, stalls, drops or sends frames that
// cannot be delivered.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extension/core/CameraFrames.h"
#include "extension/core/CameraStream.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/cm/HostClock.h"
#include "platform/cmio/DiscontinuityFlags.h"
#include "tests/extension/capture/CaptureFixture.h"

namespace holvane {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;
using Sample = CaptureFixture::Sample;

namespace {

constexpr uint32_t dropped = cmio::DiscontinuityFlags::sampleDropped;

int64_t repeats(const std::vector<Sample>& samples) {
    return std::count_if(samples.begin(), samples.end(), [](const Sample& s) { return s.repeat; });
}

int64_t discontinuities(const std::vector<Sample>& samples) {
    return std::count_if(samples.begin(), samples.end(),
                         [](const Sample& s) { return s.discontinuity != 0; });
}

// Samples received in [from, to).
std::vector<Sample> between(const std::vector<Sample>& samples, dispatch::Time from,
                            dispatch::Time to) {
    std::vector<Sample> picked;
    std::copy_if(samples.begin(), samples.end(), std::back_inserter(picked),
                 [&](const Sample& s) { return s.received >= from && s.received < to; });
    return picked;
}

// Slot n of a grid at milliFPS anchored at origin, in whole nanoseconds as the cadence rounds it.
uint64_t slotAt(uint64_t origin, uint64_t n, uint64_t milliFPS) {
    return origin + (n * 1'000'000'000ull * 1000 + milliFPS / 2) / milliFPS;
}

uint64_t slotAt30(uint64_t origin, uint64_t n) {
    return slotAt(origin, n, 30'000);
}

// Whether a host time lies on the grid at milliFPS anchored at origin.
bool onGrid(uint64_t hostTime, uint64_t origin, uint64_t milliFPS) {
    if (hostTime < origin) {
        return false;
    }
    const uint64_t slot =
        ((hostTime - origin) * milliFPS + 500'000'000'000ull) / 1'000'000'000'000ull;
    return hostTime == slotAt(origin, slot, milliFPS);
}

// The first sample off the grid of the samples before it, presented at another time than its
// host time, or anchoring a new grid without saying so; nothing when there is none. Only a
// discontinuity may re-anchor the grid (a reset does; a skipped slot keeps it).
std::optional<std::size_t> firstOffGrid(const std::vector<Sample>& samples, uint64_t milliFPS) {
    uint64_t origin = 0;
    for (std::size_t n = 0; n < samples.size(); ++n) {
        const auto& sample = samples[n];
        if (sample.presentationTime !=
            cm::Time::make(static_cast<int64_t>(sample.hostTime), 1'000'000'000)) {
            return n;
        }
        if (n == 0 || (sample.discontinuity != 0 && !onGrid(sample.hostTime, origin, milliFPS))) {
            origin = sample.hostTime;
        } else if (!onGrid(sample.hostTime, origin, milliFPS)) {
            return n;
        }
    }
    return std::nullopt;
}

}  // namespace

TEST(CapturePacingTest, ACameraAtTheOutputRateWithJitterHasEveryFrameDeliveredOnce) {
    CaptureFixture world;
    auto brio = world.addBrio();
    brio->setFrameJitter(2ms, 20261220);
    // Timer firings land anywhere within the leeway as well.
    std::mt19937_64 random(7);
    world.scheduler().setTimerLateness(
        [&random] { return std::chrono::nanoseconds(random() % 400'001); });
    ASSERT_TRUE(world.start());
    world.advance(10s);

    EXPECT_EQ(world.states(), (Strings{"starting", "starting", "streaming"}));
    const auto& samples = world.samples();
    ASSERT_GT(samples.size(), 290u);
    EXPECT_EQ(repeats(samples), 0);
    EXPECT_EQ(discontinuities(samples), 0);
    // Every camera frame but possibly the last, not yet due, reached the client.
    const auto produced = static_cast<int64_t>(brio->framesProduced());
    const auto delivered = static_cast<int64_t>(samples.size()) - repeats(samples);
    EXPECT_GE(delivered, produced - 1);
    EXPECT_LE(delivered, produced);

    // On the grid: one slot after another, each the rounded multiple of 1/30 s past slot 0.
    for (std::size_t n = 0; n < samples.size(); ++n) {
        ASSERT_EQ(samples[n].hostTime, slotAt30(samples[0].hostTime, n)) << "slot " << n;
        ASSERT_EQ(samples[n].presentationTime,
                  cm::Time::make(static_cast<int64_t>(samples[n].hostTime), 1'000'000'000));
    }
}

struct TickCase {
    const char* name;
    std::string selection;
    // A camera with continuous frame rates, for rates that no fixed rate of the BRIO gives.
    bool ranged;
    int64_t interval;  // nanoseconds
    int64_t quarter;   // nanoseconds
};

void PrintTo(const TickCase& param, std::ostream* out) {
    *out << param.name;
}

class CaptureTickTest : public ::testing::TestWithParam<TickCase> {};

// A camera at the output rate delivers at the slot times; ticks a quarter slot later never race
// it.
TEST_P(CaptureTickTest, SlotZeroGoesAtOnceAndTicksFollowEveryIntervalAQuarterSlotLate) {
    const auto& param = GetParam();
    CaptureFixture world(CaptureFixture::Options().withStored(param.selection));
    if (param.ranged) {
        const uint32_t location = av::SimulatedBrio::defaultLocation;
        world.capture->addDevice(av::SimulatedBrio::modelID(),
                                 av::SimulatedBrio::uniqueID(location),
                                 av::SimulatedBrio::rangedFormats());
    } else {
        world.addBrio();
    }
    ASSERT_TRUE(world.start());
    world.advance(1s);

    ASSERT_EQ(stateOf(*world.lastStatus()), "streaming");
    const auto& samples = world.samples();
    ASSERT_GT(samples.size(), 20u);
    const auto first = samples.front().received;
    EXPECT_EQ(first.count(), static_cast<int64_t>(samples.front().hostTime))
        << "slot 0 waits for a tick";
    for (std::size_t n = 1; n < samples.size(); ++n) {
        ASSERT_EQ((samples[n].received - first).count(),
                  static_cast<int64_t>(n) * param.interval + param.quarter)
            << "tick " << n;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, CaptureTickTest,
    ::testing::Values(TickCase{"at30", "1:0:1920:1080:30000", false, 33'333'333, 8'333'333},
                      TickCase{"at60", "1:0:1920:1080:60000", false, 16'666'667, 4'166'667},
                      TickCase{"at29_97", "1:0:1920:1080:29970", true, 33'366'700, 8'341'675}),
    [](const auto& info) { return std::string(info.param.name); });

struct SlowCameraCase {
    const char* name;
    int cameraFPS;
    std::string state;
    int64_t repeatsPerSecond;
};

void PrintTo(const SlowCameraCase& param, std::ostream* out) {
    *out << param.name;
}

class CaptureSlowCameraTest : public ::testing::TestWithParam<SlowCameraCase> {};

TEST_P(CaptureSlowCameraTest, RepeatsFramesAndReportsRepeatingFromOneInTwelve) {
    const auto& param = GetParam();
    CaptureFixture world;
    auto brio = world.addBrio();
    brio->setFrameDuration(std::chrono::nanoseconds(1'000'000'000 / param.cameraFPS));
    ASSERT_TRUE(world.start());
    world.advance(1s);
    const auto from = world.scheduler().now();
    world.advance(3s);

    EXPECT_EQ(stateOf(*world.lastStatus()), param.state);
    const auto states = world.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), "repeating") > 0,
              param.state == "repeating");
    const auto late = between(world.samples(), from, world.scheduler().now());
    EXPECT_NEAR(static_cast<double>(repeats(late)), 3.0 * param.repeatsPerSecond, 1.0);
    EXPECT_EQ(discontinuities(late), 0) << "a repeat is no discontinuity";

    // The stream's own counts say what the client saw; on virtual time no tick runs late.
    const auto counts = world.device->source()->frames()->statistics().snapshot(
        std::chrono::nanoseconds{cm::HostClock::current().value});
    EXPECT_EQ(counts.framesSent, world.samples().size());
    EXPECT_EQ(counts.repeats, static_cast<uint64_t>(repeats(world.samples())));
    EXPECT_EQ(counts.discontinuities, static_cast<uint64_t>(discontinuities(world.samples())));
    EXPECT_GT(counts.ticks, 100u);
    EXPECT_EQ(counts.lateMax, std::chrono::nanoseconds{0});
}

INSTANTIATE_TEST_SUITE_P(Rates, CaptureSlowCameraTest,
                         ::testing::Values(SlowCameraCase{"at27", 27, "repeating", 3},
                                           SlowCameraCase{"at28", 28, "streaming", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(CapturePacingTest, AStallIsReportedAsInterruptedAndPacingRestartsWithTheNextFrame) {
    CaptureFixture world;
    auto brio = world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(1s);
    const auto stalledAt = world.scheduler().now();
    const auto before = world.samples().size();
    brio->stall(300ms);
    world.advance(1s);

    EXPECT_EQ(world.states(),
              (Strings{"starting", "starting", "streaming", "interrupted", "streaming"}));
    // Reported by the first tick past 0.22 s without a frame, before the frames come back.
    const auto interruptedAt = world.statusTimes()[3];
    EXPECT_GT(interruptedAt, stalledAt + 220ms - 34ms);
    EXPECT_LT(interruptedAt, stalledAt + 300ms);

    // Until then the last frame was repeated; nothing was sent while interrupted; the first
    // delivery after the reset is marked discontinuous, and only it.
    const auto after = std::vector<Sample>(world.samples().begin() + before, world.samples().end());
    EXPECT_TRUE(between(after, interruptedAt, stalledAt + 300ms).empty());
    const auto resumed = std::find_if(after.begin(), after.end(),
                                      [&](const Sample& s) { return s.received > interruptedAt; });
    ASSERT_NE(resumed, after.end());
    EXPECT_EQ(resumed->discontinuity, dropped);
    EXPECT_FALSE(resumed->repeat);
    EXPECT_EQ(discontinuities(after), 1);
    EXPECT_GE(repeats(after), 5);
}

struct BadFrameCase {
    const char* name;
    std::function<void(av::SimulatedCaptureDevice&)> spoil;
    std::function<void(av::SimulatedCaptureDevice&)> mend;
};

void PrintTo(const BadFrameCase& param, std::ostream* out) {
    *out << param.name;
}

class CaptureBadFrameTest : public ::testing::TestWithParam<BadFrameCase> {};

TEST_P(CaptureBadFrameTest, IsReportedUnsupportedOnceAndGoodFramesStreamAgain) {
    const auto& param = GetParam();
    CaptureFixture world;
    auto brio = world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(500ms);
    const auto spoiledAt = world.scheduler().now();
    param.spoil(*brio);
    world.advance(1s);
    const auto mendedAt = world.scheduler().now();
    param.mend(*brio);
    world.advance(500ms);

    EXPECT_EQ(world.states(),
              (Strings{"starting", "starting", "streaming", "unsupported", "streaming"}));
    // Every bad frame is tried (and refused); none reaches the client.
    const auto spoiled = between(world.samples(), spoiledAt + 34ms, mendedAt);
    EXPECT_TRUE(spoiled.empty());
    const auto mended = between(world.samples(), mendedAt, world.scheduler().now());
    ASSERT_FALSE(mended.empty());
    EXPECT_EQ(mended.front().discontinuity, dropped);
    EXPECT_EQ(mended.back().width, 1920);
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CaptureBadFrameTest,
    ::testing::Values(
        BadFrameCase{"otherSize",
                     [](av::SimulatedCaptureDevice& brio) { brio.setFrameSize(1280, 720); },
                     [](av::SimulatedCaptureDevice& brio) {
                         brio.setFrameSize(std::nullopt, std::nullopt);
                     }},
        BadFrameCase{
            "fullRange",
            [](av::SimulatedCaptureDevice& brio) { brio.setFramePixelFormat(cm::pixelFormat420f); },
            [](av::SimulatedCaptureDevice& brio) { brio.setFramePixelFormat(std::nullopt); }}),
    [](const auto& info) { return std::string(info.param.name); });

struct LostFrameCase {
    const char* name;
    std::function<void(av::SimulatedCaptureDevice&)> lose;
    int64_t discontinuities;
};

void PrintTo(const LostFrameCase& param, std::ostream* out) {
    *out << param.name;
}

class CaptureLostFrameTest : public ::testing::TestWithParam<LostFrameCase> {};

TEST_P(CaptureLostFrameTest, IsRepeatedAndMarkedDiscontinuousOnlyWhenTheOutputDroppedIt) {
    const auto& param = GetParam();
    CaptureFixture world;
    auto brio = world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(500ms);
    world.clearSamples();
    param.lose(*brio);
    world.advance(500ms);

    EXPECT_EQ(repeats(world.samples()), 1);
    EXPECT_EQ(discontinuities(world.samples()), param.discontinuities);
    const auto repeated = std::find_if(world.samples().begin(), world.samples().end(),
                                       [](const Sample& s) { return s.repeat; });
    ASSERT_NE(repeated, world.samples().end());
    EXPECT_EQ(repeated->discontinuity, param.discontinuities ? dropped : 0u);
    EXPECT_EQ(stateOf(*world.lastStatus()), "streaming");
}

INSTANTIATE_TEST_SUITE_P(
    Frames, CaptureLostFrameTest,
    ::testing::Values(
        LostFrameCase{"droppedAsLate",
                      [](av::SimulatedCaptureDevice& brio) { brio.dropLateFrames(1); }, 1},
        LostFrameCase{"neverMade", [](av::SimulatedCaptureDevice& brio) { brio.skipFrames(1); },
                      0}),
    [](const auto& info) { return std::string(info.param.name); });

// A timer on a busy machine fires late now and then by more than the quarter slot it is set
// after the camera. The tick reads the cadence at the slot time it was scheduled for, so lateness
// short of half a slot loses nothing.
TEST(CapturePacingTest, TicksUpToSevenMillisecondsLateLoseNoSlotAt60) {
    CaptureFixture world(CaptureFixture::Options().withStored("1:0:1920:1080:60000"));
    auto brio = world.addBrio();
    brio->setFrameJitter(2ms, 20261221);
    std::mt19937_64 random(11);
    world.scheduler().setTimerLateness(
        [&random] { return std::chrono::nanoseconds(random() % 7'000'001); });
    ASSERT_TRUE(world.start());
    world.advance(10s);

    EXPECT_EQ(world.states(), (Strings{"starting", "starting", "streaming"}));
    const auto& samples = world.samples();
    ASSERT_GT(samples.size(), 590u);
    EXPECT_EQ(repeats(samples), 0);
    EXPECT_EQ(discontinuities(samples), 0);
    const auto produced = static_cast<int64_t>(brio->framesProduced());
    EXPECT_GE(static_cast<int64_t>(samples.size()), produced - 1);
    EXPECT_LE(static_cast<int64_t>(samples.size()), produced);
    for (std::size_t n = 0; n < samples.size(); ++n) {
        ASSERT_EQ(samples[n].hostTime, slotAt(samples[0].hostTime, n, 60'000)) << "slot " << n;
    }
}

// A camera 0.2 % slower than the output drifts from the slot time to past the tick: for seconds
// each frame lands within the quarter slot before the tick that sends it. A reading put back by
// the quarter would fall before that arrival and be taken for a stall.
TEST(CapturePacingTest, ACameraDeliveringJustBeforeEachTickIsNeverTakenForStalled) {
    CaptureFixture world(CaptureFixture::Options().withStored("1:0:1920:1080:60000"));
    auto brio = world.addBrio();
    brio->setFrameDuration(std::chrono::nanoseconds(16'700'000));
    ASSERT_TRUE(world.start());
    world.advance(4s);

    const auto states = world.states();
    EXPECT_EQ(std::count(states.begin(), states.end(), "interrupted"), 0);
    EXPECT_EQ(stateOf(*world.lastStatus()), "streaming");
    const auto& samples = world.samples();
    ASSERT_GT(samples.size(), 230u);
    EXPECT_EQ(discontinuities(samples), 0);
    EXPECT_LE(repeats(samples), 1) << "the camera loses one frame in 500 against the output";
    EXPECT_EQ(firstOffGrid(samples, 60'000), std::nullopt);
}

struct LateTickCase {
    const char* name;
    // Lateness of timer firing n (0 is the first after the immediate tick).
    std::function<std::chrono::nanoseconds(int64_t)> lateness;
    int64_t discontinuities;
};

void PrintTo(const LateTickCase& param, std::ostream* out) {
    *out << param.name;
}

class CaptureLateTickTest : public ::testing::TestWithParam<LateTickCase> {};

TEST_P(CaptureLateTickTest, SkipsTheLostSlotsOnceAndStaysOnTheGrid) {
    const auto& param = GetParam();
    CaptureFixture world(CaptureFixture::Options().withStored("1:0:1920:1080:60000"));
    world.addBrio();
    int64_t firing = 0;
    world.scheduler().setTimerLateness([&] { return param.lateness(firing++); });
    ASSERT_TRUE(world.start());
    world.advance(4s);

    EXPECT_EQ(stateOf(*world.lastStatus()), "streaming");
    const auto& samples = world.samples();
    ASSERT_GT(samples.size(), 100u);
    EXPECT_EQ(discontinuities(samples), param.discontinuities);
    EXPECT_EQ(firstOffGrid(samples, 60'000), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Lateness, CaptureLateTickTest,
    ::testing::Values(
        // The camera keeps delivering meanwhile, so this is no stall: the second's slots are
        // skipped and the next delivery says so.
        LateTickCase{"aWholeSecond",
                     [](int64_t n) { return n == 60 ? std::chrono::nanoseconds(1s) : 0ns; }, 1},
        // Three slots' worth late, then the timer's later deadlines come in a burst.
        LateTickCase{"aBurstAfterFiftyMilliseconds",
                     [](int64_t n) { return n == 60 ? std::chrono::nanoseconds(50ms) : 0ns; }, 1},
        LateTickCase{"justUnderHalfASlotEveryTime", [](int64_t) { return 8'300'000ns; }, 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace holvane
