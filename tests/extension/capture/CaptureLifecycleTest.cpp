// What happens to a running capture when the system interrupts, fails or unplugs it, when the
// selected mode changes, and across restarts of the extension with its stored selection.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "extension/core/CameraFrames.h"
#include "extension/core/CameraStream.h"
#include "platform/av/sim/SimulatedCaptureSession.h"
#include "platform/av/sim/SimulatedEventLog.h"
#include "platform/foundation/linux/FileUserDefaults.h"
#include "tests/extension/capture/CaptureFixture.h"
#include "tests/support/TemporaryFolder.h"

namespace holvane {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

namespace {

// Each call makes a new store object on the file, so two fixtures given the same path share what
// was saved in it and no memory.
CaptureFixture::Options fileBacked(const std::filesystem::path& file) {
    return CaptureFixture::Options().withDefaults(
        std::make_shared<foundation::FileUserDefaults>(file));
}

}  // namespace

TEST(CaptureLifecycleTest, AnInterruptionPausesPacingAndItsEndStreamsAgainOnTheSameSession) {
    CaptureFixture world;
    world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(500ms);
    ASSERT_EQ(world.capture->sessions().size(), 1u);
    const auto session = world.capture->sessions().front();
    // Emptied here so that the check at the end sees just the entries made from the interruption
    // on.
    world.capture->log().clear();

    session->interrupt();
    world.advance(500ms);
    // Counted after 500 ms, when the interruption has been handled. The next 500 ms, some 15 slots
    // at 30 frames per second, must add nothing, which also makes this the index of the first
    // sample after the interruption.
    const auto during = world.samples().size();
    world.advance(500ms);
    EXPECT_EQ(world.samples().size(), during) << "frames sent while interrupted";
    session->endInterruption();
    world.advance(500ms);

    // The feed's own callback gets one starting per run, as the hand-over test further down shows;
    // the other one is announced outside it.
    EXPECT_EQ(world.states(),
              (Strings{"starting", "starting", "streaming", "interrupted", "streaming"}));
    EXPECT_EQ(world.capture->sessions(),
              std::vector<std::shared_ptr<av::SimulatedCaptureSession>>{session});
    EXPECT_TRUE(session->isRunning());
    EXPECT_TRUE(world.capture->log().entries().empty()) << "the session was rebuilt";
    EXPECT_GT(world.samples().size(), during);
    EXPECT_NE(world.samples()[during].discontinuity, 0u);
}

TEST(CaptureLifecycleTest, ARuntimeErrorEndsTheRunAsFailedAndGivesTheCameraBack) {
    CaptureFixture world;
    auto brio = world.addBrio();
    const auto format = brio->activeFormat();
    ASSERT_TRUE(world.start());
    world.advance(500ms);
    // Proves that the run changed the format. Without this, the comparison at the end would also
    // hold for a run that never touched it.
    ASSERT_NE(brio->activeFormat(), format);

    world.capture->sessions().front()->failAtRuntime();
    world.advance(500ms);
    const auto sent = world.samples().size();
    world.advance(500ms);

    EXPECT_EQ(world.states(), (Strings{"starting", "starting", "streaming", "failed"}));
    EXPECT_EQ(world.samples().size(), sent);
    EXPECT_EQ(brio->activeFormat(), format);
}

TEST(CaptureLifecycleTest, ADisconnectionTearsTheRunDownAndAReconnectionStartsNothing) {
    CaptureFixture world;
    auto brio = world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(500ms);

    brio->disconnect();
    world.advance(500ms);
    EXPECT_EQ(world.states(), (Strings{"starting", "starting", "streaming", "disconnected"}));
    const auto sent = world.samples().size();
    // The session is stopped by the disconnection itself, before the client asks for a stop.
    EXPECT_EQ(count(world.capture->log().entries(), "session.stopRunning"), 1);

    // The camera comes back as a new device; the run is over and stays over.
    world.capture->removeDevice(brio);
    // The location is the default one again but the device object is new, so its frame count
    // starts at 0 and shows whether anything began to capture from it.
    auto again = world.addBrio();
    world.advance(2s);
    // Four is the number of states listed above, so the return of the camera announced nothing.
    EXPECT_EQ(world.states().size(), 4u);
    EXPECT_EQ(world.samples().size(), sent);
    EXPECT_EQ(again->framesProduced(), 0u);

    // Only a new first start captures again.
    ASSERT_TRUE(world.stop());
    EXPECT_TRUE(world.capture->sessions().empty()) << "the ended run is still alive";
    ASSERT_TRUE(world.start());
    world.advance(500ms);
    EXPECT_EQ(stateOf(*world.lastStatus()), "streaming");
    EXPECT_GT(again->framesProduced(), 0u);
}

TEST(CaptureLifecycleTest, AStopWithNoRunDoesNothingAndASecondStartHandsTheCameraOver) {
    CaptureFixture world;
    world.addBrio();
    world.feed->stop();
    world.runUntilIdle();
    EXPECT_TRUE(world.capture->sessions().empty());

    ASSERT_TRUE(world.start());
    world.advance(500ms);
    // Holding the session keeps it available for the isRunning check after the feed has moved on
    // to its second run.
    const auto first = world.capture->sessions().front();
    std::vector<CameraStatus::State> reports;
    // Goes to the feed directly, so the second start arrives with no stop between. The callback
    // belongs to the new run, which keeps its reports apart from those of the run it replaces.
    world.feed->start(world.device->source()->output(), world.device->source()->frames(),
                      [&reports](CameraStatus::State state) { reports.push_back(state); });
    world.advance(500ms);

    EXPECT_FALSE(first->isRunning()) << "the older run kept the camera";
    EXPECT_EQ(reports, (std::vector<CameraStatus::State>{CameraStatus::State::starting,
                                                         CameraStatus::State::streaming}));
}

TEST(CaptureLifecycleTest, AModeChosenWhileStreamingIsAppliedAfterTheLastStop) {
    CaptureFixture world;
    world.addBrio();
    ASSERT_TRUE(world.start());
    world.advance(500ms);
    // Takes starting, starting and streaming out of the way, so that later calls return what came
    // after the mode change.
    world.takeStatuses();

    ASSERT_TRUE(world.setMode("1:0:1280:720:30000"));
    world.advance(1s);
    EXPECT_TRUE(world.takeStatuses().empty()) << "the streaming status changed";
    EXPECT_EQ(world.samples().back().width, 1920);

    ASSERT_TRUE(world.stop());
    world.advance(300ms);  // the apply, then the registration of the rebuilt device
    // Drops the 1920 by 1080 samples of the first run, so the loop below can demand the new size
    // from the first sample on.
    world.clearSamples();
    ASSERT_TRUE(world.start());
    world.advance(500ms);

    // The idle status still names the old mode because it is announced at the stop, before the new
    // mode is applied. The three statuses of the next run name the new one.
    EXPECT_EQ(world.takeStatuses(),
              (Strings{"idle|1:0:1920:1080:30000", "starting|1:0:1280:720:30000",
                       "starting|1:0:1280:720:30000", "streaming|1:0:1280:720:30000"}));
    ASSERT_FALSE(world.samples().empty());
    for (const auto& sample : world.samples()) {
        ASSERT_EQ(sample.width, 1280);
        ASSERT_EQ(sample.height, 720);
    }
}

TEST(CaptureLifecycleTest, TheSelectionSurvivesARestartOfTheExtension) {
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    {
        // The scope ends the first fixture and its environment before the second is built, as a
        // restart would. No camera is added here: a mode can be chosen and stored without one.
        CaptureFixture first(fileBacked(file));
        ASSERT_TRUE(first.setMode("1:0:1280:720:30000"));
        first.advance(300ms);
    }
    CaptureFixture second(fileBacked(file));
    second.addBrio();
    EXPECT_EQ(second.device->requested(), *CameraOutput::parse("1:0:1280:720:30000"));
    ASSERT_TRUE(second.start());
    second.advance(500ms);
    EXPECT_EQ(second.lastStatus(), "streaming|1:0:1280:720:30000");
    ASSERT_FALSE(second.samples().empty());
    EXPECT_EQ(second.samples().back().width, 1280);
}

// One state of the disk before the extension starts. prepare is given defaults.json in the test's
// folder, while the fixture opens store, which differs from it where a folder on the way is the
// problem.
struct StoredSelectionCase {
    const char* name;
    // Puts whatever the case is about at the store's path.
    std::function<void(const std::filesystem::path&)> prepare;
    // Where the store is, inside the test's folder.
    std::filesystem::path store = "defaults.json";
    // The case relies on a file this user cannot read.
    bool needsPermissions = false;
};

// gtest finds this by argument-dependent lookup, so it has to stay in the namespace of the struct;
// otherwise failures would print the parameter's raw bytes.
void PrintTo(const StoredSelectionCase& param, std::ostream* out) {
    *out << param.name;
}

class CaptureStoredSelectionTest : public ::testing::TestWithParam<StoredSelectionCase> {};

TEST_P(CaptureStoredSelectionTest, FallsBackTo1080pAt30AndStillTakesANewMode) {
    const auto& param = GetParam();
    TemporaryFolder folder;
    const auto file = folder.path() / "defaults.json";
    param.prepare(file);
    // Permission bits do not stop root, for whom the file would load and no fallback would happen.
    // The check has to follow prepare, which creates the file.
    if (param.needsPermissions && access(file.c_str(), R_OK) == 0) {
        GTEST_SKIP() << "this user reads files whatever their permissions";
    }
    CaptureFixture world(fileBacked(folder.path() / param.store));
    world.addBrio();
    ASSERT_TRUE(world.device);
    EXPECT_EQ(world.device->requested(), CameraOutput::standard);

    ASSERT_TRUE(world.start());
    world.advance(500ms);
    // An optional without a value is unequal to any text, so a run that announced no status fails
    // here too.
    EXPECT_EQ(world.lastStatus(), "streaming|1:0:1920:1080:30000");
    ASSERT_TRUE(world.stop());

    ASSERT_TRUE(world.setMode("1:0:1280:720:30000"));
    world.advance(300ms);
    // Asks the running device and not the file, since in some of the cases the store's path is
    // unusable.
    EXPECT_EQ(world.device->requested(), *CameraOutput::parse("1:0:1280:720:30000"));
}

// The temporary stream is closed at the end of the statement, so the whole text is in the file
// when prepare returns.
void write(const std::filesystem::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// The pipe among these cases has no writer. A plain blocking open for reading would wait for one
// without end, so that case also shows that the extension still starts.
INSTANTIATE_TEST_SUITE_P(
    Stores, CaptureStoredSelectionTest,
    ::testing::Values(
        StoredSelectionCase{"noFile", [](const std::filesystem::path&) {}},
        StoredSelectionCase{"invalidSelection",
                            [](const std::filesystem::path& file) {
                                // Well-formed JSON and a text of the usual shape, but with a width
                                // of 1921 in place of 1920, so the selection itself is what gets
                                // refused.
                                write(file, R"({"camera.output.v1": "1:0:1921:1080:30000"})");
                            }},
        StoredSelectionCase{"selectionNotAText",
                            [](const std::filesystem::path& file) {
                                write(file, R"({"camera.output.v1": 30000})");
                            }},
        StoredSelectionCase{"corruptFile",
                            [](const std::filesystem::path& file) {
                                // An array, because the text has a zero byte inside: sizeof is 31,
                                // and less the terminator all 30 bytes are written. A string made
                                // from a plain pointer would end after 28.
                                static constexpr char corrupt[] =
                                    "{\"camera.output.v1\": \"1:0:12\0\xff";
                                write(file, std::string(corrupt, sizeof corrupt - 1));
                            }},
        StoredSelectionCase{"notAnObject",
                            [](const std::filesystem::path& file) {
                                // Holds the right key and a valid selection, but as items of an
                                // array, so there is no object in which to look the key up.
                                write(file, R"(["camera.output.v1", "1:0:1280:720:30000"])");
                            }},
        StoredSelectionCase{
            "folderInItsPlace",
            [](const std::filesystem::path& file) { std::filesystem::create_directory(file); }},
        StoredSelectionCase{"folderOnItsPathIsAFile",
                            [](const std::filesystem::path& file) {
                                // Makes config a plain file, so the store's path,
                                // config/defaults.json, runs through something that is not a
                                // folder.
                                write(file.parent_path() / "config", "not a folder");
                            },
                            "config/defaults.json"},
        StoredSelectionCase{
            "aPipeInItsPlace",
            [](const std::filesystem::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }},
        StoredSelectionCase{"unreadableFile",
                            [](const std::filesystem::path& file) {
                                // The selection is valid on purpose: if the file were read after
                                // all, the device would ask for 1280 by 720 and the test would
                                // fail.
                                write(file, R"({"camera.output.v1": "1:0:1280:720:30000"})");
                                std::filesystem::permissions(file, std::filesystem::perms::none);
                            },
                            "defaults.json", true}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace holvane
