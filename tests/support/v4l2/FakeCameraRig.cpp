#include "tests/support/v4l2/FakeCameraRig.h"

#include "platform/cm/HostClock.h"

namespace {

std::shared_ptr<av::V4l2CaptureSystem> systemFor(FakeCameraRig& rig) {
    av::V4l2CaptureSystem::Options options;
    options.calls = rig.calls;
    options.sysfsRoot = rig.sysfs.root();
    if (!rig.realTime) {
        options.makeLoop = rig.loops->factory();
    }
    options.log = [&rig](const std::string& line) { rig.log.push_back(line); };
    return av::V4l2CaptureSystem::make(std::move(options));
}

}  // namespace

FakeCameraRig::FakeCameraRig(bool realTime)
    : realTime(realTime),
      folder("holvane-v4l2"),
      sysfs(folder.path() / "sys"),
      calls(std::make_shared<av::FakeV4l2Calls>()),
      loops(std::make_shared<av::ManualCaptureLoops>()),
      system(systemFor(*this)) {}

std::shared_ptr<av::FakeBrio> FakeCameraRig::addCamera(const std::string& node,
                                                       std::optional<av::FakeSysfs::UsbDevice> usb,
                                                       bool metadata, gid_t group) {
    av::FakeBrio::Options options;
    if (realTime) {
        options.clock = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
        options.realTime = true;
    } else {
        options.clock = [] { return std::chrono::nanoseconds{cm::HostClock::current().value}; };
    }
    options.metadata = metadata;
    options.group = group;
    auto camera = std::make_shared<av::FakeBrio>(options);
    sysfs.addNode(node, usb);
    calls->addCamera(path(node), camera);
    cameras_.emplace_back(node, camera);
    return camera;
}

std::shared_ptr<av::FakeBrio> FakeCameraRig::addBrio(unsigned number,
                                                     av::FakeSysfs::UsbDevice usb) {
    auto camera = addCamera("video" + std::to_string(number), usb);
    addCamera("video" + std::to_string(number + 1), usb, true);
    return camera;
}

void FakeCameraRig::unplug(const std::string& node) {
    for (const auto& [name, camera] : cameras_) {
        if (name == node) {
            camera->unplug();
        }
    }
    calls->removeCamera(path(node));
    sysfs.removeNode(node);
}
