// What a careless or hostile client may send the live camera: refused writes that store and
// announce nothing, calls of the wrong shape, calls to a device that was replaced, a consumer
// asking for a format the camera does not offer, and a flood of mode writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "platform/cmio/linux/BusContract.h"
#include "tests/runtime/LiveCameraFixture.h"
#include "tests/runtime/support/FrameConsumer.h"
#include "tests/runtime/support/ModeFlood.h"

namespace {

namespace names = cmio::bus;

const std::string cameraError = "local_holvane_mac_camera_extension.CameraError";
const std::string invalidArgs = "org.freedesktop.DBus.Error.InvalidArgs";
const std::string modeName = "4cc_hvmd_glob_0000";

std::string str(std::string_view text) {
    return std::string(text);
}

struct RefusedWrite {
    const char* what;
    // Through the framework's SetProperties under this name, or else as the Mode D-Bus property.
    std::optional<std::string> frameworkName;
    sdbus::Variant value;
    std::string errorName;
    std::string errorMessage;  // empty: any
};

std::vector<RefusedWrite> refusedWrites() {
    const std::vector<uint8_t> invalidUtf8{0x31, 0x3a, 0xff, 0xfe, 0xc3, 0x28};
    const std::string fourKilobytes(4096, '1');
    return {
        {"an empty text", modeName, sdbus::Variant(std::string()), cameraError,
         "invalidSelection (0)"},
        {"a zero mode", modeName, sdbus::Variant(std::string("1:0:0:0:0")), cameraError,
         "invalidSelection (0)"},
        // No mode text is that long: refused before it is read.
        {"a 4 KB text", modeName, sdbus::Variant(fourKilobytes), invalidArgs, ""},
        // A D-Bus text must be UTF-8 (the library and the bus refuse any other), so invalid
        // UTF-8 can only travel raw, as bytes.
        {"invalid UTF-8 sent raw", modeName, sdbus::Variant(invalidUtf8), cameraError,
         "invalidSelection (0)"},
        {"a number", modeName, sdbus::Variant(int64_t{1280}), cameraError, "invalidSelection (0)"},
        {"an unknown property", std::string("4cc_hvxx_glob_0000"),
         sdbus::Variant(std::string("1:0:1280:720:60000")), str(names::frameworkErrorName), ""},
        {"an empty text as the Mode property", std::nullopt, sdbus::Variant(std::string()),
         cameraError, "invalidSelection (0)"},
        {"a 4 KB text as the Mode property", std::nullopt, sdbus::Variant(fourKilobytes),
         invalidArgs, ""},
        {"a number as the Mode property", std::nullopt, sdbus::Variant(int64_t{1280}), invalidArgs,
         ""},
        {"bytes as the Mode property", std::nullopt, sdbus::Variant(invalidUtf8), invalidArgs, ""},
    };
}

TEST_F(LiveCamera, RefusedWritesGiveTheirErrorStoreNothingAndAnnounceNothing) {
    const auto device = bus->devicePath();
    ASSERT_TRUE(device);
    const auto stored = fileText(camera->defaultsFile());
    const size_t before = announcements->all().size();

    for (const auto& write : refusedWrites()) {
        SCOPED_TRACE(write.what);
        const auto result = write.frameworkName
                                ? bus->setProperties(*device, str(names::deviceInterface),
                                                     {{*write.frameworkName, write.value}})
                                : bus->writeMode(write.value);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().name, write.errorName) << result.error().message;
        if (!write.errorMessage.empty()) {
            EXPECT_EQ(result.error().message, write.errorMessage);
        }
    }
    EXPECT_EQ(fileText(camera->defaultsFile()), stored);
    EXPECT_EQ(bus->deviceProperty("Mode"), "1:0:1920:1080:30000");

    // The bus keeps a sender's signals in order: had a refused write announced anything, it
    // would arrive before this accepted one's announcement.
    ASSERT_TRUE(bus->writeMode(sdbus::Variant(std::string("1:0:1280:720:60000"))));
    ASSERT_TRUE(announcements->waitFor([&](const auto& all) { return all.size() > before; }, 10s));
    const auto first = announcements->all()[before];
    EXPECT_EQ(first.property, "Mode");
    EXPECT_EQ(first.value, "1:0:1280:720:60000");
}

