/*
 * Drives the camera provider, device and stream objects the way clients and a camera service
 * would, and checks replies, errors and the order of calls. A request enters through the host,
 * waits until the scheduler runs, reaches a recording source that logs it, and comes back through
 * a reply callback. Notices and samples go the other way, from device or stream to the camera
 * service, and are counted as undelivered when the device is not registered or no service is
 * installed. Later tests script refusals of registration, or replace the simulated camera host
 * with a hand-written service or with none.
 */
#include "platform/cmio/Host.h"

#include <gtest/gtest.h>

#include <optional>

#include "platform/cmio/Device.h"
#include "platform/cmio/FrameworkError.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Service.h"
#include "platform/cmio/Stream.h"
#include "tests/platform/cmio/RecordingSources.h"
#include "tests/support/SimulatedEnvironment.h"

using namespace std::chrono_literals;

namespace {

// Catches one reply of the host.
template <class T>
struct Answer {
    // Empty until the reply runs, which lets a test tell a pending request from one that was
    // answered with an error.
    std::optional<std::expected<T, cmio::Error>> result;
    // The callback keeps a pointer to this object, so the Answer must stay alive and in place
    // until the scheduler has delivered the reply.
    cmio::Host::Reply<T> reply() {
        return [this](std::expected<T, cmio::Error> answer) { result.emplace(std::move(answer)); };
    }
};

cmio::Error framework(cmio::FrameworkError failure) {
    return cmio::frameworkError(failure);
}

// Gives each test a started provider with one device and one stream, and two clients that are not
// connected yet. Members are built in the order written and destroyed in reverse, so the
// environment exists before the provider takes the main queue, and the log is there before the
// sources that keep a reference to it.
class HostTest : public ::testing::Test {
  protected:
    // The stream joins the device before the device is registered, and the service starts last. A
    // failed ASSERT here makes the test body be skipped. The successful add also enters the camera
    // host's event list, which the scripted refusal tests have to count.
    void SetUp() override {
        ASSERT_TRUE(device->addStream(stream));
        ASSERT_TRUE(provider->addDevice(device));
        cmio::Provider::startService(provider);
    }

    void run() { env.scheduler().runUntilIdle(); }

    // Runs the scheduler until it is idle and then takes the reply. If none came, the test is
    // marked as failed and the caller gets the error {"no reply", -1}, so that it still has a
    // result to inspect.
    template <class T>
    std::expected<T, cmio::Error> settle(Answer<T>& answer) {
        run();
        EXPECT_TRUE(answer.result.has_value()) << "no reply";
        return answer.result.value_or(std::unexpected(cmio::Error{"no reply", -1}));
    }

    // The answer is a local variable, so settle has to run the pending reply before this returns.
    // The start and stop helpers rely on the same order.
    std::expected<void, cmio::Error> connect(const cmio::Client& client) {
        Answer<void> answer;
        host->connect(client, answer.reply());
        return settle(answer);
    }
    std::expected<void, cmio::Error> start(const cmio::Client& client) {
        Answer<void> answer;
        host->startStream(client, stream, answer.reply());
        return settle(answer);
    }
    std::expected<void, cmio::Error> stop(const cmio::Client& client) {
        Answer<void> answer;
        host->stopStream(client, stream, answer.reply());
        return settle(answer);
    }

