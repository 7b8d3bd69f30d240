/*
 * Runs the Linux capture system against fake V4L2 cameras on a virtual clock, from discovery to
 * the end of a stream. Discovery tests look at which nodes become cameras and under what identity,
 * and at how access and hot-plugging are reported. Configuration tests put a mode on the fake
 * camera and read it back. Streaming tests then let frame() advance the clock and turn the capture
 * loop, and inspect what the receiver got, who holds each buffer and what stays open. Because
 * nothing moves unless a test advances it, counts of frames, drops and notifications can be exact.
 */
#include <gtest/gtest.h>

#include <grp.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "extension/source/VideoModes.h"
#include "extension/source/VideoSource.h"
#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureNotifications.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/av/linux/V4l2CaptureDevice.h"
#include "platform/av/linux/V4l2CaptureSession.h"
#include "platform/av/linux/V4l2Stream.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/platform/av/linux/StreamTestSupport.h"
#include "tests/support/SimulatedEnvironment.h"
#include "tests/support/v4l2/FakeCameraRig.h"

namespace {

using namespace std::chrono_literals;
using av::FakeSysfs;

// Values are given as sysfs holds them, newline included. The ids keep the defaults of UsbDevice.
FakeSysfs::UsbDevice at(const char* busnum, const char* devpath) {
    FakeSysfs::UsbDevice usb;
    usb.busnum = busnum;
    usb.devpath = devpath;
    return usb;
}

class V4l2CaptureSystemTest : public FakeRigTest {
  protected:
    // Gives null when there is no camera or when it is not the V4L2 type. A wrong count is
    // recorded as a failure but does not end the calling test.
    std::shared_ptr<av::V4l2CaptureDevice> only() {
        auto devices = rig.system->externalVideoDevices();
        EXPECT_EQ(devices.size(), 1u);
        return devices.empty() ? nullptr
                               : std::dynamic_pointer_cast<av::V4l2CaptureDevice>(devices.front());
    }

    // A session streaming `device` into receiver on the test's queue.
    std::shared_ptr<av::CaptureSession> stream(const std::shared_ptr<av::CaptureDevice>& device) {
        auto session = wire(device);
        // The session is returned so that the caller keeps it; the tests stop it themselves where
        // the end of the stream matters.
        session->startRunning();
        return session;
    }