TEST_F(LiveCamera, CallsOfTheWrongShapeAreRefusedAndTheCameraAnswersOn) {
    const auto device = bus->devicePath();
    ASSERT_TRUE(device);
    const auto interface = str(names::deviceInterface);
    struct Call {
        const char* what;
        std::string method;
        std::function<void(sdbus::MethodCall&)> arguments;
    };
    const std::vector<Call> calls{
        {"GetProperties without its names", str(names::getPropertiesMethod),
         [](sdbus::MethodCall&) {}},
        {"GetProperties with an extra argument", str(names::getPropertiesMethod),
         [](sdbus::MethodCall& call) { call << std::vector<std::string>{} << int32_t{7}; }},
        {"GetProperties with a number for its names", str(names::getPropertiesMethod),
         [](sdbus::MethodCall& call) { call << int32_t{7}; }},
        {"SetProperties without its values", str(names::setPropertiesMethod),
         [](sdbus::MethodCall&) {}},
        {"SetProperties with an extra argument", str(names::setPropertiesMethod),
         [](sdbus::MethodCall& call) { call << BusValues{} << std::string("extra"); }},
        {"AvailableProperties with an argument", str(names::availablePropertiesMethod),
         [](sdbus::MethodCall& call) { call << std::string("extra"); }},
        {"a method the device does not have", "Explode", [](sdbus::MethodCall&) {}},
    };
    for (const auto& call : calls) {
        SCOPED_TRACE(call.what);
        const auto result = bus->call(*device, interface, call.method, call.arguments);
        ASSERT_FALSE(result);
        EXPECT_THAT(result.error().name, testing::StartsWith("org.freedesktop.DBus.Error."));
    }
    EXPECT_EQ(bus->deviceProperty("Status"), standardStatus);
    EXPECT_TRUE(camera->running());
}

TEST_F(LiveCamera, ADeviceObjectThatWasReplacedRefusesCallsAndTheNewOneAnswers) {
    const auto old = bus->devicePath();
    ASSERT_TRUE(old);
    ASSERT_TRUE(bus->writeMode(sdbus::Variant(std::string("1:0:1280:720:60000"))));
    ASSERT_TRUE(announcements->waitForStatus("idle|1:0:1280:720:60000", 10s));
    const auto replacement = bus->devicePath();
    ASSERT_TRUE(replacement);
    ASSERT_NE(*replacement, *old);

    const auto interface = str(names::deviceInterface);
    const auto read = bus->getProperties(*old, interface, {"4cc_hvst_glob_0000"});
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error().name, testing::StartsWith("org.freedesktop.DBus.Error."));
    const auto write = bus->setProperties(
        *old, interface, {{modeName, sdbus::Variant(std::string("1:0:1920:1080:30000"))}});
    ASSERT_FALSE(write);
    const auto stream =
        bus->getProperties(*old + str(names::streamPathSuffix), str(names::streamInterface),
                           {"CMIOExtensionPropertyStreamFrameDuration"});
    EXPECT_FALSE(stream);

    EXPECT_EQ(bus->deviceProperty("Mode"), "1:0:1280:720:60000");
    const auto current = bus->getProperties(*replacement, interface, {"4cc_hvst_glob_0000"});
    ASSERT_TRUE(current);
    EXPECT_EQ(current->at("4cc_hvst_glob_0000").get<std::string>(), "idle|1:0:1280:720:60000");
}

TEST_F(LiveCamera, AConsumerAskingForAFormatNotOfferedFailsToLinkAndNothingElseChanges) {
    const auto node = cameraNode();
    ASSERT_TRUE(node);
    const size_t before = announcements->all().size();
    // GStreamer's source asking for YUY2 only, its buffers counted on its standard output.
    ChildProcess::Options options;
    options.captureOutput = true;
    options.errorFile = folder.path() / "gstreamer.log";
    auto wrong = ChildProcess::start(
        {"gst-launch-1.0", "-v", "pipewiresrc", "target-object=holvane-camera", "!",
         "video/x-raw,format=YUY2", "!", "identity", "silent=false", "!", "fakesink"},
        options);
    ASSERT_NE(wrong, nullptr);
    ASSERT_EQ(wrong->readLine(10s), "Setting pipeline to PAUSED ...");

    // The session links the wrong consumer (WirePlumber does not look at formats) and the link
    // fails. Meanwhile a consumer that fits streams as ever, and the statuses since
    // are its start alone: the failed links started and stopped nothing.
    auto right = FrameConsumer::connect("holvane-camera");
    ASSERT_NE(right, nullptr);
    ASSERT_TRUE(right->waitForFrames(10, 20s)) << right->error();
    ASSERT_TRUE(announcements->waitForStatus("streaming|1:0:1920:1080:30000", 10s));
    std::vector<std::string> since;
    const auto all = announcements->all();
    for (size_t index = before; index < all.size(); ++index) {
        since.push_back(all[index].value);
    }
    EXPECT_THAT(collapsed(since), testing::ElementsAre("starting|1:0:1920:1080:30000",
                                                       "streaming|1:0:1920:1080:30000"));
    wrong->signal(SIGINT);
    EXPECT_THAT(wrong->readAll(10s), testing::Not(testing::HasSubstr("chain")));
    const auto after = PipeWireNode::named("holvane-camera");
    ASSERT_TRUE(after);
    ASSERT_EQ(after->size(), 1u);
    EXPECT_EQ(after->front().serial, node->serial);
}

