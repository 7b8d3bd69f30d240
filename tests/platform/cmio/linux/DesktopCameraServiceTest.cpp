/*
 * Drives DesktopCameraService between a recording publisher on the graph side and recording
 * sources on the camera side, then compares the calls each side received. Link events go in
 * through publisher->events and come out in log as clients that connect, start and stop. Device,
 * sample and property changes go in through provider, stream and device, and come out in the
 * publisher's calls, formats and sent. Link events, device changes and notices need run() to drain
 * the virtual scheduler before their results are checked; samples and close are checked without
 * it.
 */
#include "platform/cmio/linux/DesktopCameraService.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/cmio/Device.h"
#include "platform/cmio/DiscontinuityFlags.h"
#include "platform/cmio/Provider.h"
#include "platform/cmio/Stream.h"
#include "tests/platform/cmio/RecordingSources.h"
#include "tests/support/SimulatedEnvironment.h"

namespace {

// The media graph as the layer sees it: what it is asked to do, and the events a test raises.
class RecordingPublisher final : public cmio::NodePublisher {
  public:
    struct Sent {
        bool discontinuity;
        uint64_t pts;
        friend bool operator==(const Sent&, const Sent&) = default;
    };

    // The events are kept so that a test can raise them by hand, as link and unlink in the fixture
    // do.
    explicit RecordingPublisher(Events events) : events(std::move(events)) {}

    void publish(cmio::NodeFormat format) override {
        calls.push_back("publish");
        formats.push_back(format);
    }
    void unpublish() override { calls.push_back("unpublish"); }
    void unlink(uint32_t link) override { calls.push_back("unlink " + std::to_string(link)); }
    void fail(std::string reason) override { calls.push_back("fail " + reason); }
    void recover() override { calls.push_back("recover"); }
    // The sample buffer itself is not recorded, which lets tests send a null one.
    void send(std::shared_ptr<cm::SampleBuffer>, bool discontinuity, uint64_t pts) override {
        sent.push_back({discontinuity, pts});
    }
    void close() override { calls.push_back("close"); }

    const Events events;
    std::vector<std::string> calls;
    std::vector<cmio::NodeFormat> formats;
    std::vector<Sent> sent;
};

class DesktopCameraServiceTest : public ::testing::Test {
  protected:
    // Builds the services for the environment and, through its reference parameters, hands the
    // fixture the session and a pointer to the publisher.
    static platform::Services servicesWith(
        const std::shared_ptr<dispatch::VirtualScheduler>& scheduler,
        std::shared_ptr<cmio::DesktopCameraService>& session, RecordingPublisher*& publisher) {
        cmio::DesktopCameraConfiguration configuration;
        configuration.modeProperty = "mode";
        configuration.statusProperty = "status";
        // Judges by prefix, since a status carries more after the bar:
        // "unsupported|1:0:1920:1080:29970" fails consumers, "streaming|1:0:1920:1080:30000" does
        // not.
        configuration.failsConsumers = [](const std::string& status) {
            return status.starts_with("unsupported");
        };
        session = cmio::DesktopCameraService::make(
            configuration, scheduler->mainQueue(),
            [&publisher](cmio::NodePublisher::Events events) {
                auto made = std::make_unique<RecordingPublisher>(std::move(events));
                // Ownership goes to the service with the return; the fixture keeps a plain pointer
                // that is good only while the service keeps the publisher.
                publisher = made.get();
                return made;
            },
            nullptr);
        platform::Services services;
        services.dispatcher = scheduler;
        services.cameraService = session;
        return services;
    }

    // The device has its stream before the provider gets it, and the service starts last, so the
    // first run() already finds a complete device to publish.
    void SetUp() override {
        ASSERT_TRUE(device->addStream(stream));
        ASSERT_TRUE(provider->addDevice(device));
        cmio::Provider::startService(provider);
        run();
        // The service's own read of the new device's mode and status.
        EXPECT_EQ(log.calls, std::vector<std::string>{"deviceProperties"});
        // Only the source log is emptied. The publisher keeps the "publish" from this setup, which
        // is why the expected lists in the tests begin with it.
        log.calls.clear();
    }

