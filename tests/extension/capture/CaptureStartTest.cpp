// How a capture run begins: permission, finding the BRIO, the mode, and every way its setup can
// fail, on virtual time with a simulated BRIO and one streaming client.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/Error.h"
#include "platform/av/sim/SimulatedEventLog.h"
#include "tests/extension/capture/CaptureFixture.h"

namespace holvane {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

// The BRIO's active configuration, to tell whether a run gave it back.
struct ActiveConfiguration {
    // The format is held by pointer, so two snapshots are equal just when the camera holds the
    // very same format object, not merely one with equal contents.
    std::shared_ptr<av::CaptureDeviceFormat> format;
    cm::Time minimum;
    cm::Time maximum;

    // Copies the values out, so a snapshot stays as it was while the run reconfigures the camera.
    // Taken before and after a run, two of them show whether the camera got its configuration
    // back.
    static ActiveConfiguration of(const av::CaptureDevice& device) {
        return {device.activeFormat(), device.activeVideoMinFrameDuration(),
                device.activeVideoMaxFrameDuration()};
    }
    friend bool operator==(const ActiveConfiguration&, const ActiveConfiguration&) = default;
};

// Leaves the BRIO as another application might have: 640 × 480 at 15 fps in its first format.
ActiveConfiguration leaveAtVgaFifteen(av::SimulatedCaptureDevice& brio) {
    auto format = brio.formats().front();
    const auto& ranges = format->videoSupportedFrameRateRanges();
    // The rate is matched within a tenth of a frame per second, so a range whose rate is not
    // exactly 15 is still found, while one of 30 is passed over.
    auto fifteen = std::find_if(ranges.begin(), ranges.end(), [](const av::FrameRateRange& range) {
        return range.maxFrameRate > 14.9 && range.maxFrameRate < 15.1;
    });
    EXPECT_NE(fifteen, ranges.end());
    // A range's shortest frame duration belongs to its highest rate, so a range that tops out at
    // 15 fps gives a minimum of about 1/15 s. Both limits come from the same range, which keeps
    // them valid for the format.
    brio.setActiveConfiguration(format, fifteen->minFrameDuration, fifteen->maxFrameDuration);
    // Read back from the camera rather than built from the values above, so later comparisons set
    // one reading of the camera against another.
    return ActiveConfiguration::of(brio);
}

}  // namespace

TEST(CaptureStartTest, AGrantedCameraStartsAndStreamsFromTheFirstFrame) {
    CaptureFixture world;
    world.addBrio();
    ASSERT_TRUE(world.start());
    // Time here is virtual: one second of the run's queued work and frames is played through
    // without waiting.
    world.advance(1s);

    // The device announces starting on the first start, the run once more as it configures.
    EXPECT_EQ(world.takeStatuses(),
              (Strings{"starting|1:0:1920:1080:30000", "starting|1:0:1920:1080:30000",
                       "streaming|1:0:1920:1080:30000"}));
    // Stops the test here if nothing was delivered, since front() of an empty list is undefined.
    ASSERT_FALSE(world.samples().empty());
    const auto& first = world.samples().front();
    EXPECT_EQ(first.width, 1920);
    EXPECT_EQ(first.height, 1080);
    EXPECT_EQ(first.pixelFormat, cm::pixelFormat420v);
    EXPECT_EQ(first.discontinuity, 0u) << "the very first delivery of a run is continuous";
}

struct PermissionCase {
    const char* name;
    av::AuthorizationStatus status;
    // What the user would answer if asked. The denied and restricted cases hold "grant" with zero
    // expected requests, so a run that wrongly asked would be let in and show up in the states,
    // the request count and the samples.
    av::SimulatedCaptureSystem::AccessAnswer answer;
    Strings states;
    int accessRequests;
    bool streams;
};

// GoogleTest finds this overload through the parameter's namespace and prints the case name in
// failures; without it the raw bytes of the struct would be printed.
void PrintTo(const PermissionCase& param, std::ostream* out) {
    *out << param.name;
}

class CapturePermissionTest : public ::testing::TestWithParam<PermissionCase> {};