TEST_F(LiveCamera, AFloodOfModeWritesLeavesTheCameraResponsiveAndAtTheLastMode) {
    const std::vector<std::string> modes{"1:0:1280:720:60000", "1:0:640:480:30000"};
    constexpr int writes = 10'000;
    constexpr int batch = 100;

    // Status reads from a connection of their own all through the flood, each timed; the writes
    // go out a batch every 10 ms for a second, without waiting for any answer, to the device of
    // the moment.
    const auto flood = ModeFlood::run(*bus, modes, writes, batch);
    EXPECT_EQ(flood.unsent, 0);
    // Each write waits its own timeout for the camera's answer; a 1 s flood that the camera
    // needs longer than that to answer (each accepted write is stored on the main queue) is a
    // camera stuck on it.
    ASSERT_EQ(flood.answered, flood.sent) << "writes went unanswered";
    ASSERT_EQ(flood.timedOut, 0) << "writes the camera did not answer within "
                                 << CameraBusClient::writeTimeout.count() << " s";
    RecordProperty("writes_sent", std::to_string(flood.sent));
    RecordProperty(
        "flood_ms",
        std::to_string(
            std::chrono::duration_cast<std::chrono::milliseconds>(flood.sending).count()));
    // The slowest read's figure is runtime_bench's; here only a bus loop that stopped answering
    // during the flood misses the bound. On two busy cores with the disk loaded, reads have
    // taken up to 12 s while the main queue stored each write in turn.
    EXPECT_LT(flood.slowestRead, functionalBound(30s));

    const int lastAccepted = flood.lastAccepted;
    // The camera ends at the last accepted write, with one node.
    ASSERT_GE(lastAccepted, 0);
    const std::string last = modes[lastAccepted % 2];
    const PipeWireNode::Format lastFormat = last == modes[0]
                                                ? PipeWireNode::Format{"NV12", 1280, 720, 60, 1}
                                                : PipeWireNode::Format{"NV12", 640, 480, 30, 1};
    EXPECT_TRUE(PipeWireNode::waitFor(
        "holvane-camera",
        [&](const auto& nodes) {
            return nodes.size() == 1 &&
                   nodes[0].formats == std::vector<PipeWireNode::Format>{lastFormat};
        },
        20s));
    ASSERT_TRUE(announcements->waitFor(
        [&](const auto& all) {
            const auto status = std::find_if(all.rbegin(), all.rend(), [](const auto& entry) {
                return entry.property == names::statusProperty;
            });
            return status != all.rend() && status->value == "idle|" + last;
        },
        10s))
        << "last accepted write " << lastAccepted << ", last statuses "
        << testing::PrintToString(collapsed(announcements->statuses()));
    EXPECT_EQ(bus->deviceProperty("Mode"), last);
    EXPECT_THAT(fileText(camera->defaultsFile()), testing::HasSubstr(last));

    // Each apply takes the old device away; they come at least 70 ms apart.
    std::vector<int64_t> removals;
    for (const auto& announcement : announcements->all()) {
        if (announcement.kind == BusAnnouncements::Announcement::Kind::removed &&
            !announcement.path.ends_with(names::streamPathSuffix)) {
            removals.push_back(announcement.arrivalNs);
        }
    }
    ASSERT_FALSE(removals.empty());
    for (size_t index = 1; index < removals.size(); ++index) {
        EXPECT_GE(removals[index] - removals[index - 1], 70'000'000) << "apply " << index;
    }
}

}  // namespace
