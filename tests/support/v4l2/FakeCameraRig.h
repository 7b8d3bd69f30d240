#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/fake/FakeBrio.h"
#include "platform/av/fake/FakeSysfs.h"
#include "platform/av/fake/FakeV4l2Calls.h"
#include "platform/av/fake/ManualCaptureLoops.h"
#include "platform/av/linux/V4l2CaptureSystem.h"
#include "tests/support/TemporaryFolder.h"

// The V4L2 capture system over fake cameras: a sysfs tree in a temporary folder, the fake system
// calls, and capture loops the test turns. Cameras make their frames on the installed host clock
// (the test's virtual one), so a frame is due exactly when the test has moved time past it.
//
//     FakeCameraRig rig;
//     auto brio = rig.addBrio("video0");
//     SimulatedEnvironment env{...rig.system...};
//     ... env.scheduler().advance(33ms); rig.loops->turn(); ...
class FakeCameraRig {
  public:
    // On the test's clock with hand-turned loops; or, realTime, with cameras that make their
    // frames on CLOCK_MONOTONIC and capture threads of their own, as in the product.
    explicit FakeCameraRig(bool realTime = false);

    // A camera at /dev/<node> with the given USB device in sysfs (none: not a USB camera).
    std::shared_ptr<av::FakeBrio> addCamera(const std::string& node,
                                            std::optional<av::FakeSysfs::UsbDevice> usb,
                                            bool metadata = false, gid_t group = 0);
    // A BRIO as the kernel shows one: its video node and, at the next number, its metadata node.
    std::shared_ptr<av::FakeBrio> addBrio(unsigned number, av::FakeSysfs::UsbDevice usb = {});

    // A BRIO with every node the kernel makes for one, all on one USB device: the colour camera
    // and its metadata node, the infrared camera and its metadata node, numbered from `first`
    // in that order (or the infrared pair first). On a USB 2 port the colour camera offers the
    // USB 2 list.
    struct WholeBrio {
        std::shared_ptr<av::FakeBrio> colour;
        std::shared_ptr<av::FakeBrio> infrared;
        std::string colourNode;
    };
    struct WholeBrioOptions {
        unsigned first = 0;
        av::FakeSysfs::UsbDevice usb;
        bool usb2 = false;
        bool infraredFirst = false;
    };
    WholeBrio addWholeBrio(const WholeBrioOptions& options);
    // The camera leaves: its node fails from now on and is gone from /dev and sysfs.
    void unplug(const std::string& node);

    static std::string path(const std::string& node) { return "/dev/" + node; }

    const bool realTime;
    const TemporaryFolder folder;
    av::FakeSysfs sysfs;
    const std::shared_ptr<av::FakeV4l2Calls> calls;
    const std::shared_ptr<av::ManualCaptureLoops> loops;
    // What the capture system logged.
    std::vector<std::string> log;
    const std::shared_ptr<av::V4l2CaptureSystem> system;

  private:
    std::shared_ptr<av::FakeBrio> makeCamera(
        const std::string& node, bool metadata, gid_t group,
        std::optional<std::vector<av::V4l2PixelFormat>> formats = std::nullopt);

    std::vector<std::pair<std::string, std::shared_ptr<av::FakeBrio>>> cameras_;
};