// The states show how far the run got: "permission" is last when access is withheld, and after a
// grant the run goes on to "starting" and "streaming" without a second start from the client.
TEST_P(CapturePermissionTest, ReportsPermissionUntilAccessIsGranted) {
    const auto& param = GetParam();
    CaptureFixture world(CaptureFixture::Options().withAuthorization(param.status));
    world.capture->setAccessAnswer(param.answer);
    world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(1s);

    EXPECT_EQ(world.states(), param.states);
    EXPECT_EQ(world.capture->accessRequestCount(), param.accessRequests);
    EXPECT_EQ(!world.samples().empty(), param.streams);
    // An empty event log proves more than missing samples: without access the run may not even
    // build a session or configure the camera.
    if (!param.streams) {
        EXPECT_TRUE(world.capture->log().entries().empty()) << "the camera was touched";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, CapturePermissionTest,
    ::testing::Values(PermissionCase{"askedAndGranted",
                                     av::AuthorizationStatus::notDetermined,
                                     av::SimulatedCaptureSystem::AccessAnswer::grant,
                                     {"starting", "permission", "starting", "streaming"},
                                     1,
                                     true},
                      PermissionCase{"askedAndRefused",
                                     av::AuthorizationStatus::notDetermined,
                                     av::SimulatedCaptureSystem::AccessAnswer::deny,
                                     {"starting", "permission"},
                                     1,
                                     false},
                      PermissionCase{"denied",
                                     av::AuthorizationStatus::denied,
                                     av::SimulatedCaptureSystem::AccessAnswer::grant,
                                     {"starting", "permission"},
                                     0,
                                     false},
                      PermissionCase{"restricted",
                                     av::AuthorizationStatus::restricted,
                                     av::SimulatedCaptureSystem::AccessAnswer::grant,
                                     {"starting", "permission"},
                                     0,
                                     false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CaptureStartTest, AnAnswerAfterTheStopFindsTheRunStoppedAndTouchesNothing) {
    CaptureFixture world(
        CaptureFixture::Options().withAuthorization(av::AuthorizationStatus::notDetermined));
    // Holds the request open, so the stop can be placed between the question and its answer.
    world.capture->setAccessAnswer(av::SimulatedCaptureSystem::AccessAnswer::pending);
    world.addBrio();
    ASSERT_TRUE(world.start());
    ASSERT_TRUE(world.stop());
    EXPECT_TRUE(world.capture->sessions().empty())
        << "the unanswered request keeps the stopped run alive";
    // Granting is the stricter answer here: a run that missed its stop would now go on to set up
    // the camera, which would leave entries in the log and add states after "idle".
    world.capture->answerAccessRequests(true);
    world.advance(1s);

    EXPECT_EQ(world.states(), (Strings{"starting", "permission", "idle"}));
    EXPECT_TRUE(world.capture->log().entries().empty());
    EXPECT_TRUE(world.capture->sessions().empty()) << "the stopped run is still alive";
}

// Both requests are made before the clock moves, so the stop is already waiting when the run's
// work begins. The setup still runs to its end, and the teardown then has a whole configuration to
// undo.
TEST(CaptureStartTest, AStopBeforeTheRunBeganStillLetsItFinishAndThenUndoesEverything) {
    CaptureFixture world;
    auto brio = world.addBrio();
    // The camera starts out in a configuration the run does not ask for; otherwise a teardown that
    // restored nothing would still pass the comparison below.
    const auto before = leaveAtVgaFifteen(*brio);
    world.requestStart();
    world.requestStop();
    world.advance(1s);

    EXPECT_EQ(world.states(), (Strings{"starting", "idle"}));
    // Guards the next check: a run that skipped its setup would also leave the camera as it was.
    EXPECT_GT(count(world.capture->log().entries(), "device.setActiveFormat"), 0)
        << "the run should have configured the camera before its teardown";
    EXPECT_EQ(ActiveConfiguration::of(*brio), before);
    EXPECT_EQ(brio->lockDepth(), 0);
    EXPECT_TRUE(world.samples().empty());
    EXPECT_TRUE(world.capture->sessions().empty());
}

struct DiscoveryCase {
    const char* name;
    std::vector<uint32_t> brios;
    uint32_t location;
    // Applied to each camera of the case as it is added; may be empty when the cameras need no
    // change.
    std::function<void(av::SimulatedCaptureDevice&)> prepare;
    std::string state;
    int chosen;  // index into brios of the camera that delivers, -1 for none
};

void PrintTo(const DiscoveryCase& param, std::ostream* out) {
    *out << param.name;
}

class CaptureDiscoveryTest : public ::testing::TestWithParam<DiscoveryCase> {};

TEST_P(CaptureDiscoveryTest, CapturesFromTheMatchingBRIOOrReportsDisconnected) {
    const auto& param = GetParam();
    // The location goes into the stored setting in decimal: 0x14200000 gives
    // "1:337641472:1920:1080:30000". Location 0 asks for no particular place.
    CaptureFixture world(CaptureFixture::Options().withStored(
        "1:" + std::to_string(param.location) + ":1920:1080:30000"));
    std::vector<std::shared_ptr<av::SimulatedCaptureDevice>> brios;
    for (auto location : param.brios) {
        brios.push_back(world.addBrio(location));
        // Calling an empty std::function throws, and most cases leave it empty.
        if (param.prepare) {
            param.prepare(*brios.back());
        }
    }
    ASSERT_TRUE(world.start());
    world.advance(500ms);

    EXPECT_EQ(world.states(), (Strings{"starting", "starting", param.state}));
    for (std::size_t index = 0; index < brios.size(); ++index) {
        // Checks both directions at once. With chosen 1 and two cameras, camera 0 must have
        // produced nothing and camera 1 something; with -1 no index matches, so no camera may have
        // produced a frame.
        EXPECT_EQ(brios[index]->framesProduced() > 0, static_cast<int>(index) == param.chosen)
            << "camera " << index;
    }
    if (param.chosen < 0) {
        EXPECT_TRUE(world.capture->log().entries().empty()) << "a session was built";
    }
}

// A lone usable camera is taken whatever location is stored, even 0x14100000 for a camera at
// 0x14200000. With two cameras the location has to match one of them exactly: 0 or an unknown
// location ends in "disconnected" rather than a guess. A camera that is unplugged or suspended
// does not count as usable.
INSTANTIATE_TEST_SUITE_P(
    Cameras, CaptureDiscoveryTest,
    ::testing::Values(
        DiscoveryCase{"noBRIO", {}, 0, {}, "disconnected", -1},
        DiscoveryCase{"oneBRIOAnyLocation", {0x14200000}, 0, {}, "streaming", 0},
        DiscoveryCase{"oneBRIOAtItsLocation", {0x14200000}, 0x14200000, {}, "streaming", 0},
        DiscoveryCase{"oneBRIOElsewhereFallsBack", {0x14200000}, 0x14100000, {}, "streaming", 0},
        DiscoveryCase{
            "twoBRIOsOneMatching", {0x14200000, 0x14100000}, 0x14100000, {}, "streaming", 1},
        DiscoveryCase{"twoBRIOsAnyLocation", {0x14200000, 0x14100000}, 0, {}, "disconnected", -1},
        DiscoveryCase{
            "twoBRIOsNoneMatching", {0x14200000, 0x14100000}, 0x14300000, {}, "disconnected", -1},
        DiscoveryCase{"notConnected",
                      {0x14200000},
                      0,
                      [](av::SimulatedCaptureDevice& brio) { brio.setConnected(false); },
                      "disconnected",
                      -1},
        DiscoveryCase{"suspended",
                      {0x14200000},
                      0,
                      [](av::SimulatedCaptureDevice& brio) { brio.setSuspended(true); },
                      "disconnected",
                      -1}),
    [](const auto& info) { return std::string(info.param.name); });

// The mode is checked before any session is built, so the log stays empty. The "unsupported"
// status repeats the mode that was asked for instead of falling back to another one.
TEST(CaptureStartTest, AModeTheCameraLacksIsUnsupportedAndLeavesTheCameraAlone) {
    CaptureFixture world(CaptureFixture::Options().withStored("1:0:4096:2160:60000"));
    world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(500ms);

    EXPECT_EQ(world.takeStatuses(),
              (Strings{"starting|1:0:4096:2160:60000", "starting|1:0:4096:2160:60000",
                       "unsupported|1:0:4096:2160:60000"}));
    EXPECT_TRUE(world.capture->log().entries().empty());
}

struct SetupFailureCase {
    const char* name;
    // Receives both the world and the camera, so a case can plant its fault in the capture system,
    // the session or the device.
    std::function<void(CaptureFixture&, av::SimulatedCaptureDevice&)> prepare;
    std::string state;
    // The camera is still there, so it must be given its earlier configuration back.
    bool restored;
    // Lock calls the camera refused, which shows the failing step was reached.
    int64_t refusedLocks = 0;
};

void PrintTo(const SetupFailureCase& param, std::ostream* out) {
    *out << param.name;
}

class CaptureSetupFailureTest : public ::testing::TestWithParam<SetupFailureCase> {};

// Each case breaks one step of the setup. Wherever the run fails, it has to release its locks,
// deliver no samples, report one final state and undo what it had already changed.
TEST_P(CaptureSetupFailureTest, EndsTheRunAndGivesTheCameraBackItsConfiguration) {
    const auto& param = GetParam();
    CaptureFixture world;
    auto brio = world.addBrio();
    // Taken before the fault is planted, so it records the camera as it was before the case
    // altered anything.
    const auto before = leaveAtVgaFifteen(*brio);
    param.prepare(world, *brio);
    ASSERT_TRUE(world.start());
    world.advance(1s);

    EXPECT_EQ(world.states(), (Strings{"starting", "starting", param.state}));
    EXPECT_TRUE(world.samples().empty());
    EXPECT_EQ(brio->lockDepth(), 0) << "a lock was left unbalanced";
    EXPECT_EQ(brio->configurationViolations(), 0);
    // The count is exact: a case without a planted lock fault must see no refusal, and a run that
    // tried again and was refused twice would fail.
    EXPECT_EQ(count(world.capture->log().entries(), "device.lockRefused"), param.refusedLocks);
    if (param.restored) {
        EXPECT_EQ(ActiveConfiguration::of(*brio), before);
    }

    // Torn down: the run reports nothing more, and once stopped nothing keeps it alive.
    ASSERT_TRUE(world.stop());
    // states() still holds the three entries checked above, so the stop may add just one, "idle",
    // to make four. A second failure report or a repeated "idle" would break the count.
    EXPECT_EQ(world.states().back(), "idle");
    EXPECT_EQ(world.states().size(), 4u);
    EXPECT_TRUE(world.capture->sessions().empty()) << "the failed run is still alive";
}

// At namespace scope, so the lambdas below can use it without capturing anything.
const av::Error refusal{"local.simulated", 7, "The device is busy."};

INSTANTIATE_TEST_SUITE_P(
    Steps, CaptureSetupFailureTest,
    ::testing::Values(
        SetupFailureCase{"inputCannotBeMade",
                         [](CaptureFixture& world, av::SimulatedCaptureDevice&) {
                             world.capture->setDeviceInputError(refusal);
                         },
                         "failed", true},
        SetupFailureCase{"sessionRefusesTheInput",
                         [](CaptureFixture& world, av::SimulatedCaptureDevice&) {
                             world.capture->setSessionBehaviour({.refuseInputs = true});
                         },
                         "failed", true},
        SetupFailureCase{"sessionRefusesTheOutput",
                         [](CaptureFixture& world, av::SimulatedCaptureDevice&) {
                             world.capture->setSessionBehaviour({.refuseOutputs = true});
                         },
                         "failed", true},
        SetupFailureCase{
            "lockRefused",
            [](CaptureFixture&, av::SimulatedCaptureDevice& brio) { brio.setLockError(refusal); },
            "failed", true, 1},
        SetupFailureCase{"automaticFrameRate",
                         [](CaptureFixture&, av::SimulatedCaptureDevice& brio) {
                             // The run has to end in "failed" with no refused lock and no
                             // configuration violation, so it may not force its frame rate on a
                             // camera that is choosing its own.
                             brio.setAutoVideoFrameRateEnabled(true);
                         },
                         "failed", true},
        SetupFailureCase{"reapplyAfterTheSessionStartsRefused",
                         [](CaptureFixture&, av::SimulatedCaptureDevice& brio) {
                             // The first lock configures the camera; the session's start
                             // undoes that, and the lock to configure it again is refused.
                             brio.setFormatOnSessionStart(brio.formats().front());
                             // Just the second lock is refused, so the expected count is 1 and the
                             // camera must still end up with its earlier frame durations as well
                             // as its format.
                             brio.refuseLock(2, refusal);
                         },
                         "failed", true, 1},
        SetupFailureCase{"outputWithout420v",
                         [](CaptureFixture& world, av::SimulatedCaptureDevice&) {
                             // The run delivers 420v samples, so an output that offers 420f alone
                             // ends it; the other format is not taken as a substitute.
                             world.capture->setAvailablePixelFormats({cm::pixelFormat420f});
                         },
                         "failed", true},
        SetupFailureCase{"sessionDoesNotStart",
                         [](CaptureFixture& world, av::SimulatedCaptureDevice&) {
                             world.capture->setSessionBehaviour({.failToStart = true});
                         },
                         "failed", true},
        SetupFailureCase{"cameraGoneWhileTheSessionStarts",
                         [](CaptureFixture& world, av::SimulatedCaptureDevice& brio) {
                             // The same fault as in the case before, but the camera is gone by the
                             // time the start returns. The run must then report "disconnected"
                             // rather than "failed", and there is no camera left to restore.
                             world.capture->setSessionBehaviour({.failToStart = true});
                             // The failed start's notice comes inside the start: unplug there.
                             world.center->addObserver(
                                 av::captureSessionRuntimeErrorNotification, nullptr,
                                 [&brio](const auto&) { brio.setConnected(false); });
                         },
                         "disconnected", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The counterpart of the refused reapply above: here the second configuration succeeds, so the
// change of format never shows in the states.
TEST(CaptureStartTest, ACameraThatChangesFormatAsTheSessionStartsIsConfiguredAgain) {
    CaptureFixture world;
    auto brio = world.addBrio();
    brio->setFormatOnSessionStart(brio->formats().front());
    ASSERT_TRUE(world.start());
    world.advance(500ms);

    EXPECT_EQ(world.states(), (Strings{"starting", "starting", "streaming"}));
    ASSERT_FALSE(world.samples().empty());
    // The last sample is checked, as it shows the size the run settled on after the camera's
    // format was switched underneath it.
    EXPECT_EQ(world.samples().back().width, 1920);
    EXPECT_EQ(world.samples().back().height, 1080);
    EXPECT_EQ(brio->activeFormat()->formatDescription().dimensions().width, 1920);
}

// Each pass builds its own world, so the camera and its configuration from the first pass cannot
// affect the second.
TEST(CaptureStartTest, TheLastStopGivesTheCameraBackWhatItHadUnlessAnotherApplicationHasIt) {
    for (bool inUse : {false, true}) {
        SCOPED_TRACE(inUse ? "in use by another application" : "free");
        CaptureFixture world;
        auto brio = world.addBrio();
        const auto before = leaveAtVgaFifteen(*brio);
        ASSERT_TRUE(world.start());
        world.advance(500ms);
        const auto running = ActiveConfiguration::of(*brio);
        // If the run had not changed the configuration, both outcomes expected below would be the
        // same and the test would prove nothing.
        ASSERT_NE(running, before);

        // Set while the run is streaming, so it bears on the stop alone and not on the start.
        brio->setInUseByAnotherApplication(inUse);
        ASSERT_TRUE(world.stop());
        // A free camera goes back to 640 × 480 at 15 fps. One that another application is using
        // keeps the running configuration, since restoring it would change the picture under that
        // application.
        EXPECT_EQ(ActiveConfiguration::of(*brio), inUse ? running : before);
        EXPECT_EQ(brio->lockDepth(), 0);
        EXPECT_TRUE(world.capture->sessions().empty());
    }
}

TEST(CaptureStartTest, ACameraAlreadyInTheRunningConfigurationIsNotTouchedAtTheStop) {
    CaptureFixture world;
    auto brio = world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(500ms);
    // The first run serves to learn the exact configuration a run sets, which is then used as the
    // camera's starting point for the second.
    const auto running = ActiveConfiguration::of(*brio);
    ASSERT_TRUE(world.stop());
    // Shows that the first stop moved the camera away from the running configuration, so putting
    // it back by hand below has an effect.
    ASSERT_NE(ActiveConfiguration::of(*brio), running);

    // Left in the very configuration the run asks for, the camera needs nothing given back.
    brio->setActiveConfiguration(running.format, running.minimum, running.maximum);
    ASSERT_TRUE(world.start());
    world.advance(500ms);
    // Drops the entries of both starts and of the first stop, so the counts below cover the second
    // stop alone.
    world.capture->log().clear();
    ASSERT_TRUE(world.stop());
    EXPECT_EQ(ActiveConfiguration::of(*brio), running);
    EXPECT_EQ(count(world.capture->log().entries(), "device.setActiveFormat"), 0);
    // Shows that the stop did its work and was logged, so the zero above means the format was left
    // alone and not that nothing happened.
    EXPECT_EQ(count(world.capture->log().entries(), "session.stopRunning"), 1);
}

}  // namespace holvane
