/*
 * Exercises a camera device against a recording feed, in-memory defaults and a simulated camera
 * host, all on virtual time. A written mode is checked, stored and announced at once, and takes
 * effect 70 ms later, or 70 ms after the last stop if a client is streaming. A change of location
 * alone is taken over in place, while a new size or rate replaces the device and its stream, with
 * 200 ms between removal and registration. Clients share one run of the feed, and reports from the
 * feed count only for the run they belong to. Reports arrive by posting, so a test has to run the
 * queue before it looks for their effect.
 */
#include "extension/core/CameraDevice.h"

#include <gtest/gtest.h>

#include "extension/core/CameraError.h"
#include "extension/core/CameraFrames.h"
#include "extension/core/CameraProperty.h"
#include "platform/cmio/Device.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Stream.h"
#include "tests/extension/core/CameraFixture.h"

namespace holvane {

using namespace std::chrono_literals;
using State = CameraStatus::State;

namespace {

const std::string modeName = propertyName(CameraProperty::mode);
const std::string statusName = propertyName(CameraProperty::status);
const std::string model(cmio::property::deviceModel);
const std::string transport(cmio::property::deviceTransportType);
// Calls made through the framework interface answer with cmio::Error, so the camera's own codes
// are converted once here for comparison.
const cmio::Error invalidSelection = frameworkError(CameraError::invalidSelection);
const cmio::Error inactiveStream = frameworkError(CameraError::inactiveStream);

using CameraDeviceTest = CameraFixture;

TEST(CameraDeviceConstructionTest, ReadsTheStoredSelectionOnceAndNeverRepairsIt) {
    struct Case {
        const char* name;
        // An empty optional means that the key is missing, which differs from a value of the wrong
        // type.
        std::optional<foundation::DefaultsValue> stored;
        CameraOutput expected;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, CameraOutput::standard},
        {"valid text", std::string("1:7:1280:720:60000"), outputOf(7, 1280, 720, 60000)},
        {"invalid text", std::string("1:0:1921:1080:30000"), CameraOutput::standard},
        {"not a text", int64_t{12}, CameraOutput::standard},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedEnvironment env;
        // The stored value goes in through the constructor, so writeCount below counts only what
        // the device itself writes.
        auto defaults = c.stored ? std::make_shared<foundation::MemoryUserDefaults>(
                                       std::map<std::string, foundation::DefaultsValue>{
                                           {std::string(CameraDevice::storageKey), *c.stored}})
                                 : std::make_shared<foundation::MemoryUserDefaults>();
        auto camera = CameraDevice::make(std::make_shared<RecordingFeed>(), defaults);
        ASSERT_TRUE(camera);
        EXPECT_EQ((*camera)->requested(), c.expected);
        EXPECT_EQ((*camera)->source()->output(), c.expected);
        EXPECT_EQ((*camera)->state(), State::idle);
        // An unusable value is replaced by the standard output in memory only; the stored one
        // stays as it was.
        EXPECT_EQ(defaults->writeCount(), 0);
        EXPECT_EQ(defaults->objectForKey(std::string(CameraDevice::storageKey)), c.stored);
        // Built but registered nowhere: the provider does that.
        EXPECT_EQ((*camera)->device()->provider(), nullptr);
        EXPECT_EQ((*camera)->registry(), nullptr);
        // The stream points back to its device. Replacing the device later clears this link on the
        // old stream.
        EXPECT_EQ((*camera)->source()->owner(), *camera);
        EXPECT_EQ((*camera)->device()->streams(), std::vector{(*camera)->source()->stream()});
    }
}

TEST_F(CameraDeviceTest, TheFrameworkDeviceCarriesTheFixedNameAndIdentifier) {
    const auto& device = camera->device();
    EXPECT_EQ(device->localizedName(), "Holvane Camera");
    EXPECT_EQ(device->deviceID(), CameraDevice::deviceID);
    EXPECT_FALSE(device->legacyDeviceID());
    EXPECT_EQ(device->source(), camera);
    EXPECT_EQ(host->devices(), std::vector{device});
}

// An unknown name is left out of the answer and does not turn it into an error, so asking for five
// names here gives four entries.
TEST_F(CameraDeviceTest, AnswersEachAskedPropertyAndLeavesTheRestOut) {
    auto answer = readDevice({model, transport, modeName, statusName, "4cc_nope_glob_0000"});
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->size(), 4u);
    EXPECT_EQ(answer->at(model), (cmio::PropertyState{std::string("Holvane BRIO"), std::nullopt}));
    EXPECT_EQ(answer->at(transport), (cmio::PropertyState{int64_t{0x76697274}, std::nullopt}));
    EXPECT_EQ(answer->at(modeName),
              (cmio::PropertyState{std::string("1:0:1920:1080:30000"), std::nullopt}));
    EXPECT_EQ(answer->at(statusName),
              (cmio::PropertyState{std::string("idle|1:0:1920:1080:30000"),
                                   cmio::PropertyAttributes{{}, {}, {}, true}}));