    SimulatedEnvironment env;
    CallLog log;
    std::shared_ptr<RecordingProviderSource> providerSource =
        std::make_shared<RecordingProviderSource>(log);
    std::shared_ptr<RecordingDeviceSource> deviceSource =
        std::make_shared<RecordingDeviceSource>(log);
    std::shared_ptr<RecordingStreamSource> streamSource =
        std::make_shared<RecordingStreamSource>(log);
    std::shared_ptr<cmio::Provider> provider =
        cmio::Provider::make(providerSource, dispatch::Queue::main());
    std::shared_ptr<cmio::Device> device =
        cmio::Device::make("Camera", "DEVICE-1", std::nullopt, deviceSource);
    std::shared_ptr<cmio::Stream> stream =
        cmio::Stream::make("Video", "STREAM-1", cmio::Stream::Direction::source,
                           cmio::Stream::ClockType::hostTime, streamSource);
    // The host is given the provider alone; devices and streams are named in each request and
    // looked up as registered or not.
    std::shared_ptr<cmio::Host> host = cmio::Host::make(provider);
    cmio::Client alice{"alice", 101, "local.alice"};
    cmio::Client bob{"bob", 102, "local.bob"};
};

TEST_F(HostTest, RequestsReachTheSourcesOnlyThroughTheClientQueue) {
    Answer<void> answer;
    host->connect(alice, answer.reply());
    // Connecting has only queued the work: until the scheduler runs, neither the source nor the
    // reply has been called.
    EXPECT_TRUE(log.calls.empty());
    EXPECT_FALSE(answer.result.has_value());

    EXPECT_TRUE(settle(answer));
    EXPECT_EQ(log.calls, std::vector<std::string>{"connect alice"});

    Answer<cmio::PropertiesDictionary> properties;
    host->deviceProperties(device, {std::string(cmio::property::deviceModel)}, properties.reply());
    // Still the one entry from connecting, because the property request is waiting in its turn.
    EXPECT_EQ(log.calls.size(), 1u);
    auto answered = settle(properties);
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->at(std::string(cmio::property::deviceModel)).value,
              cmio::PropertyValue(std::string("Model")));
    EXPECT_TRUE(log.allOnMainQueue);
}

TEST_F(HostTest, NothingIsAskedBeforeTheServiceStarts) {
    // Shares the provider source with the fixture's provider, but startService is not called for
    // this one. The client still gets a reply, and the empty log shows that the source was not
    // asked.
    auto idle = cmio::Provider::make(providerSource, dispatch::Queue::main());
    auto idleHost = cmio::Host::make(idle);
    Answer<void> answer;
    idleHost->connect(alice, answer.reply());
    EXPECT_EQ(settle(answer).error(), framework(cmio::FrameworkError::serviceNotStarted));
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(HostTest, AStartAsksForAuthorizationFirstAndIsRefusedWithoutIt) {
    // An unconnected client is turned away before authorization, which is why the log checked
    // below has no authorize entry ahead of the connect.
    EXPECT_EQ(start(alice).error(), framework(cmio::FrameworkError::notConnected));
    ASSERT_TRUE(connect(alice));

    streamSource->authorized = false;
    EXPECT_EQ(start(alice).error(), framework(cmio::FrameworkError::notAuthorized));
    EXPECT_EQ(log.calls, (std::vector<std::string>{"connect alice", "authorize alice"}));
    // The refused start must not have marked alice as streaming, or this stop would go through to
    // the source.
    EXPECT_EQ(stop(alice).error(), framework(cmio::FrameworkError::notStreaming));

    streamSource->authorized = true;
    EXPECT_TRUE(start(alice));
    // A repeated start is answered from the host's own state and leaves no trace in the log.
    EXPECT_EQ(start(alice).error(), framework(cmio::FrameworkError::alreadyStreaming));
    EXPECT_TRUE(stop(alice));
    // The two authorize entries belong to the refused start and to the accepted one. The start
    // without a connection, the repeated start and the early stop add nothing.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"connect alice", "authorize alice",
                                                   "authorize alice", "start", "stop"}));
}

TEST_F(HostTest, ARefusedStartLeavesTheClientNotStreaming) {
    ASSERT_TRUE(connect(alice));
    streamSource->refuseStart = true;
    // This is the source's own error, handed to the client unchanged and not replaced by a
    // framework error.
    EXPECT_EQ(start(alice).error(), (cmio::Error{"test", 9}));
    // Authorization had succeeded, so this shows that streaming is noted for the client only when
    // the source's start succeeds.
    EXPECT_EQ(stop(alice).error(), framework(cmio::FrameworkError::notStreaming));
}