    // The one camera, configured for mode, streaming into receiver.
    std::shared_ptr<av::CaptureSession> streamIn(const holvane::VideoMode& mode) {
        auto device = only();
        auto configuration = holvane::VideoSource::configurationFor(mode, device);
        EXPECT_TRUE(configuration.has_value());
        if (configuration) {
            // The mode is applied through a throwaway session. It has to stay with the device,
            // because stream() below wires the same device into a new session.
            EXPECT_TRUE(
                holvane::VideoSource::apply(*configuration, device, av::CaptureSession::make())
                    .has_value());
        }
        return stream(device);
    }
};

TEST_F(V4l2CaptureSystemTest, FindsTheBrioByItsUsbIdentityAndSkipsItsMetadataNode) {
    rig.addBrio(0);
    const auto devices = rig.system->externalVideoDevices();
    ASSERT_EQ(devices.size(), 1u);
    EXPECT_EQ(devices[0]->modelID(), "UVC Camera VendorID_1133 ProductID_2142");
    EXPECT_EQ(devices[0]->uniqueID(), "0x14200000046d085e");
    EXPECT_EQ(devices[0]->formats().size(), 43u);
    // The second argument is false, so only the location can find the camera; the fall-back to a
    // single BRIO is left out.
    auto found = holvane::VideoSource::findDevice(0x14200000, false);
    ASSERT_TRUE(found.has_value());
    // Compares pointers: the search must return the very device object the system listed, not an
    // equal one.
    EXPECT_EQ(*found, devices[0]);
    // The fake counts open descriptors per path, so a probe that forgot to close its node would
    // show here.
    EXPECT_EQ(rig.calls->openFiles("/dev/video0"), 0) << "discovery leaves no node open";
}

TEST(V4l2CaptureSystemWholeBrio, ItsColourNodeIsTheOneCameraWhicheverNumberItHas) {
    for (const bool infraredFirst : {false, true}) {
        SCOPED_TRACE(infraredFirst ? "infrared nodes first" : "colour nodes first");
        // Each round builds its own rig, which is why these tests do not use the fixture. The
        // environment takes its services from the rig and is declared after it, so it is destroyed
        // first.
        FakeCameraRig rig;
        SimulatedEnvironment env{
            servicesOf(rig, std::make_shared<foundation::NotificationCenter>())};
        FakeCameraRig::WholeBrioOptions options;
        options.infraredFirst = infraredFirst;
        const auto brio = rig.addWholeBrio(options);
        const auto devices = rig.system->externalVideoDevices();
        ASSERT_EQ(devices.size(), 1u) << "one BRIO, not its infrared or metadata nodes";
        auto v4l2 = std::dynamic_pointer_cast<av::V4l2CaptureDevice>(devices[0]);
        ASSERT_TRUE(v4l2);
        EXPECT_EQ(v4l2->path(), FakeCameraRig::path(brio.colourNode));
        EXPECT_EQ(devices[0]->uniqueID(), "0x14200000046d085e");
        EXPECT_EQ(devices[0]->formats().size(), 43u);
        // Found by its location and by the fall-back to the only BRIO.
        for (const uint32_t location : {0x14200000u, 0u}) {
            // Location 0 matches no camera, so the second round can succeed only through the
            // fall-back.
            auto found = holvane::VideoSource::findDevice(location, true);
            ASSERT_TRUE(found.has_value()) << location;
            EXPECT_EQ(*found, devices[0]);
        }
    }
}

TEST(V4l2CaptureSystemWholeBrio, OnAUsb2PortItsCatalogueStopsAt1080pAnd30Fps) {
    FakeCameraRig rig;
    SimulatedEnvironment env{servicesOf(rig, std::make_shared<foundation::NotificationCenter>())};
    FakeCameraRig::WholeBrioOptions usb2;
    usb2.usb2 = true;
    rig.addWholeBrio(usb2);
    const auto devices = rig.system->externalVideoDevices();
    ASSERT_EQ(devices.size(), 1u);
    const auto catalogue = holvane::VideoModes::build(devices[0]->formats());
    ASSERT_TRUE(catalogue.has_value());
    // The loop sets upper limits only and would also pass on an empty catalogue. The two lookups
    // after it make sure that modes at and below the limit are really there.
    for (const auto& [mode, timing] : catalogue->timings) {
        EXPECT_LE(mode.resolution.width, 1920) << mode.resolution.height;
        EXPECT_LE(mode.resolution.height, 1080) << mode.resolution.width;
        EXPECT_LE(mode.rate.milliFPS, 30'000) << mode.resolution.width;
    }
    const auto mode = [](int32_t width, int32_t height, int64_t milliFPS) {
        return holvane::VideoMode{{width, height}, {milliFPS}};
    };
    EXPECT_TRUE(catalogue->timing(mode(1920, 1080, 30'000)).has_value());
    EXPECT_TRUE(catalogue->timing(mode(1280, 720, 30'000)).has_value());
    // Asking for a mode the camera does not list must fail instead of choosing a near one.
    const auto fourK = holvane::VideoSource::configurationFor(mode(3840, 2160, 30'000), devices[0]);
    EXPECT_FALSE(fourK.has_value()) << "a stored 4K mode is no longer offered";
}

TEST_F(V4l2CaptureSystemTest, TwoBriosOnDifferentPortsAreToldApartByLocation) {
    rig.addBrio(0, at("20\n", "2\n"));
    rig.addBrio(2, at("20\n", "1\n"));
    // Bus 20 is 0x14 and port 1 follows, which gives 0x14100000 and picks the second camera added.
    auto second = holvane::VideoSource::findDevice(0x14100000, true);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ((*second)->uniqueID(), "0x14100000046d085e");
    EXPECT_FALSE(holvane::VideoSource::findDevice(0, true).has_value())
        << "the fall-back needs one BRIO";
}

TEST_F(V4l2CaptureSystemTest, OtherCamerasAndHubsKeepTheirOwnIdentity) {
    // Bus 3 with ports 1, 4 and 2 is behind two hubs. Product 0825 is 2085 in decimal, so this
    // camera differs from a BRIO in its model as well as its place.
    FakeSysfs::UsbDevice other = at("3\n", "1.4.2\n");
    other.idProduct = "0825\n";
    rig.addCamera("video0", other);
    rig.addCamera("video1", at("3\n", "1.4.3\n"));
    rig.addCamera("video2", std::nullopt);  // no USB device at all: known by its card name
    const auto devices = rig.system->externalVideoDevices();
    ASSERT_EQ(devices.size(), 3u);
    EXPECT_EQ(devices[0]->modelID(), "UVC Camera VendorID_1133 ProductID_2085");
    // Location 0x03143000 loses its leading zero in the text, so this id is one digit shorter than
    // that of a camera on bus 0x14.
    EXPECT_EQ(devices[1]->uniqueID(), "0x3143000046d085e");
    EXPECT_EQ(devices[2]->modelID(), "Logitech BRIO");
    EXPECT_EQ(devices[2]->uniqueID(), "/dev/video2");
    auto brio = holvane::VideoSource::findDevice(0x03143000, false);
    ASSERT_TRUE(brio.has_value());
    EXPECT_EQ(*brio, devices[1]);
}

TEST_F(V4l2CaptureSystemTest, ConfigurationIsPutOnTheCameraAndReadBack) {
    auto brio = rig.addBrio(0);
    auto device = only();
    // The rate is in thousandths of a frame per second, so 30000 is 30 fps.
    auto configuration = holvane::VideoSource::configurationFor({{1920, 1080}, {30000}}, device);
    ASSERT_TRUE(configuration.has_value());
    auto session = av::CaptureSession::make();
    ASSERT_TRUE(holvane::VideoSource::apply(*configuration, device, session).has_value());

    // Asks the fake camera itself, not the device object, so the settings are known to have
    // reached the driver side.
    const auto format = brio->currentFormat();
    EXPECT_EQ(format.width, 1920u);
    EXPECT_EQ(format.height, 1080u);
    EXPECT_EQ(brio->currentInterval().numerator, 1u);
    EXPECT_EQ(brio->currentInterval().denominator, 30u);
    EXPECT_EQ(device->activeFormat(), configuration->format);
    // The duration counts units of 100 ns, 333333 of them for 33.3333 ms, while the driver was
    // given the plain fraction 1/30. The two are not equal as fractions, so comparing one with the
    // other needs care.
    EXPECT_EQ(device->activeVideoMinFrameDuration(), cm::Time::make(333333, 10'000'000));
    EXPECT_TRUE(holvane::VideoSource::isApplied(*configuration, *device));
    EXPECT_EQ(rig.calls->openFiles("/dev/video0"), 0) << "the lock's node is closed at unlock";
}

TEST_F(V4l2CaptureSystemTest, ANodeAnotherProcessHoldsIsInUseByAnotherApplication) {
    auto brio = rig.addBrio(0);
    auto device = only();
    brio->setHeldElsewhere(true);
    auto locked = device->lockForConfiguration();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().code, EBUSY);
    EXPECT_EQ(locked.error().description, "The camera is in use by another application.");
    // Being busy and being gone are kept apart: the refused lock marks the camera as used
    // elsewhere, yet it still counts as connected.
    EXPECT_TRUE(device->isInUseByAnotherApplication());
    EXPECT_TRUE(device->isConnected());
    // A refused lock must close the node it opened, or this process would itself keep hold of the
    // camera.
    EXPECT_EQ(rig.calls->openFiles("/dev/video0"), 0);

    brio->setHeldElsewhere(false);
    EXPECT_TRUE(device->lockForConfiguration().has_value());
    // Checked while the lock is still held: the device's own lock does not count as another
    // application's, and success clears the earlier state.
    EXPECT_FALSE(device->isInUseByAnotherApplication());
    device->unlockForConfiguration();
}

TEST_F(V4l2CaptureSystemTest, AStreamThatCannotStartLogsTheCallAndTellsTheSessionWhy) {
    auto brio = rig.addBrio(0);
    // The session is wired while the camera is still free, so that only startRunning meets the
    // other process.
    auto session = wire(only());
    int notices = 0;
    // Passing the session limits the observer to notifications about it.
    auto token = center->addObserver(av::captureSessionRuntimeErrorNotification, session,
                                     [&](const auto&) { ++notices; });
    // Formats are read as usual; the buffers are another process's.
    brio->setHeldElsewhere(true);
    session->startRunning();
    // Runs whatever the start left queued, so that a late or repeated notification is counted too.
    env.scheduler().runUntilIdle();
    EXPECT_FALSE(session->isRunning());
    EXPECT_EQ(notices, 1);
    // The error is kept by the V4L2 session class, not by the general interface, hence the cast.
    auto error = std::static_pointer_cast<av::V4l2CaptureSession>(session)->runtimeError();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->code, EBUSY);
    EXPECT_EQ(error->description, "The camera is in use by another application.");
    // The line names the node, the failing step and the system's own text; EBUSY is errno 16 on
    // Linux. It has to appear exactly once.
    EXPECT_EQ(std::count(rig.log.begin(), rig.log.end(),
                         "/dev/video0: VIDIOC_REQBUFS/QUERYBUF/QBUF or mmap failed: Device or "
                         "resource busy (errno 16)"),
              1);
    EXPECT_FALSE(brio->isStreaming());
    EXPECT_EQ(rig.calls->openFiles("/dev/video0"), 0) << "the node goes with the failed start";
    // The observer holds a reference to notices, a local of this test, while the centre belongs to
    // the fixture and lives longer.
    center->removeObserver(token);
}

TEST_F(V4l2CaptureSystemTest, ANodeThisUserMayNotOpenDeniesAccessAndNamesTheGroup) {
    // getgrnam returns null where the machine has no such group. The test then falls back to group
    // 0, root, so it does not depend on how the host is set up.
    const group* video = getgrnam("video");
    const gid_t gid = video != nullptr ? video->gr_gid : 0;
    const std::string name = video != nullptr ? "video" : "root";
    rig.addCamera("video0", FakeSysfs::UsbDevice{}, false, gid);
    rig.calls->setOpenError("/dev/video0", EACCES);

    EXPECT_EQ(rig.system->authorizationStatus(av::MediaType::video),
              av::AuthorizationStatus::denied);
    std::optional<bool> granted;
    // The answer has to come before the call returns, as nothing runs the scheduler before it is
    // checked. The optional tells "no answer" apart from a refusal.
    rig.system->requestAccess(av::MediaType::video, [&](bool answer) { granted = answer; });
    EXPECT_EQ(granted, false);
    std::vector<std::string> refusals;
    std::copy_if(rig.log.begin(), rig.log.end(), std::back_inserter(refusals),
                 [](const std::string& line) { return line.starts_with("Camera access denied"); });
    ASSERT_EQ(refusals.size(), 1u) << "one line, however often access is asked about";
    // The name is searched with its curly quotes, so the same word elsewhere in the line does not
    // satisfy the check.
    EXPECT_NE(refusals[0].find("group \u201c" + name + "\u201d"), std::string::npos) << refusals[0];
    EXPECT_NE(refusals[0].find("/dev/video0"), std::string::npos);

    // Once the error is lifted, the next question must get the new answer; the earlier denial may
    // not stick.
    rig.calls->setOpenError("/dev/video0", 0);
    EXPECT_EQ(rig.system->authorizationStatus(av::MediaType::video),
              av::AuthorizationStatus::authorized);
}

TEST_F(V4l2CaptureSystemTest, ANodeThatVanishesAfterDiscoveryIsDisconnected) {
    rig.addBrio(0);
    auto device = only();
    // The node goes without a rescan, so the device can learn of it only from its own failed
    // attempt to open it.
    rig.calls->removeCamera("/dev/video0");
    auto locked = device->lockForConfiguration();
    ASSERT_FALSE(locked.has_value());
    EXPECT_EQ(locked.error().description, "The camera is not connected.");
    EXPECT_FALSE(device->isConnected());
}

TEST_F(V4l2CaptureSystemTest, HotPlugRaisesConnectedAndDisconnected) {
    std::vector<std::string> seen;
    for (const auto* name : {&av::captureDeviceWasConnectedNotification,
                             &av::captureDeviceWasDisconnectedNotification}) {
        // A null object means that notifications from any sender are heard. Both observers append
        // to one list, so their order can be checked.
        center->addObserver(*name, nullptr, [&seen](const auto& notification) {
            seen.push_back(notification.name);
        });
    }
    rig.addBrio(0);
    // The first rescan has to report the added camera, and the one after the unplugging its loss.
    rig.system->rescan();
    auto device = only();
    rig.unplug("video0");
    rig.system->rescan();
    EXPECT_FALSE(device->isConnected());
    // Comparing the whole list also rules out repeats and a wrong order.
    EXPECT_EQ(seen, (std::vector<std::string>{av::captureDeviceWasConnectedNotification,
                                              av::captureDeviceWasDisconnectedNotification}));
    EXPECT_TRUE(rig.system->externalVideoDevices().empty());
}

TEST_F(V4l2CaptureSystemTest, Nv12FramesAreTheDriversBuffersLentUntilTheirLastReferenceGoes) {
    auto brio = rig.addBrio(0);
    auto running = streamIn({{1280, 720}, {30000}});
    ASSERT_TRUE(running->isRunning());
    ASSERT_EQ(brio->currentFormat().pixelformat, static_cast<uint32_t>(V4L2_PIX_FMT_NV12));
    EXPECT_EQ(brio->buffersAllocated(), av::V4l2Stream::lentBufferCount);

    std::set<const void*> images;
    for (int index = 0; index < 30; ++index) {
        // Gives every frame its own luma, 16 to 45, so that the kept picture shows whether a later
        // frame was written over it.
        brio->setColour(static_cast<uint8_t>(16 + index), 128, 128);
        frame();
        // The first sample is kept; the others are let go as a consumer would.
        for (std::size_t held = 1; held < receiver->samples.size(); ++held) {
            images.insert(receiver->samples[held]->imageBuffer()->storageIdentity());
        }
        // Dropping the samples is what releases their buffers. Only the first is kept, and it
        // holds one buffer for the whole run.
        receiver->samples.resize(std::min<std::size_t>(receiver->samples.size(), 1));
    }
    // Thirty frames are more than there are buffers only if released ones are queued again, so the
    // full count shows the cycle working.
    EXPECT_EQ(brio->framesProduced(), 30u) << "let-go buffers went back: the camera never waited";
    // One buffer stays with the kept sample, so the other frames can come only from the remaining
    // ones. Images copied for each frame could show more identities.
    EXPECT_LE(images.size(), std::size_t{av::V4l2Stream::lentBufferCount - 1})
        << "the frames are the camera's buffers, not images of their own";
    ASSERT_FALSE(receiver->samples.empty());
    const auto& sample = receiver->samples.front();
    // This refers into the sample the receiver still holds, so the receiver's list must stay
    // unchanged while the checks below use it.
    const auto& image = *sample->imageBuffer();
    EXPECT_FALSE(image.ownsStorage()) << "no copy of the driver's buffer";
    EXPECT_EQ(image.width(), 1280u);
    EXPECT_EQ(image.pixelFormatType(), cm::pixelFormat420v);
    EXPECT_EQ(image.baseAddressOfPlane(0)[0], 16) << "29 later frames left the kept one alone";
    // The first frame is due one interval after streaming began; the driver stamps it in
    // microseconds.
    EXPECT_EQ(sample->presentationTimeStamp(), cm::Time::make(33'333'000, 1'000'000'000));

    // A consumer may keep its frame past the stream's end: the camera is given back all the same
    // and the frame keeps its bytes.
    running->stopRunning();
    // Everything on the camera's side is given back at the stop, though one frame still refers to
    // a buffer.
    EXPECT_FALSE(brio->isStreaming());
    EXPECT_EQ(brio->buffersAllocated(), 0u);
    EXPECT_EQ(rig.calls->openFiles("/dev/video0"), 0);
    EXPECT_EQ(rig.loops->running(), 0);
    // The offset of the last chroma row, computed with the plane's own pitch. Reading at the far
    // end of both planes shows that the whole mapping is still there, not just its first page.
    const std::size_t last = (image.heightOfPlane(1) - 1) * image.bytesPerRowOfPlane(1);
    // Row 719 and column 1279 are the last luma sample of 1280 × 720, still with the first frame's
    // value of 16.
    EXPECT_EQ(image.baseAddressOfPlane(0)[image.bytesPerRowOfPlane(0) * 719 + 1279], 16);
    EXPECT_EQ(image.baseAddressOfPlane(1)[last], 128);
}

TEST_F(V4l2CaptureSystemTest, ALentBufferGoesBackToTheCameraWhenItsLastFrameGoes) {
    auto brio = rig.addBrio(0);
    auto running = streamIn({{1280, 720}, {30000}});
    // Nothing is released in this loop, so each turn takes one more buffer from the camera until
    // none is left.
    for (uint32_t index = 0; index < av::V4l2Stream::lentBufferCount; ++index) {
        frame();
    }
    ASSERT_EQ(receiver->samples.size(), std::size_t{av::V4l2Stream::lentBufferCount});
    // Every buffer is out with a frame someone holds: the camera has nothing to fill.
    frame();
    // Time passed but no frame was made, and the stream goes on instead of failing.
    EXPECT_EQ(brio->framesProduced(), av::V4l2Stream::lentBufferCount);
    // A copy of the frame (as a retimed sample is) holds the buffer as well.
    auto copy = cm::SampleBuffer::createCopyWithNewTiming(receiver->samples[3], {});
    ASSERT_TRUE(copy.has_value());
    // Now the copy is the only holder of that buffer. The next frame must still find nothing to
    // fill, which shows that the buffer follows the last reference and not the first sample.
    receiver->samples.erase(receiver->samples.begin() + 3);
    frame();
    EXPECT_EQ(brio->framesProduced(), av::V4l2Stream::lentBufferCount);
    // Clears the shared pointer inside the result, which drops the last reference. One buffer is
    // free and exactly one more frame follows.
    copy->reset();
    frame();
    EXPECT_EQ(brio->framesProduced(), av::V4l2Stream::lentBufferCount + 1);
    // One sample was erased and one arrived, so the count is back at the number of buffers.
    EXPECT_EQ(receiver->samples.size(), std::size_t{av::V4l2Stream::lentBufferCount});
    EXPECT_TRUE(running->isRunning());
    // The stream's end says how close the camera came to finding no buffer to fill.
    running->stopRunning();
    const std::string all = std::to_string(av::V4l2Stream::lentBufferCount);
    // The peak equals the total, since every buffer was out at once, and it is logged a single
    // time when the stream stops.
    EXPECT_EQ(
        std::count(rig.log.begin(), rig.log.end(),
                   "/dev/video0: at most " + all + " of " + all + " buffers were out with frames"),
        1);
}

TEST_F(V4l2CaptureSystemTest, ConvertedFramesComeFromARecyclingPool) {
    rig.addBrio(0);
    auto running = streamIn({{1600, 896}, {30000}});  // YUYV
    std::set<const void*> images;
    for (int index = 0; index < 30; ++index) {
        frame();
        for (const auto& sample : receiver->samples) {
            // YUYV has to be converted to NV12, so unlike the lent frames above these pictures
            // live in storage of their own.
            EXPECT_TRUE(sample->imageBuffer()->ownsStorage());
            images.insert(sample->imageBuffer()->storageIdentity());
        }
        // Letting go after every frame is what allows the pool to reuse an image. Without it each
        // frame would need a new one and the limit below would not hold.
        receiver->samples.clear();
    }
    EXPECT_LE(images.size(), 2u) << "let-go images are converted into again";
}

TEST_F(V4l2CaptureSystemTest, DamagedAndShortFramesAreDroppedNeverDelivered) {
    auto brio = rig.addBrio(0);
    auto running = streamIn({{1920, 1080}, {30000}});
    // Two damaged and two short frames out of six leave two good ones, which gives the 4 drops and
    // 2 samples expected below.
    brio->corruptFrames(2);
    brio->shortenFrames(2);
    for (int index = 0; index < 6; ++index) {
        frame();
    }
    EXPECT_EQ(receiver->drops, 4);
    EXPECT_EQ(receiver->samples.size(), 2u);
    for (const auto& sample : receiver->samples) {
        EXPECT_EQ(sample->imageBuffer()->width(), 1920u);
        EXPECT_EQ(sample->imageBuffer()->height(), 1080u);
    }
    // Bad frames cost only themselves; the session does not treat them as a streaming error.
    EXPECT_TRUE(running->isRunning());
}

TEST_F(V4l2CaptureSystemTest, StreamingFaultsEndTheStreamWithTheirNotification) {
    struct Case {
        const char* what;
        std::function<void(av::FakeBrio&)> fault;
        // A reference is enough because the notification names are named objects declared outside
        // this test, which outlive the table.
        const std::string& notification;
        // Losing the camera disconnects the device, while an I/O error ends the stream but leaves
        // the device connected.
        bool connectedAfter;
    };
    const Case cases[] = {
        {"unplugged", [](av::FakeBrio& brio) { brio.unplug(); },
         av::captureDeviceWasDisconnectedNotification, false},
        {"gone while dequeueing", [](av::FakeBrio& brio) { brio.failNextDequeue(ENODEV); },
         av::captureDeviceWasDisconnectedNotification, false},
        {"an I/O error", [](av::FakeBrio& brio) { brio.failNextDequeue(EIO); },
         av::captureSessionRuntimeErrorNotification, true},
    };
    for (const auto& c : cases) {
        // A fault leaves a camera unusable, so each case gets a rig of its own. It shares the
        // fixture's notification centre, where the observer below listens.
        FakeCameraRig local;
        auto brio = local.addBrio(0);
        platform::Services services = servicesOf(local, center);
        SimulatedEnvironment nested{services};
        auto device = std::dynamic_pointer_cast<av::V4l2CaptureDevice>(
            local.system->externalVideoDevices().front());
        std::vector<std::string> seen;
        // Only the expected notification is recorded, whoever sends it, so the size of seen tells
        // whether it came exactly once.
        auto token = center->addObserver(c.notification, nullptr,
                                         [&](const auto& note) { seen.push_back(note.name); });
        auto session = stream(device);
        ASSERT_TRUE(session->isRunning()) << c.what;
        c.fault(*brio);
        // 34 ms is just over one frame at 30 fps. The clock and loop of this case are driven
        // directly, because frame() would turn those of the fixture's rig.
        nested.scheduler().advance(34ms);
        local.loops->turn();
        EXPECT_EQ(seen.size(), 1u) << c.what;
        EXPECT_FALSE(session->isRunning()) << c.what;
        EXPECT_EQ(device->isConnected(), c.connectedAfter) << c.what;
        // Checked before stopRunning: the capture loop has to end by itself after a fault.
        EXPECT_EQ(local.loops->running(), 0) << c.what;
        // Stopping a session that has already ended must work, and after it the node has to be
        // closed.
        session->stopRunning();
        EXPECT_EQ(local.calls->openFiles("/dev/video0"), 0) << c.what;
        // The centre is shared by all cases, so the observer has to go before the list it writes
        // to does.
        center->removeObserver(token);
    }
}

}  // namespace