    // Even when none of the names is known, the result is a success with an empty set.
    auto none = readDevice({"4cc_nope_glob_0000", ""});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());

    // The outer optional tells whether the answer arrived at all, the inner expected whether it
    // was a success.
    std::optional<std::expected<cmio::PropertySet, cmio::Error>> available;
    host->deviceAvailableProperties(camera->device(),
                                    [&](auto answer) { available.emplace(answer); });
    run();
    ASSERT_TRUE(available && *available);
    EXPECT_EQ(**available, (cmio::PropertySet{model, transport, modeName, statusName}));
}

TEST_F(CameraDeviceTest, TwoClientsShareOneFeedRun) {
    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(connect(bob));
    ASSERT_TRUE(start(alice));
    ASSERT_TRUE(start(bob));
    // The second client joins the run that the first one started, so neither the feed nor the
    // status notices see another start.
    EXPECT_EQ(feed->starts.size(), 1u);
    EXPECT_EQ(camera->clients(), 2);
    EXPECT_EQ(statusNotices(), std::vector<std::string>{"starting|1:0:1920:1080:30000"});
    EXPECT_EQ(feed->starts[0].output, CameraOutput::standard);
    // The feed receives the stream's own frames object, which is how its pictures reach the
    // clients of that stream.
    EXPECT_EQ(feed->starts[0].frames, camera->source()->frames());
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].device, camera->device());
    EXPECT_EQ(notices[0].properties.size(), 1u);
    EXPECT_EQ(notices[0].properties.at(statusName).attributes,
              (cmio::PropertyAttributes{{}, {}, {}, true}));

    ASSERT_TRUE(stop(alice));
    // One client is left, so the feed keeps running until the second stop.
    EXPECT_EQ(feed->stops, 0);
    ASSERT_TRUE(stop(bob));
    EXPECT_EQ(feed->stops, 1);
    EXPECT_EQ(statusNotices(), (std::vector<std::string>{"starting|1:0:1920:1080:30000",
                                                         "idle|1:0:1920:1080:30000"}));
    // One run, from first start to last stop, takes the generation to 2, however many clients
    // shared it.
    EXPECT_EQ(camera->generation(), 2);
}

TEST_F(CameraDeviceTest, StopsWithoutAMatchingStartDoNothing) {
    // Calling the stream directly goes round the host and its clients, so a stop without a start
    // can reach the device.
    auto& stream = *camera->source();
    ASSERT_TRUE(stream.stopStream());
    // The count must not fall below zero, or the next start would not be seen as the first one.
    EXPECT_EQ(camera->clients(), 0);

    ASSERT_TRUE(stream.startStream());
    ASSERT_TRUE(stream.stopStream());
    ASSERT_TRUE(stream.stopStream());
    EXPECT_EQ(camera->clients(), 0);
    EXPECT_EQ(feed->stops, 1);
    // The surplus stops change neither the feed nor the generation.
    EXPECT_EQ(camera->generation(), 2);
    EXPECT_EQ(statusNotices().size(), 2u);
}