TEST_F(HostTest, EachClientStartsAndStopsOnItsOwn) {
    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(connect(bob));
    EXPECT_EQ(connect(bob).error(), framework(cmio::FrameworkError::alreadyConnected));
    ASSERT_TRUE(start(alice));
    ASSERT_TRUE(start(bob));
    ASSERT_TRUE(stop(alice));
    // Bob is still streaming the same stream at this point, so the answer has to come from alice's
    // own state and not from whether the stream runs at all.
    EXPECT_EQ(stop(alice).error(), framework(cmio::FrameworkError::notStreaming));
    ASSERT_TRUE(stop(bob));
    // Both clients use one stream, yet the source is started once per client and not just for the
    // first. The stop count is also 2, because alice's second stop was refused before it reached
    // the source.
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "start"), 2);
    EXPECT_EQ(std::count(log.calls.begin(), log.calls.end(), "stop"), 2);
}

TEST_F(HostTest, ADisconnectStopsTheClientsStreamsBeforeTheProviderHearsOfIt) {
    ASSERT_TRUE(connect(alice));
    ASSERT_TRUE(start(alice));
    bool done = false;
    // Alice leaves without stopping, so the host has to issue the stop itself. The callback refers
    // to the local flag, which is why run() follows before the flag is read.
    host->disconnect(alice, [&] { done = true; });
    run();
    EXPECT_TRUE(done);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"connect alice", "authorize alice", "start",
                                                   "stop", "disconnect alice"}));
    // The disconnect also ends the connection: a later start fails for that reason, not for lack
    // of authorization.
    EXPECT_EQ(start(alice).error(), framework(cmio::FrameworkError::notConnected));
}

TEST_F(HostTest, OnlyRegisteredDevicesAndTheirStreamsAnswer) {
    // This device has a working source but was not added to the provider, so the request must fail
    // on registration alone.
    auto stray = cmio::Device::make("Other", "DEVICE-2", std::nullopt, deviceSource);
    Answer<cmio::PropertySet> available;
    host->deviceAvailableProperties(stray, available.reply());
    EXPECT_EQ(settle(available).error(), framework(cmio::FrameworkError::unknownDevice));

    // Only the device is removed, yet the stream it carries becomes unknown to the host as well.
    ASSERT_TRUE(provider->removeDevice(device));
    Answer<cmio::PropertiesDictionary> properties;
    host->streamProperties(stream, {}, properties.reply());
    EXPECT_EQ(settle(properties).error(), framework(cmio::FrameworkError::unknownStream));
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(HostTest, ASourceThatIsGoneGivesAnErrorInsteadOfACall) {
    // The test drops its own reference to the source. The device is expected not to keep the
    // source alive, so the request finds none and is answered with noSource.
    deviceSource.reset();
    Answer<void> answer;
    host->setDeviceProperties(device, {}, answer.reply());
    EXPECT_EQ(settle(answer).error(), framework(cmio::FrameworkError::noSource));
}

TEST_F(HostTest, WritesReachTheSourceAsWrittenAndItsRefusalReachesTheClient) {
    // One entry carries a value and the other has both parts empty. The empty one must arrive too,
    // not be dropped on the way.
    cmio::PropertiesDictionary written{{"4cc_test_glob_0000", {std::string("x"), std::nullopt}},
                                       {"other", {std::nullopt, std::nullopt}}};
    deviceSource->refuseWrites = true;
    Answer<void> answer;
    host->setDeviceProperties(device, written, answer.reply());
    EXPECT_EQ(settle(answer).error(), (cmio::Error{"test", 7}));
    // The recording source stores what it received before it refuses, so the comparison works
    // although the write failed.
    EXPECT_EQ(deviceSource->written, written);
}

TEST_F(HostTest, ProviderAndStreamQueriesAreAnsweredByTheirSources) {
    Answer<cmio::PropertiesDictionary> provided;
    host->providerProperties({std::string(cmio::property::providerManufacturer)}, provided.reply());
    auto manufacturer = settle(provided);
    ASSERT_TRUE(manufacturer);
    // The reply is a plain dictionary; wrapping it in the typed class gives access to the
    // manufacturer by its getter.
    EXPECT_EQ(cmio::ProviderProperties(*manufacturer).manufacturer(), "Maker");

    Answer<std::vector<cmio::StreamFormat>> formats;
    host->streamFormats(stream, formats.reply());
    auto offered = settle(formats);
    ASSERT_TRUE(offered);
    ASSERT_EQ(offered->size(), 1u);
    // The width that the recording stream source puts into its single 640 x 480 format.
    EXPECT_EQ(offered->front().formatDescription().dimensions().width, 640);
}

TEST_F(HostTest, NoticesOfARegisteredDeviceReachTheHostAndOthersAreCounted) {
    std::vector<std::pair<std::shared_ptr<cmio::Device>, cmio::PropertiesDictionary>> notices;
    env.cameraHost()->setNoticeHandler(
        [&](const auto& from, const auto& properties) { notices.emplace_back(from, properties); });
    cmio::PropertiesDictionary change{{"4cc_test_glob_0000", {int64_t{1}, std::nullopt}}};
    // No run() follows: the notice reaches the handler during this call, unlike client requests,
    // which wait for the scheduler.
    device->notifyPropertiesChanged(change);
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, device);
    EXPECT_EQ(notices[0].second, change);

    ASSERT_TRUE(provider->removeDevice(device));
    device->notifyPropertiesChanged(change);
    EXPECT_EQ(notices.size(), 1u);
    // The device counts the notice it could not deliver. A count of 1 also shows that the earlier,
    // delivered notice was not counted.
    EXPECT_EQ(device->undeliveredNotices(), 1u);
}