    void run() { scheduler->runUntilIdle(); }
    void link(uint32_t id) {
        publisher->events.consumerLinked(id);
        run();
    }
    void unlink(uint32_t id) {
        publisher->events.consumerUnlinked(id);
        run();
    }

    // The order of these members matters: env's initializer uses the scheduler and fills session
    // and publisher. Were those two declared after env, their own initialization would come later
    // and undo what it stored.
    std::shared_ptr<dispatch::VirtualScheduler> scheduler = dispatch::VirtualScheduler::make();
    std::shared_ptr<cmio::DesktopCameraService> session;
    RecordingPublisher* publisher = nullptr;
    SimulatedEnvironment env{servicesWith(scheduler, session, publisher)};
    // Shared by the three sources below, so their calls land in one list and the order between
    // them can be checked.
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
        cmio::Device::make("Holvane Camera", "DEVICE-1", std::nullopt, deviceSource);
    std::shared_ptr<cmio::Stream> stream =
        cmio::Stream::make("Video", "STREAM-1", cmio::Stream::Direction::source,
                           cmio::Stream::ClockType::hostTime, streamSource);
};

TEST_F(DesktopCameraServiceTest, AnAddedDeviceIsANodeOfItsStreamsFormatUnderItsName) {
    ASSERT_EQ(publisher->formats.size(), 1u);
    EXPECT_EQ(publisher->formats[0], (cmio::NodeFormat{"Holvane Camera", 640, 480, {30, 1}}));

    ASSERT_TRUE(provider->removeDevice(device));
    run();
    EXPECT_EQ(publisher->calls, (std::vector<std::string>{"publish", "unpublish"}));
}

TEST_F(DesktopCameraServiceTest, ARebuiltDeviceIsANewNodeAfterTheOldOneIsGone) {
    // No run() comes between the removal and the addition, so the service handles both in one
    // drain. The old node must still be unpublished before the new one is published.
    ASSERT_TRUE(provider->removeDevice(device));
    auto rebuilt = cmio::Device::make("Holvane Camera", "DEVICE-1", std::nullopt, deviceSource);
    ASSERT_TRUE(
        rebuilt->addStream(cmio::Stream::make("Video", "STREAM-1", cmio::Stream::Direction::source,
                                              cmio::Stream::ClockType::hostTime, streamSource)));
    ASSERT_TRUE(provider->addDevice(rebuilt));
    run();
    EXPECT_EQ(publisher->calls, (std::vector<std::string>{"publish", "unpublish", "publish"}));
}

TEST_F(DesktopCameraServiceTest, EachConsumerIsAClientThatStartsAndItsLinkGoingAwayStopsIt) {
    link(51);
    link(52);
    // The client is named after the link's id, and it starts only after it has been authorized.
    EXPECT_EQ(log.calls, (std::vector<std::string>{
                             "connect pipewire-link-51", "authorize pipewire-link-51", "start",
                             "connect pipewire-link-52", "authorize pipewire-link-52", "start"}));
    log.calls.clear();
    unlink(51);
    unlink(77);  // never linked: nothing to stop
    unlink(52);
    // The stream is stopped for a client before that client is disconnected.
    EXPECT_EQ(log.calls, (std::vector<std::string>{"stop", "disconnect pipewire-link-51", "stop",
                                                   "disconnect pipewire-link-52"}));
    EXPECT_TRUE(log.allOnMainQueue);
    EXPECT_EQ(publisher->calls, std::vector<std::string>{"publish"});
}

TEST_F(DesktopCameraServiceTest, ARefusedConsumerLosesItsLinkAndNoOtherDoes) {
    link(51);
    // The source refuses whoever asks from here on; link 51 was authorized before and must stay
    // untouched.
    streamSource->authorized = false;
    link(52);
    EXPECT_EQ(publisher->calls, (std::vector<std::string>{"publish", "unlink 52"}));
    streamSource->authorized = true;
    log.calls.clear();
    // The service only asked for link 52 to go; this is the graph reporting that it went. The
    // refused client had connected but never started, so it is disconnected without a stop, while
    // 51 gets both.
    unlink(52);
    unlink(51);
    EXPECT_EQ(log.calls, (std::vector<std::string>{"disconnect pipewire-link-52", "stop",
                                                   "disconnect pipewire-link-51"}));
}

TEST_F(DesktopCameraServiceTest, AConsumerOfNoDeviceIsUnlinked) {
    ASSERT_TRUE(provider->removeDevice(device));
    run();
    link(51);
    EXPECT_EQ(publisher->calls, (std::vector<std::string>{"publish", "unpublish", "unlink 51"}));
    // With no device there is nothing to connect a client to, so the sources hear nothing and the
    // link is simply taken away.
    EXPECT_TRUE(log.calls.empty());
}

TEST_F(DesktopCameraServiceTest, SamplesGoToTheNodeWithTheirHostTimeAndAnyDiscontinuityAsDiscont) {
    stream->sendSampleBuffer(nullptr, cmio::DiscontinuityFlags::none, 1'000);
    stream->sendSampleBuffer(nullptr, cmio::DiscontinuityFlags::sampleDropped, 34'333'333);
    // A bare bit in place of a named flag: the node only learns whether there was a discontinuity,
    // not which one.
    stream->sendSampleBuffer(nullptr, 1u << 2, 67'666'667);
    EXPECT_EQ(publisher->sent, (std::vector<RecordingPublisher::Sent>{
                                   {false, 1'000}, {true, 34'333'333}, {true, 67'666'667}}));
}

TEST_F(DesktopCameraServiceTest, AStatusThatFailsConsumersTellsTheNodesConsumersWithIt) {
    // Announces one changed property of the device and lets the service handle it.
    const auto notice = [&](std::string name, std::string value) {
        device->notifyPropertiesChanged(
            cmio::PropertiesDictionary{{std::move(name), {std::move(value), std::nullopt}}});
        run();
    };
    notice("status", "streaming|1:0:1920:1080:30000");
    // The value would fail consumers if it were a status; under the mode's name it must not.
    notice("mode", "unsupported");
    EXPECT_EQ(publisher->calls, std::vector<std::string>{"publish"})
        << "neither a healthy status nor a mode fails anyone";

    notice("status", "unsupported|1:0:1920:1080:29970");
    EXPECT_EQ(publisher->calls,
              (std::vector<std::string>{"publish", "fail unsupported|1:0:1920:1080:29970"}));

    // A consumer that links while the status stays as it is hears of no new status: it is told
    // on its link, until the status is a healthy one again.
    publisher->calls.clear();
    link(51);
    EXPECT_EQ(publisher->calls, (std::vector<std::string>{"fail unsupported|1:0:1920:1080:29970"}));
    // A healthy status ends the telling, once.
    publisher->calls.clear();
    // Recovery is reported on the change from failing to healthy. Link 52 then gets no failure,
    // and the second healthy status adds no further "recover".
    notice("status", "idle|1:0:1920:1080:29970");
    link(52);
    notice("status", "streaming|1:0:1920:1080:29970");
    EXPECT_EQ(publisher->calls, std::vector<std::string>{"recover"});
}

TEST_F(DesktopCameraServiceTest, ClosingLetsGoOfTheGraph) {
    // There is no run() here: the publisher must be told before close returns, and must still
    // exist for its calls to be read.
    session->close();
    EXPECT_EQ(publisher->calls, (std::vector<std::string>{"publish", "close"}));
}

}  // namespace