TEST_F(CameraDeviceTest, ReportsOfTheCurrentRunAreAnnouncedInOrder) {
    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(start(alice));
    // The first argument is the position of the run in feed->starts, so 0 reports for the first
    // run.
    feed->report(0, State::starting);
    feed->report(0, State::streaming);
    feed->report(0, State::repeating);
    // Reports cross from the capture queue by posting: nothing is shown before the main queue
    // runs them.
    EXPECT_EQ(statusNotices().size(), 1u);
    run();
    // The first line comes from the start itself and the second from the feed's own report. Equal
    // states in a row are announced again, not merged.
    EXPECT_EQ(statusNotices(),
              (std::vector<std::string>{
                  "starting|1:0:1920:1080:30000", "starting|1:0:1920:1080:30000",
                  "streaming|1:0:1920:1080:30000", "repeating|1:0:1920:1080:30000"}));
    EXPECT_EQ(camera->state(), State::repeating);
}

TEST_F(CameraDeviceTest, ReportsOfAStoppedOrEarlierRunAreDropped) {
    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(start(alice));
    // Posted by the first run before the stop, arriving after the next start.
    feed->report(0, State::streaming);
    auto& stream = *camera->source();
    // Stopping and starting before the queue runs puts the posted report of the first run into the
    // middle of the second. It must be dropped even though the device is streaming again.
    ASSERT_TRUE(stream.stopStream());
    ASSERT_TRUE(stream.startStream());
    run();
    // After the last stop.
    ASSERT_TRUE(stop(alice));
    // Run 1 is the latest one but has been stopped, and run 0 is older still, so neither may
    // change the idle state.
    feed->report(1, State::failed);
    feed->report(0, State::repeating);
    run();
    // Only the two starts and the two stops are announced; no reported state gets through.
    EXPECT_EQ(statusNotices(), (std::vector<std::string>{
                                   "starting|1:0:1920:1080:30000", "idle|1:0:1920:1080:30000",
                                   "starting|1:0:1920:1080:30000", "idle|1:0:1920:1080:30000"}));
    EXPECT_EQ(camera->state(), State::idle);
}

TEST_F(CameraDeviceTest, AReportThatOutlivesTheDeviceIsHarmless) {
    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(start(alice));
    // A copy of the callback that the feed was given, as a capture queue might still hold it after
    // the device is gone.
    auto update = feed->starts[0].update;
    host.reset();
    provider.reset();
    camera.reset();
    // Called with the device already released; what it posts is then run below and must find
    // nothing to act on.
    update(State::streaming);
    EXPECT_NO_FATAL_FAILURE(run());
}