TEST_F(HostTest, SamplesOfARegisteredStreamReachTheHostWithFlagsAndHostTime) {
    struct Sample {
        std::shared_ptr<cmio::Stream> stream;
        uint32_t flags;
        uint64_t hostTime;
    };
    std::vector<Sample> samples;
    env.cameraHost()->setSampleHandler(
        [&](const auto& from, const auto&, uint32_t flags, uint64_t time) {
            samples.push_back({from, flags, time});
        });
    // The buffer may be null here because the handler ignores it; flags and host time are what
    // must pass through unchanged.
    stream->sendSampleBuffer(nullptr, 64, 123456789);
    ASSERT_EQ(samples.size(), 1u);
    EXPECT_EQ(samples[0].stream, stream);
    EXPECT_EQ(samples[0].flags, 64u);
    EXPECT_EQ(samples[0].hostTime, 123456789u);

    ASSERT_TRUE(provider->removeDevice(device));
    stream->sendSampleBuffer(nullptr, 0, 1);
    EXPECT_EQ(samples.size(), 1u);
    // As with notices, the sample sent after the removal is counted by the sender and does not
    // reach the handler.
    EXPECT_EQ(stream->undeliveredSamples(), 1u);
}

TEST(ProviderRegistrationTest, ADeviceIsRegisteredOnceWithOneProvider) {
    SimulatedEnvironment env;
    CallLog log;
    auto source = std::make_shared<RecordingProviderSource>(log);
    auto deviceSource = std::make_shared<RecordingDeviceSource>(log);
    auto first = cmio::Provider::make(source, dispatch::Queue::main());
    auto second = cmio::Provider::make(source, dispatch::Queue::main());
    auto device = cmio::Device::make("Camera", "DEVICE-1", std::nullopt, deviceSource);
    // A separate object with the same name and ID, so a check that compared object identity alone
    // would let it in.
    auto twin = cmio::Device::make("Camera", "DEVICE-1", std::nullopt, deviceSource);
    auto added = framework(cmio::FrameworkError::deviceAlreadyAdded);

    EXPECT_EQ(first->removeDevice(device).error(), framework(cmio::FrameworkError::deviceNotAdded));
    ASSERT_TRUE(first->addDevice(device));
    EXPECT_EQ(device->provider(), first);
    EXPECT_EQ(first->addDevice(device).error(), added);
    // The device already belongs to the first provider, so a provider with an empty list must
    // refuse it too.
    EXPECT_EQ(second->addDevice(device).error(), added);
    EXPECT_EQ(first->addDevice(twin).error(), added);
    EXPECT_EQ(first->devices(), std::vector{device});

    // Removal clears the device's link to its provider and frees the ID, after which the twin can
    // be added.
    ASSERT_TRUE(first->removeDevice(device));
    EXPECT_EQ(device->provider(), nullptr);
    EXPECT_TRUE(first->addDevice(twin));
}

