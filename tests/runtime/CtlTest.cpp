// holvane-camera-ctl against the live camera: what each command prints and its exit status.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include "tests/runtime/LiveCameraFixture.h"

namespace {

using testing::HasSubstr;

struct CtlRun {
    std::optional<int> status;
    std::string output;
};

class Ctl : public LiveCamera {
  protected:
    CtlRun run(const std::vector<std::string>& arguments) {
        auto program = ctl(arguments);
        if (!program) {
            return {};
        }
        auto output = program->readAll(20s);
        return {program->wait(10s), std::move(output)};
    }
    std::string errors() const { return fileText(folder.path() / "ctl.log"); }
};

TEST_F(Ctl, ReadsTheStatusTheModeAndEveryProperty) {
    EXPECT_EQ(run({"status"}).output, std::string(standardStatus) + "\n");
    EXPECT_EQ(run({"mode"}).output, "1:0:1920:1080:30000\n");
    const auto properties = run({"properties"});
    EXPECT_EQ(properties.status, 0);
    for (const auto* line : {
             "device 4cc_hvmd_glob_0000 = 1:0:1920:1080:30000\n",
             "device 4cc_hvst_glob_0000 = idle|1:0:1920:1080:30000\n",
             "device CMIOExtensionPropertyDeviceModel = Holvane BRIO\n",
             "device CMIOExtensionPropertyDeviceTransportType = 1986622068\n",
             "stream CMIOExtensionPropertyStreamActiveFormatIndex = 0\n",
             "stream CMIOExtensionPropertyStreamFrameDuration = 1000/30000 s (flags 1, epoch 0)\n",
             "stream format 0 = 420v 1920x1080, frame duration 1000/30000 s to 1000/30000 s\n",
         }) {
        EXPECT_THAT(properties.output, HasSubstr(line));
    }
    EXPECT_THAT(properties.output,
                HasSubstr("provider CMIOExtensionPropertyProviderManufacturer = "));
}

TEST_F(Ctl, SetsTheModeAndPrintsARefusalWithStatusOne) {
    EXPECT_EQ(run({"set-mode", "1:0:1280:720:60000"}).status, 0);
    // A new device takes the mode on a moment later; the next calls must reach that one, as a
    // loaded machine may otherwise find the old device gone and the new one not yet there.
    ASSERT_TRUE(announcements->waitForStatus("idle|1:0:1280:720:60000", 10s));
    EXPECT_EQ(run({"mode"}).output, "1:0:1280:720:60000\n");

    const auto refused = run({"set-mode", "1:0:1921:1080:30000"});
    EXPECT_EQ(refused.status, 1);
    EXPECT_THAT(errors(), HasSubstr("local_holvane_mac_camera_extension.CameraError: "
                                    "invalidSelection (0)"));
    EXPECT_EQ(run({"mode"}).output, "1:0:1280:720:60000\n");
}

TEST_F(Ctl, AnswersUsageMistakesWithStatusTwo) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {}, {"bogus"}, {"set-mode"}, {"status", "extra"}, {"set-mode", "a", "b"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(run(arguments).status, 2);
    }
    EXPECT_EQ(run({"--help"}).status, 0);
}

TEST_F(Ctl, SaysTheExtensionIsNotRunningWithStatusThree) {
    ASSERT_EQ(camera->stop(), 0);
    for (const auto& arguments : std::vector<std::vector<std::string>>{
             {"status"}, {"mode"}, {"set-mode", "1:0:1280:720:60000"}, {"properties"}, {"watch"}}) {
        SCOPED_TRACE(testing::PrintToString(arguments));
        EXPECT_EQ(run(arguments).status, 3);
    }
    EXPECT_THAT(errors(), HasSubstr("the extension is not running"));
}

TEST_F(Ctl, WatchRunsUntilStoppedBySigintOrSigterm) {
    for (int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        auto watch = ctl({"watch"});
        ASSERT_NE(watch, nullptr);
        ASSERT_EQ(watch->readLine(10s), standardStatus);
        EXPECT_TRUE(watch->running());
        watch->signal(signal);
        EXPECT_EQ(watch->wait(10s), 0);
    }
}

}  // namespace
