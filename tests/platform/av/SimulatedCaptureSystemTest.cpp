/*
 * Drives the simulated camera system the way a client would, through the current capture system,
 * inputs, sessions, outputs and connections, and compares the results with what the test scripted.
 * The fixture supplies `capture` as the scriptable side of that system, one camera `brio` that is
 * already attached, and a scheduler that the tests run by hand. An answer seen before the
 * scheduler runs was therefore given inline, and one seen after it was queued. Scripted errors,
 * answers and refusals have to be set before the call they are meant to affect.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/av/CaptureConnection.h"
#include "platform/av/CaptureDevice.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/CaptureSystem.h"
#include "platform/av/sim/SimulatedBrio.h"
#include "platform/av/sim/SimulatedEventLog.h"
#include "tests/platform/av/CaptureFixture.h"

namespace {

using av::AuthorizationStatus;
using av::SimulatedCaptureSystem;
using namespace std::chrono_literals;

using CaptureSystemTest = CaptureFixture;

TEST_F(CaptureSystemTest, DiscoveryListsTheCamerasInTheOrderAdded) {
    auto second = capture->addBrio(0x14100000);
    auto other = capture->addDevice("FaceTime HD Camera", "0x1", {});
    auto devices = av::CaptureSystem::current()->externalVideoDevices();
    // Three, because the fixture's `brio` was attached before the test added its two. The
    // assertion stops the test here, since the indexing below would run past a shorter list.
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0], brio);
    EXPECT_EQ(devices[1], second);
    EXPECT_EQ(devices[2], other);

    capture->removeDevice(second);
    EXPECT_EQ(av::CaptureSystem::current()->externalVideoDevices().size(), 2u);
}

TEST_F(CaptureSystemTest, ABrioCarriesItsModelAndLocationIdentifiers) {
    EXPECT_EQ(brio->modelID(), "UVC Camera VendorID_1133 ProductID_2142");
    // The identifier is one hex number: the location 0x14200000, then vendor 1133 (0x046d), then
    // product 2142 (0x085e).
    EXPECT_EQ(brio->uniqueID(), "0x14200000046d085e");
    // Leading zeros are not printed, so location 0 also loses the zero in front of 46d. The next
    // line takes the largest 32-bit location, which must survive unchanged above the 32 bits of
    // vendor and product.
    EXPECT_EQ(av::SimulatedBrio::uniqueID(0), "0x46d085e");
    EXPECT_EQ(av::SimulatedBrio::uniqueID(0xffffffff), "0xffffffff046d085e");
    EXPECT_TRUE(brio->isConnected());
    EXPECT_FALSE(brio->isSuspended());
    EXPECT_FALSE(brio->isInUseByAnotherApplication());
    // The result is optional: this expects a value that is present and false, which differs from
    // having no value.
    EXPECT_EQ(brio->isAutoVideoFrameRateEnabled(), std::optional<bool>{false});
    ASSERT_FALSE(brio->formats().empty());
    EXPECT_EQ(brio->activeFormat(), brio->formats().front());
}

TEST_F(CaptureSystemTest, EveryBrioHasFormatObjectsOfItsOwn) {
    auto second = capture->addBrio(0x14100000);
    ASSERT_EQ(second->formats().size(), brio->formats().size());
    // Compares the format handles rather than their contents. Two cameras with equal format lists
    // must still not share the objects, because a format is matched by identity, as with the
    // active format.
    EXPECT_NE(second->formats().front(), brio->formats().front());
}

TEST(SimulatedBrio, RangedFormatsSpanEachFormatsFastestToSlowestRate) {
    auto fixed = av::SimulatedBrio::formats();
    auto ranged = av::SimulatedBrio::rangedFormats();
    ASSERT_EQ(ranged.size(), fixed.size());
    for (size_t i = 0; i < fixed.size(); ++i) {
        EXPECT_EQ(ranged[i]->formatDescription(), fixed[i]->formatDescription());
        const auto& ranges = ranged[i]->videoSupportedFrameRateRanges();
        ASSERT_EQ(ranges.size(), 1u);
        for (const auto& original : fixed[i]->videoSupportedFrameRateRanges()) {
            // A frame duration is the inverse of a rate, so the shortest duration belongs to the
            // fastest rate. The single range must reach at least as far as each fixed range at
            // both ends.
            EXPECT_LE(ranges[0].minFrameDuration, original.minFrameDuration);
            EXPECT_GE(ranges[0].maxFrameDuration, original.maxFrameDuration);
            EXPECT_GE(ranges[0].maxFrameRate, original.maxFrameRate);
        }
        // Formats with several fixed rates must give a range of real width. With a single rate
        // both ends may coincide, so nothing is asked of it.
        if (fixed[i]->videoSupportedFrameRateRanges().size() > 1) {
            EXPECT_LT(ranges[0].minFrameDuration, ranges[0].maxFrameDuration);
        }
    }
}

// One row of the permission table: the status before the request, the answer scripted for the
// user, what the callback must hear, and the status that must remain afterwards.
struct AccessCase {
    AuthorizationStatus status;
    SimulatedCaptureSystem::AccessAnswer answer;
    bool granted;
    AuthorizationStatus after;
};

class AccessTest : public CaptureFixture, public testing::WithParamInterface<AccessCase> {};

TEST_P(AccessTest, AnswersOnItsOwnQueueAfterTheRequestReturns) {
    const auto& param = GetParam();
    capture->setAuthorizationStatus(param.status);
    capture->setAccessAnswer(param.answer);
    EXPECT_EQ(av::CaptureSystem::current()->authorizationStatus(av::MediaType::video),
              param.status);

    std::vector<bool> answers;
    av::CaptureSystem::current()->requestAccess(av::MediaType::video,
                                                [&](bool granted) { answers.push_back(granted); });
    // The callback has to be queued, not called from within the request. It holds `answers` by
    // reference, so the queue is drained below while that vector is still alive.
    EXPECT_TRUE(answers.empty());
    env.scheduler().runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{param.granted});
    EXPECT_EQ(capture->authorizationStatus(av::MediaType::video), param.after);
    // The request is counted even when the status was already settled and the scripted answer
    // played no part.
    EXPECT_EQ(capture->accessRequestCount(), 1);
}

// The settled statuses are paired with the opposite scripted answer, so consulting the script by
// mistake would show: authorized with deny must still report true. Only notDetermined takes the
// scripted answer, and it then moves to authorized or denied to match.
INSTANTIATE_TEST_SUITE_P(
    EveryStatus, AccessTest,
    testing::Values(
        AccessCase{AuthorizationStatus::authorized, SimulatedCaptureSystem::AccessAnswer::deny,
                   true, AuthorizationStatus::authorized},
        AccessCase{AuthorizationStatus::denied, SimulatedCaptureSystem::AccessAnswer::grant, false,
                   AuthorizationStatus::denied},
        AccessCase{AuthorizationStatus::restricted, SimulatedCaptureSystem::AccessAnswer::grant,
                   false, AuthorizationStatus::restricted},
        AccessCase{AuthorizationStatus::notDetermined, SimulatedCaptureSystem::AccessAnswer::grant,
                   true, AuthorizationStatus::authorized},
        AccessCase{AuthorizationStatus::notDetermined, SimulatedCaptureSystem::AccessAnswer::deny,
                   false, AuthorizationStatus::denied}));

TEST_F(CaptureSystemTest, APendingRequestWaitsForTheUsersAnswer) {
    capture->setAuthorizationStatus(AuthorizationStatus::notDetermined);
    capture->setAccessAnswer(SimulatedCaptureSystem::AccessAnswer::pending);
    std::vector<bool> answers;
    capture->requestAccess(av::MediaType::video, [&](bool granted) { answers.push_back(granted); });
    // Ten simulated seconds pass to show that a pending request is not settled by time; the status
    // stays undetermined too.
    env.scheduler().advance(10s);
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(capture->authorizationStatus(av::MediaType::video),
              AuthorizationStatus::notDetermined);

    // The answer settles both the waiting callback and the stored status. The scheduler runs
    // before the check so that a queued callback gets delivered.
    capture->answerAccessRequests(false);
    env.scheduler().runUntilIdle();
    EXPECT_EQ(answers, std::vector<bool>{false});
    EXPECT_EQ(capture->authorizationStatus(av::MediaType::video), AuthorizationStatus::denied);
}

TEST_F(CaptureSystemTest, AnInlineAnswerComesBeforeTheRequestReturns) {
    capture->setAuthorizationStatus(AuthorizationStatus::notDetermined);
    // The second argument selects the inline answer. The scheduler is deliberately not run in this
    // test, so a queued callback would leave `answers` empty.
    capture->setAccessAnswer(SimulatedCaptureSystem::AccessAnswer::grant, true);
    std::vector<bool> answers;
    capture->requestAccess(av::MediaType::video, [&](bool granted) { answers.push_back(granted); });
    EXPECT_EQ(answers, std::vector<bool>{true});
}

TEST_F(CaptureSystemTest, InputsFailForScriptedErrorsAndDisconnectedCameras) {
    const av::Error busy{"test", 7, "busy"};
    capture->setDeviceInputError(busy);
    auto refused = av::CaptureDeviceInput::make(brio);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), busy);

    // Clearing the scripted error lets the same camera open, which shows that the refusal came
    // from the script and not from the camera.
    capture->setDeviceInputError(std::nullopt);
    auto made = av::CaptureDeviceInput::make(brio);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ((*made)->device(), brio);

    // No error is scripted at this point, so the disconnection alone must make the input fail.
    brio->setConnected(false);
    EXPECT_FALSE(av::CaptureDeviceInput::make(brio).has_value());
}

TEST_F(CaptureSystemTest, SessionsTakeOneCameraAndEachOutputOnce) {
    auto session = av::CaptureSession::make();
    // Dereferenced without a check, which relies on the camera being connected and no input error
    // being scripted.
    auto input = *av::CaptureDeviceInput::make(brio);
    auto second = *av::CaptureDeviceInput::make(capture->addBrio(0x14100000));
    auto output = av::CaptureVideoDataOutput::make();

    EXPECT_FALSE(session->canAddInput(nullptr));
    session->addInput(input);
    EXPECT_FALSE(session->canAddInput(second));
    // Adding an input that canAddInput refuses must leave the session as it was: the list below
    // still holds just the first.
    session->addInput(second);
    EXPECT_EQ(session->inputs(), std::vector{input});

    session->addOutput(output);
    EXPECT_FALSE(session->canAddOutput(output));
    EXPECT_EQ(session->outputs(), std::vector{output});

    session->removeOutput(output);
    session->removeInput(input);
    EXPECT_TRUE(session->outputs().empty());
    EXPECT_TRUE(session->inputs().empty());
    // Removing the first camera frees the place, so the one refused earlier is now acceptable.
    EXPECT_TRUE(session->canAddInput(second));
}

TEST_F(CaptureSystemTest, ScriptedSessionRefusals) {
    capture->setSessionBehaviour(
        {.refuseInputs = true, .refuseOutputs = true, .failToStart = true});
    auto session = av::CaptureSession::make();
    EXPECT_FALSE(session->canAddInput(*av::CaptureDeviceInput::make(brio)));
    EXPECT_FALSE(session->canAddOutput(av::CaptureVideoDataOutput::make()));

    int errors = 0;
    // The observer has to be registered before the start. The error count is checked without
    // running the scheduler, so the notification must arrive during startRunning.
    center->addObserver(av::captureSessionRuntimeErrorNotification, session,
                        [&](const auto&) { ++errors; });
    session->startRunning();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(errors, 1);
}

TEST_F(CaptureSystemTest, OutputsOfferTheScriptedPixelFormats) {
    EXPECT_EQ(av::CaptureVideoDataOutput::make()->availableVideoPixelFormatTypes().front(),
              cm::pixelFormat420v);
    capture->setAvailablePixelFormats({cm::fourCC("BGRA")});
    EXPECT_EQ(av::CaptureVideoDataOutput::make()->availableVideoPixelFormatTypes(),
              std::vector<cm::FourCC>{cm::fourCC("BGRA")});
}

TEST_F(CaptureSystemTest, TheConnectionExistsInASessionAndMirrorsOnlyWhenNotAutomatic) {
    auto session = av::CaptureSession::make();
    auto output = av::CaptureVideoDataOutput::make();
    // An output outside a session has no connection; it appears once the session holds both a
    // camera and this output, and then for video but not audio.
    EXPECT_EQ(output->connectionWithMediaType(av::MediaType::video), nullptr);
    session->addInput(*av::CaptureDeviceInput::make(brio));
    session->addOutput(output);
    EXPECT_EQ(output->connectionWithMediaType(av::MediaType::audio), nullptr);
    auto connection = output->connectionWithMediaType(av::MediaType::video);
    ASSERT_NE(connection, nullptr);
    ASSERT_TRUE(connection->isVideoMirroringSupported());
    EXPECT_TRUE(connection->isVideoMirrored());

    // While mirroring is automatic, a manual change is dropped and counted, and the picture stays
    // mirrored.
    connection->setVideoMirrored(false);
    EXPECT_TRUE(connection->isVideoMirrored());
    EXPECT_EQ(connection->ignoredMirroringChanges(), 1);

    // Automatic adjustment must be switched off first; the same call that was ignored above then
    // takes effect.
    connection->setAutomaticallyAdjustsVideoMirroring(false);
    connection->setVideoMirrored(false);
    EXPECT_FALSE(connection->isVideoMirrored());
}

TEST(CaptureConnection, WithoutMirroringSupportNothingMirrors) {
    av::CaptureConnection connection{false, true};
    // Automatic adjustment is off here, so the ignored change can be put down to the missing
    // support alone.
    connection.setAutomaticallyAdjustsVideoMirroring(false);
    connection.setVideoMirrored(true);
    EXPECT_FALSE(connection.isVideoMirrored());
    EXPECT_EQ(connection.ignoredMirroringChanges(), 1);
}

TEST_F(CaptureSystemTest, TheLogShowsTheOrderOfConfigurationSteps) {
    auto session = av::CaptureSession::make();
    // Drops entries left by the setup, because the log is compared as a whole and one extra entry
    // would fail the test.
    capture->log().clear();
    ASSERT_TRUE(brio->lockForConfiguration().has_value());
    session->beginConfiguration();
    brio->setActiveFormat(format(1280, 720));
    // 333333/10000000 s is about 33.3 ms, or 30 frames per second. Giving the minimum and maximum
    // the same duration pins the rate instead of leaving a range.
    brio->setActiveVideoMinFrameDuration(cm::Time::make(333333, 10000000));
    brio->setActiveVideoMaxFrameDuration(cm::Time::make(333333, 10000000));
    session->commitConfiguration();
    brio->unlockForConfiguration();
    // Set after the unlock, so it affects only the second attempt, which must be logged as a
    // refusal and must not raise the lock depth checked below.
    brio->setLockError(av::Error{"d", 1, "no"});
    EXPECT_FALSE(brio->lockForConfiguration().has_value());

    EXPECT_EQ(capture->log().entries(),
              (std::vector<std::string>{
                  "device.lock", "session.beginConfiguration", "device.setActiveFormat",
                  "device.setActiveVideoMinFrameDuration", "device.setActiveVideoMaxFrameDuration",
                  "session.commitConfiguration", "device.unlock", "device.lockRefused"}));
    EXPECT_EQ(brio->lockDepth(), 0);
    // No violations are counted because each device setting was made between the lock and the
    // unlock.
    EXPECT_EQ(brio->configurationViolations(), 0);
}

}  // namespace