TEST(StreamAttachmentTest, AStreamBelongsToOneDevice) {
    CallLog log;
    auto deviceSource = std::make_shared<RecordingDeviceSource>(log);
    auto streamSource = std::make_shared<RecordingStreamSource>(log);
    auto stream = cmio::Stream::make("Video", "S", cmio::Stream::Direction::source,
                                     cmio::Stream::ClockType::hostTime, streamSource);
    auto first = cmio::Device::make("A", "A", std::nullopt, deviceSource);
    auto second = cmio::Device::make("B", "B", std::nullopt, deviceSource);
    ASSERT_TRUE(first->addStream(stream));
    // Adding the stream again fails the same way whether the device is its present owner or
    // another one, and neither attempt changes the owner.
    EXPECT_EQ(first->addStream(stream).error(),
              framework(cmio::FrameworkError::streamAlreadyAdded));
    EXPECT_EQ(second->addStream(stream).error(),
              framework(cmio::FrameworkError::streamAlreadyAdded));
    EXPECT_EQ(stream->device(), first);
    EXPECT_EQ(first->streams(), std::vector{stream});
    EXPECT_TRUE(second->streams().empty());
}

// Starts with the device taken off the provider, so that each test makes its own adds and removes
// against the scripted answers. The add and the remove done during setup stay in the event list,
// so results for either kind begin with one accepted entry.
class ScriptedRefusalTest : public HostTest {
  protected:
    void SetUp() override {
        HostTest::SetUp();
        ASSERT_TRUE(provider->removeDevice(device));
    }
    // Lists, in order, whether each recorded attempt of one kind was accepted. Refused attempts
    // are events too and appear as false.
    std::vector<bool> attempts(cmio::RegistrationEvent::Kind kind) const {
        std::vector<bool> accepted;
        for (const auto& event : env.cameraHost()->registrationEvents()) {
            if (event.kind == kind) {
                accepted.push_back(event.accepted);
            }
        }
        return accepted;
    }
};

TEST_F(ScriptedRefusalTest, TheNextAddsAreRefusedThenAccepted) {
    env.cameraHost()->refuseAddDevice(2);
    auto refused = framework(cmio::FrameworkError::refused);
    EXPECT_EQ(provider->addDevice(device).error(), refused);
    env.scheduler().advance(200ms);
    EXPECT_EQ(provider->addDevice(device).error(), refused);
    EXPECT_TRUE(provider->devices().empty());
    env.scheduler().advance(200ms);
    EXPECT_TRUE(provider->addDevice(device));
    // The first true is the add from setup. Then come the two scripted refusals and the accepted
    // third try.
    EXPECT_EQ(attempts(cmio::RegistrationEvent::Kind::add),
              (std::vector<bool>{true, false, false, true}));

    auto events = env.cameraHost()->registrationEvents();
    // Two advances of 200 ms put the last attempt at 400 ms on the virtual clock, setup having
    // used no time.
    EXPECT_EQ(events.back().time, dispatch::Time{400ms});
    // The event does not own the device, so its weak reference has to be locked before the
    // comparison.
    EXPECT_EQ(events.back().device.lock(), device);
}

