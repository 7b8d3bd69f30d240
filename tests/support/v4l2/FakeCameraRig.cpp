/*
 * Joins fake system calls, a fake sysfs tree and fake cameras into one capture system that tests
 * can drive. A camera has to be known in two places, to calls under its /dev path and to sysfs
 * under its node name, and the add methods and unplug() keep the two in step. The realTime flag is
 * fixed at construction and decides both the cameras' clock and who turns the capture loops.
 */
#include "tests/support/v4l2/FakeCameraRig.h"

#include "platform/cm/HostClock.h"

namespace {

// Called from the constructor's last initializer, so it may use only members declared before
// system; moving system up in the class would break that. The log callback refers to the rig, so
// the system must not log after the rig is gone.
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

// Leaves sysfs to the caller, which lets addWholeBrio() put four nodes on one USB device while
// addCamera() adds a single node.
std::shared_ptr<av::FakeBrio> FakeCameraRig::makeCamera(
    const std::string& node, bool metadata, gid_t group,
    std::optional<std::vector<av::V4l2PixelFormat>> formats) {
    av::FakeBrio::Options options;
    if (realTime) {
        options.clock = [] {
            return std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch());
        };
        options.realTime = true;
    } else {
        // The installed clock is looked up at each reading, not once when the camera is made.
        options.clock = [] { return std::chrono::nanoseconds{cm::HostClock::current().value}; };
    }
    options.metadata = metadata;
    options.group = group;
    options.formats = std::move(formats);
    auto camera = std::make_shared<av::FakeBrio>(options);
    calls->addCamera(path(node), camera);
    cameras_.emplace_back(node, camera);
    return camera;
}

std::shared_ptr<av::FakeBrio> FakeCameraRig::addCamera(const std::string& node,
                                                       std::optional<av::FakeSysfs::UsbDevice> usb,
                                                       bool metadata, gid_t group) {
    auto camera = makeCamera(node, metadata, group);
    sysfs.addNode(node, usb);
    return camera;
}

FakeCameraRig::WholeBrio FakeCameraRig::addWholeBrio(const WholeBrioOptions& options) {
    const auto node = [&](unsigned offset) {
        return "video" + std::to_string(options.first + offset);
    };
    // With first = 4 and infraredFirst, the infrared pair is video4 and video5 and the colour pair
    // video6 and video7.
    const unsigned colour = options.infraredFirst ? 2 : 0;
    const unsigned infrared = options.infraredFirst ? 0 : 2;
    WholeBrio brio;
    brio.colourNode = node(colour);
    brio.colour =
        makeCamera(node(colour), false, 0,
                   options.usb2 ? std::optional{av::FakeBrio::brioUsb2Formats()} : std::nullopt);
    makeCamera(node(colour + 1), true, 0);
    brio.infrared = makeCamera(node(infrared), false, 0, av::FakeBrio::brioInfraredFormats());
    makeCamera(node(infrared + 1), true, 0);
    sysfs.addUsbCamera({node(0), node(1), node(2), node(3)}, options.usb);
    return brio;
}

std::shared_ptr<av::FakeBrio> FakeCameraRig::addBrio(unsigned number,
                                                     av::FakeSysfs::UsbDevice usb) {
    auto camera = addCamera("video" + std::to_string(number), usb);
    addCamera("video" + std::to_string(number + 1), usb, true);
    return camera;
}

// Takes away one node, so a BRIO that leaves whole needs a call for each of its nodes. The camera
// is told first, as others may still hold it after its path is gone.
void FakeCameraRig::unplug(const std::string& node) {
    for (const auto& [name, camera] : cameras_) {
        if (name == node) {
            camera->unplug();
        }
    }
    calls->removeCamera(path(node));
    sysfs.removeNode(node);
}
