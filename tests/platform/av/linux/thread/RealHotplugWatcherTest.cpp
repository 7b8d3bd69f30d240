// The hot-plug watcher on the real libudev: it starts with the capture system where netlink is to
// be had (or says in one line that it is not) and its thread ends with the system.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/av/fake/FakeSysfs.h"
#include "platform/av/fake/FakeV4l2Calls.h"
#include "platform/av/linux/V4l2CaptureSystem.h"
#include "tests/support/TemporaryFolder.h"

namespace {

TEST(RealHotplugWatcher, StartsWithTheSystemAndEndsWithIt) {
    TemporaryFolder folder{"holvane-udev"};
    av::FakeSysfs sysfs{folder.path()};
    std::vector<std::string> log;
    av::V4l2CaptureSystem::Options options;
    options.calls = std::make_shared<av::FakeV4l2Calls>();
    options.sysfsRoot = folder.path();
    options.watchHotplug = true;
    options.log = [&log](const std::string& line) { log.push_back(line); };
    auto system = av::V4l2CaptureSystem::make(std::move(options));
    EXPECT_TRUE(system->externalVideoDevices().empty());
    system.reset();
    for (const auto& line : log) {
        EXPECT_EQ(line,
                  "no hot-plug events can be had here; cameras are looked for at every start");
    }
    EXPECT_LE(log.size(), 1u);
}

}  // namespace