TEST_F(ScriptedRefusalTest, AddsAreRefusedUntilAllowed) {
    env.cameraHost()->refuseAddDeviceUntilAllowed();
    // Several tries show that this refusal does not wear off by count; it lasts until
    // allowAddDevice is called.
    for (int attempt = 0; attempt < 5; ++attempt) {
        EXPECT_FALSE(provider->addDevice(device));
    }
    env.cameraHost()->allowAddDevice();
    EXPECT_TRUE(provider->addDevice(device));
}

TEST_F(ScriptedRefusalTest, ARefusedRemoveLeavesTheDeviceRegistered) {
    ASSERT_TRUE(provider->addDevice(device));
    env.cameraHost()->refuseRemoveDevice(1);
    EXPECT_EQ(provider->removeDevice(device).error(), framework(cmio::FrameworkError::refused));
    // The refused removal must leave the link to the provider intact. The single scripted refusal
    // is then used up, and the next removal succeeds.
    EXPECT_EQ(device->provider(), provider);
    EXPECT_TRUE(provider->removeDevice(device));

    env.cameraHost()->refuseRemoveDeviceUntilAllowed();
    ASSERT_TRUE(provider->addDevice(device));
    EXPECT_FALSE(provider->removeDevice(device));
    EXPECT_FALSE(provider->removeDevice(device));
    env.cameraHost()->allowRemoveDevice();
    EXPECT_TRUE(provider->removeDevice(device));
    // The first true comes from setup, false and true from the counted refusal, and false, false,
    // true from the refusal that lasted until it was lifted.
    EXPECT_EQ(attempts(cmio::RegistrationEvent::Kind::remove),
              (std::vector<bool>{true, false, true, false, false, true}));
}

TEST_F(ScriptedRefusalTest, AnImpossibleAddDoesNotUseUpAScriptedRefusal) {
    ASSERT_TRUE(provider->addDevice(device));
    env.cameraHost()->refuseAddDevice(1);
    // The device is registered already, so this add fails by itself. The scripted refusal is kept
    // and meets the next add that could have succeeded.
    EXPECT_EQ(provider->addDevice(device).error(),
              framework(cmio::FrameworkError::deviceAlreadyAdded));
    ASSERT_TRUE(provider->removeDevice(device));
    EXPECT_EQ(provider->addDevice(device).error(), framework(cmio::FrameworkError::refused));
}

}  // namespace

namespace {

// A camera service that writes down what the framework hands it and refuses what it is told to.
class RecordingService final : public cmio::Service {
  public:
    void startProvider(const std::shared_ptr<cmio::Provider>&) override {
        calls.push_back("start");
    }
    // Logs the question before answering it, so refused attempts show up as well. The possible
    // flag says whether the change could take place at all; the answer is yes only if it could and
    // refuse is off, so this service cannot admit an impossible change.
    bool admit(cmio::RegistrationEvent::Kind kind, const std::shared_ptr<cmio::Provider>&,
               const std::shared_ptr<cmio::Device>&, bool possible) override {
        calls.push_back(
            std::string(kind == cmio::RegistrationEvent::Kind::add ? "admit add" : "admit remove") +
            (possible ? "" : " impossible"));
        return possible && !refuse;
    }
    void registrationChanged(cmio::RegistrationEvent::Kind kind,
                             const std::shared_ptr<cmio::Provider>&,
                             const std::shared_ptr<cmio::Device>&) override {
        calls.push_back(kind == cmio::RegistrationEvent::Kind::add ? "added" : "removed");
    }
    void propertiesChanged(const std::shared_ptr<cmio::Device>&,
                           const cmio::PropertiesDictionary&) override {
        calls.push_back("notice");
    }
    void sendSample(const std::shared_ptr<cmio::Stream>&, const std::shared_ptr<cm::SampleBuffer>&,
                    uint32_t, uint64_t) override {
        calls.push_back("sample");
    }