// Accepted and stored are separate outcomes. Writing the current text is accepted but stores
// nothing, and so is a write that does not mention the mode. A refused write must leave the
// defaults, the requested output and the notices unchanged.
TEST_F(CameraDeviceTest, ModeWritesAreCheckedBeforeAnythingIsStored) {
    struct Case {
        const char* name;
        cmio::PropertiesDictionary written;
        bool accepted;
        bool stored;
    };
    using cmio::PropertyState;
    const std::string valid = "1:0:1280:720:30000";
    const Case cases[] = {
        {"new valid text", {{modeName, PropertyState{valid, {}}}}, true, true},
        {"the current text",
         {{modeName, PropertyState{std::string("1:0:1920:1080:30000"), {}}}},
         true,
         false},
        {"invalid text",
         {{modeName, PropertyState{std::string("1:0:1920:1081:30000"), {}}}},
         false,
         false},
        {"non-canonical text",
         {{modeName, PropertyState{std::string("1:00:1920:1080:30000"), {}}}},
         false,
         false},
        {"empty text", {{modeName, PropertyState{std::string(), {}}}}, false, false},
        {"oversized text",
         {{modeName, PropertyState{valid + std::string(4096, ' '), {}}}},
         false,
         false},
        {"a number", {{modeName, PropertyState{int64_t{30000}, {}}}}, false, false},
        {"a fraction", {{modeName, PropertyState{29.97, {}}}}, false, false},
        {"a time", {{modeName, PropertyState{cm::Time::make(1, 30), {}}}}, false, false},
        {"bytes",
         {{modeName, PropertyState{std::vector<uint8_t>(valid.begin(), valid.end()), {}}}},
         false,
         false},
        {"no value", {{modeName, PropertyState{}}}, false, false},
        {"no mode entry", {}, true, false},
        {"only status, model, transport and unknown",
         {{statusName, PropertyState{std::string("failed|1:0:1280:720:30000"), {}}},
          {model, PropertyState{std::string("Other"), {}}},
          {transport, PropertyState{int64_t{1}, {}}},
          {"4cc_nope_glob_0000", PropertyState{std::string(valid), {}}}},
         true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a newly built camera with nothing stored, so the counts below
        // belong to one write.
        build(std::nullopt);
        notices.clear();
        auto result = writeDevice(c.written);
        if (c.accepted) {
            EXPECT_TRUE(result);
        } else {
            EXPECT_EQ(result.error(), invalidSelection);
        }
        EXPECT_EQ(defaults->writeCount(), c.stored ? 1 : 0);
        EXPECT_EQ(camera->requested(),
                  c.stored ? outputOf(0, 1280, 720, 30000) : CameraOutput::standard);
        // The text is stored exactly as written, which works because only the canonical spelling
        // is accepted: 1:00 in place of 1:0 is refused.
        EXPECT_EQ(defaults->stringForKey(std::string(CameraDevice::storageKey)),
                  c.stored ? std::optional(valid) : std::nullopt);
        EXPECT_EQ(modeNotices(), c.stored ? std::vector{valid} : std::vector<std::string>{});
        for (const auto& notice : notices) {
            EXPECT_FALSE(notice.properties.at(modeName).attributes);
        }
        // Only a write that was stored leaves a change waiting.
        EXPECT_EQ(camera->changeQueued(), c.stored);
        auto read = readDevice({modeName, statusName});
        ASSERT_TRUE(read);
        EXPECT_EQ(textOf(read->at(modeName)), c.stored ? valid : "1:0:1920:1080:30000");
        // No time has passed, so the status still names the output in service while the mode
        // already names the one asked for.
        EXPECT_EQ(textOf(read->at(statusName)), "idle|1:0:1920:1080:30000");
    }
}

// The delay runs from the first write and is not restarted. With writes at 0, 20 and 40 ms, the
// change is applied at 70 ms and takes the value written last.
TEST_F(CameraDeviceTest, ThreeWritesWithinTheApplyDelayApplyOnlyTheLast) {
    ASSERT_TRUE(writeMode("1:0:1280:720:30000"));
    advance(20ms);
    ASSERT_TRUE(writeMode("1:0:640:480:30000"));
    advance(20ms);
    ASSERT_TRUE(writeMode("1:0:3840:2160:30000"));
    auto original = camera->source();
    advance(29ms);
    // This is 69 ms after the first write, one short of the delay.
    EXPECT_EQ(camera->source(), original);
    EXPECT_EQ(removeAttempts(), 0u);

    advance(1ms);
    EXPECT_EQ(removeAttempts(), 1u);
    EXPECT_EQ(camera->source()->output(), outputOf(0, 3840, 2160, 30000));
    advance(1s);
    // Nothing is left over from the two earlier writes: there is one removal and, 200 ms after it,
    // one registration.
    EXPECT_EQ(removeAttempts(), 1u);
    EXPECT_EQ(addAttempts().size(), 1u);
    // Each accepted write is announced by itself, including those that are never applied.
    EXPECT_EQ(modeNotices(), (std::vector<std::string>{"1:0:1280:720:30000", "1:0:640:480:30000",
                                                       "1:0:3840:2160:30000"}));
}

// The location does not affect the format of the stream, so the device and the stream stay the
// same objects and clients keep what they hold.
TEST_F(CameraDeviceTest, ALocationChangeIsTakenOverInPlace) {
    auto stream = camera->source();
    auto device = camera->device();
    ASSERT_TRUE(writeMode("1:5:1920:1080:30000"));
    advance(69ms);
    EXPECT_EQ(stream->output().location, 0u);
    advance(1ms);
    EXPECT_EQ(camera->source(), stream);
    EXPECT_EQ(camera->device(), device);
    EXPECT_EQ(stream->output().location, 5u);
    // The status text contains the location, so taking it over has to be announced although the
    // state is still idle.
    EXPECT_EQ(statusNotices(), std::vector<std::string>{"idle|1:5:1920:1080:30000"});
    EXPECT_TRUE(env.cameraHost()->registrationEvents().empty());

    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(start(alice));
    EXPECT_EQ(feed->starts.at(0).output.location, 5u);
}

TEST_F(CameraDeviceTest, ARebuiltDeviceIsRegisteredSilently200msAfterTheRebuild) {
    auto oldStream = camera->source();
    auto oldDevice = camera->device();
    ASSERT_TRUE(writeMode("1:0:1280:720:60000"));
    // Drops the notice of the mode write, so that the check for silence below covers the rebuild
    // alone.
    notices.clear();
    advance(70ms);

    EXPECT_NE(camera->source(), oldStream);
    EXPECT_NE(camera->device(), oldDevice);
    EXPECT_EQ(camera->source()->output(), outputOf(0, 1280, 720, 60000));
    // New objects under the same identifiers, so to clients it remains the same camera with the
    // same stream.
    EXPECT_EQ(camera->device()->deviceID(), oldDevice->deviceID());
    EXPECT_EQ(camera->source()->stream()->streamID(), oldStream->stream()->streamID());
    EXPECT_TRUE(camera->publishing());
    // Between removal and registration the host lists no device at all.
    EXPECT_TRUE(host->devices().empty());
    EXPECT_EQ(oldStream->owner(), nullptr);

    advance(199ms);
    EXPECT_TRUE(addAttempts().empty());
    advance(1ms);
    // The times count from the start of the test: 70 ms of delay plus 200 ms of pause. The flag
    // tells whether the host accepted the attempt.
    EXPECT_EQ(addAttempts(), (std::vector<std::pair<dispatch::Time, bool>>{{270ms, true}}));
    EXPECT_EQ(host->devices(), std::vector{camera->device()});
    EXPECT_FALSE(camera->publishing());
    EXPECT_TRUE(notices.empty());

    // Asked through the host, so this also shows that the new device is the one being reached.
    auto read = readDevice({statusName, modeName});
    ASSERT_TRUE(read);
    EXPECT_EQ(textOf(read->at(statusName)), "idle|1:0:1280:720:60000");

    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(start(alice));
    ASSERT_EQ(feed->starts.size(), 1u);
    // A start after the change must hand the feed the new output and the new stream's frames, with
    // nothing kept from the replaced one.
    EXPECT_EQ(feed->starts[0].output, outputOf(0, 1280, 720, 60000));
    EXPECT_EQ(feed->starts[0].frames, camera->source()->frames());
}

TEST_F(CameraDeviceTest, TheReplacedStreamIsOutOfService) {
    auto oldStream = camera->source();
    ASSERT_TRUE(writeMode("1:0:1280:720:60000"));
    advance(300ms);

    // Once replaced, the old stream admits no client and refuses to start, while a stop is still
    // answered with success and has no effect on the count.
    EXPECT_FALSE(oldStream->authorizedToStartStream(alice));
    EXPECT_EQ(oldStream->startStream().error(), inactiveStream);
    EXPECT_TRUE(oldStream->stopStream());
    EXPECT_EQ(camera->clients(), 0);
    EXPECT_TRUE(feed->starts.empty());
    auto durations =
        oldStream->streamProperties({std::string(cmio::property::streamFrameDuration)});
    ASSERT_TRUE(durations);
    // The old stream goes on describing itself: 1000/30000 s is its 30 fps, not the 60 fps of the
    // new one.
    EXPECT_TRUE(cm::identical(*durations->frameDuration(), cm::Time::make(1000, 30000)));

    // A stream that is still owned but no longer current is refused by the device itself.
    EXPECT_EQ(camera->startStreaming(*oldStream).error(), CameraError::inactiveStream);
    // A stop from a stream that is not the current one must not lower the count of the current
    // one.
    camera->stopStreaming(*oldStream);
    EXPECT_EQ(camera->clients(), 0);

    ASSERT_TRUE(connect(alice));
    std::optional<std::expected<void, cmio::Error>> result;
    // The same refusal must hold for a client that comes through the host with a stream it kept.
    host->startStream(alice, oldStream->stream(), [&](auto answer) { result.emplace(answer); });
    run();
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
}

TEST_F(CameraDeviceTest, ARefusingProviderGetsQuickRetriesThenOneAttemptEvery3_2s) {
    env.cameraHost()->refuseAddDeviceUntilAllowed();
    ASSERT_TRUE(writeMode("1:0:1280:720:60000"));
    notices.clear();
    // This ends exactly at 870 ms, when the fourth attempt is made.
    advance(70ms + 800ms);
    using Attempts = std::vector<std::pair<dispatch::Time, bool>>;
    // The first attempt at 270 ms is followed by three retries, 200 ms apart. Once the last of
    // them is refused, the state is failed.
    EXPECT_EQ(addAttempts(),
              (Attempts{{270ms, false}, {470ms, false}, {670ms, false}, {870ms, false}}));
    EXPECT_EQ(camera->state(), State::failed);
    EXPECT_TRUE(camera->publishing());

    advance(3199ms);
    EXPECT_EQ(addAttempts().size(), 4u);
    advance(1ms);
    // The slow interval counts from the last quick attempt: 870 ms + 3200 ms = 4070 ms, then 7270
    // ms and 10470 ms.
    EXPECT_EQ(addAttempts().back(), (std::pair<dispatch::Time, bool>{4070ms, false}));
    advance(3200ms);
    EXPECT_EQ(addAttempts().back(), (std::pair<dispatch::Time, bool>{7270ms, false}));
    EXPECT_EQ(addAttempts().size(), 6u);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(camera->device()->undeliveredNotices(), 0u);

    env.cameraHost()->allowAddDevice();
    advance(3200ms);
    EXPECT_EQ(addAttempts().back(), (std::pair<dispatch::Time, bool>{10470ms, true}));
    EXPECT_FALSE(camera->publishing());
    // The failed state was never announced, as there was no registered device to announce it on.
    // The notice of success is therefore the first one that clients get.
    EXPECT_EQ(statusNotices(), std::vector<std::string>{"idle|1:0:1280:720:60000"});
    advance(10s);
    // Three more slow intervals would fit into these 10 s, so an unchanged count shows that the
    // retries ended with the success.
    EXPECT_EQ(addAttempts().size(), 7u);
}

TEST_F(CameraDeviceTest, NothingIsAnnouncedWhileTheRebuiltDeviceWaits) {
    env.cameraHost()->refuseAddDevice(1);
    ASSERT_TRUE(writeMode("1:0:1280:720:60000"));
    notices.clear();
    // The rebuild was at 70 ms and the first attempt is due at 270 ms, so the device is registered
    // nowhere at this point.
    advance(100ms);
    ASSERT_TRUE(camera->publishing());

    // Clients cannot reach a device that is registered nowhere.
    EXPECT_EQ(writeMode("1:0:640:480:30000").error(),
              cmio::frameworkError(cmio::FrameworkError::unknownDevice));
    EXPECT_EQ(camera->requested(), outputOf(0, 1280, 720, 60000));

    // What the sources are still asked directly changes state, but none of it is announced, not
    // even to a device that nobody could hear.
    ASSERT_TRUE(camera->source()->startStream());
    feed->report(0, State::streaming);
    run();
    // With the start before it, this is a complete run carried out while the device is waiting.
    ASSERT_TRUE(camera->source()->stopStream());
    cmio::PropertiesDictionary mode{
        {modeName, cmio::PropertyState{std::string("1:0:640:480:30000"), {}}}};
    // Calling the device directly is accepted where the host refused, but the new size does not
    // come into service: the last status below still names 1280 by 720.
    ASSERT_TRUE(camera->setDeviceProperties(cmio::DeviceProperties(mode)));
    advance(100ms);
    EXPECT_EQ(camera->state(), State::failed);
    EXPECT_TRUE(notices.empty());
    EXPECT_EQ(camera->device()->undeliveredNotices(), 0u);

    // The first accepted registration ends the failed state with one announcement.
    advance(270ms);
    // The clock is now at 470 ms. The attempt at 270 ms was the one refused, and the retry 200 ms
    // later was accepted.
    EXPECT_EQ(addAttempts().size(), 2u);
    EXPECT_FALSE(camera->publishing());
    EXPECT_EQ(statusNotices(), std::vector<std::string>{"idle|1:0:1280:720:60000"});
}

TEST_F(CameraDeviceTest, ARefusedRemovalFailsTheApplyAndKeepsTheOldDeviceInService) {
    // Only one removal is refused, so a second try can succeed.
    env.cameraHost()->refuseRemoveDevice(1);
    auto stream = camera->source();
    auto device = camera->device();
    ASSERT_TRUE(writeMode("1:0:1280:720:60000"));
    advance(70ms);
    EXPECT_EQ(camera->source(), stream);
    EXPECT_EQ(camera->device(), device);
    EXPECT_EQ(host->devices(), std::vector{device});
    EXPECT_EQ(stream->owner(), camera);
    // The requested output keeps the new value although the old one stays in service, which is why
    // the failed status below still names 1920 by 1080.
    EXPECT_EQ(camera->requested(), outputOf(0, 1280, 720, 60000));
    EXPECT_EQ(statusNotices(), std::vector<std::string>{"failed|1:0:1920:1080:30000"});
    advance(1s);
    // Unlike a refused registration, a refused removal is not retried by itself.
    EXPECT_EQ(removeAttempts(), 1u);

    // The next accepted write tries again, even with the same value.
    ASSERT_TRUE(writeMode("1:0:1280:720:60000"));
    // 70 ms to apply and 200 ms to register. Writing the value already requested normally changes
    // nothing, but after a failed apply it has to queue the change again.
    advance(270ms);
    EXPECT_EQ(camera->source()->output(), outputOf(0, 1280, 720, 60000));
    EXPECT_EQ(host->devices(), std::vector{camera->device()});
}

TEST_F(CameraDeviceTest, AChangeWrittenWhileStreamingWaitsForTheLastStop) {
    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(start(alice));
    notices.clear();
    ASSERT_TRUE(writeMode("1:0:1280:720:60000"));
    // The write is announced at once, even though the stream in use keeps its old output.
    EXPECT_EQ(modeNotices(), std::vector<std::string>{"1:0:1280:720:60000"});
    feed->report(0, State::streaming);
    advance(1s);
    // Reports of the current run go on being announced with the output that is really streaming.
    EXPECT_EQ(statusNotices(), std::vector<std::string>{"streaming|1:0:1920:1080:30000"});
    EXPECT_EQ(removeAttempts(), 0u);

    ASSERT_TRUE(stop(alice));
    EXPECT_EQ(statusNotices().back(), "idle|1:0:1920:1080:30000");
    // The delay has to be measured from this stop and not from the write, which is more than a
    // second old by now.
    auto stopped = now();
    advance(69ms);
    EXPECT_EQ(removeAttempts(), 0u);
    advance(1ms);
    EXPECT_EQ(removeAttempts(), 1u);
    EXPECT_EQ(env.cameraHost()->registrationEvents().back().time, stopped + 70ms);
}

TEST_F(CameraDeviceTest, WithoutAProviderNothingIsAnnouncedOrRegistered) {
    SimulatedEnvironment local;
    // Made directly and never handed to a provider, unlike the fixture's camera.
    auto alone = CameraDevice::make(feed, std::make_shared<foundation::MemoryUserDefaults>());
    ASSERT_TRUE(alone);
    // Hides the fixture's camera of the same name, so the checks below look at the one without a
    // provider.
    auto& camera = *alone;
    cmio::PropertiesDictionary mode{
        {modeName, cmio::PropertyState{std::string("1:0:1280:720:60000"), {}}}};
    ASSERT_TRUE(camera->setDeviceProperties(cmio::DeviceProperties(mode)));
    local.scheduler().advance(1s);
    // The change is still applied, so the device does not depend on a provider to follow its
    // stored mode.
    EXPECT_EQ(camera->source()->output(), outputOf(0, 1280, 720, 60000));
    // With nowhere to register, the rebuilt device must not be left waiting for an attempt that
    // cannot come.
    EXPECT_FALSE(camera->publishing());
    EXPECT_EQ(camera->device()->undeliveredNotices(), 0u);
}

}  // namespace

}  // namespace holvane