    std::vector<std::string> calls;
    // Read by admit alone, for adds and removes alike.
    bool refuse = false;
};

TEST(ServiceSeamTest, TheInstalledServiceHearsOfEveryRegistrationOnlyOnceItTookEffect) {
    auto service = std::make_shared<RecordingService>();
    platform::Services services;
    services.cameraService = service;
    SimulatedEnvironment env{services};
    CallLog log;
    auto provider = cmio::Provider::make(std::make_shared<RecordingProviderSource>(log),
                                         dispatch::Queue::main());
    auto deviceSource = std::make_shared<RecordingDeviceSource>(log);
    auto streamSource = std::make_shared<RecordingStreamSource>(log);
    auto device = cmio::Device::make("Camera", "DEVICE-1", std::nullopt, deviceSource);
    auto stream = cmio::Stream::make("Video", "S", cmio::Stream::Direction::source,
                                     cmio::Stream::ClockType::hostTime, streamSource);
    ASSERT_TRUE(device->addStream(stream));

    service->refuse = true;
    EXPECT_FALSE(provider->addDevice(device));
    service->refuse = false;
    ASSERT_TRUE(provider->addDevice(device));
    EXPECT_FALSE(provider->addDevice(device));
    cmio::Provider::startService(provider);
    device->notifyPropertiesChanged({});
    stream->sendSampleBuffer(nullptr, 0, 1);
    ASSERT_TRUE(provider->removeDevice(device));
    // The device is gone from the provider, so this notice and the sample after it must not reach
    // the service and are counted instead.
    device->notifyPropertiesChanged({});
    stream->sendSampleBuffer(nullptr, 0, 2);

    // The refused add leaves a lone "admit add", the accepted one adds "added", and the add of a
    // registered device is asked about as impossible. "removed" follows its admission in the same
    // way, and nothing is logged after it.
    EXPECT_EQ(service->calls,
              (std::vector<std::string>{"admit add", "admit add", "added", "admit add impossible",
                                        "start", "notice", "sample", "admit remove", "removed"}));
    EXPECT_EQ(device->undeliveredNotices(), 1u);
    EXPECT_EQ(stream->undeliveredSamples(), 1u);
}

TEST(ServiceSeamTest, WithNoServiceInstalledRegistrationIsFreeAndNothingIsDelivered) {
    auto scheduler = dispatch::VirtualScheduler::make();
    // Only the dispatcher is filled in and cameraService is left unset, so nobody is there to
    // refuse a registration or to receive anything.
    platform::Services services;
    services.dispatcher = scheduler;
    platform::Environment environment(services);
    CallLog log;
    auto provider = cmio::Provider::make(std::make_shared<RecordingProviderSource>(log),
                                         dispatch::Queue::main());
    auto device = cmio::Device::make("Camera", "DEVICE-1", std::nullopt,
                                     std::make_shared<RecordingDeviceSource>(log));
    auto stream = cmio::Stream::make("Video", "S", cmio::Stream::Direction::source,
                                     cmio::Stream::ClockType::hostTime,
                                     std::make_shared<RecordingStreamSource>(log));
    ASSERT_TRUE(device->addStream(stream));
    ASSERT_TRUE(provider->addDevice(device));
    device->notifyPropertiesChanged({});
    stream->sendSampleBuffer(nullptr, 0, 1);
    // Registration succeeded, yet the notice and the sample count as undelivered: without a
    // service, being registered is not enough.
    EXPECT_EQ(device->undeliveredNotices(), 1u);
    EXPECT_EQ(stream->undeliveredSamples(), 1u);
}

}  // namespace
