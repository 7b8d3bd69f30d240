// The capture stream on a thread of its own, as the product runs it, with real queues: frames
// cross from the capture thread to the delegate's queue, and stopping joins the thread and gives
// the node back. NV12 frames are the driver's buffers, let go on the delegate's thread while the
// capture thread dequeues the next. Waits are bounded; nothing is asserted about how fast frames
// come.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "extension/source/VideoSource.h"
#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/linux/ThreadDispatcher.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/v4l2/FakeCameraRig.h"

namespace {

using namespace std::chrono_literals;

// Called on the delegate queue while the test waits on its own thread, so the two meet only
// through mutex, changed and frames.
class Counter : public av::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    explicit Counter(std::size_t width) : width(width) {}
    void didOutputSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                               const std::shared_ptr<cm::SampleBuffer>& sample,
                               const std::shared_ptr<av::CaptureConnection>&) override {
        std::lock_guard lock{mutex};
        // A sample without an image, or with one of another width, is not counted, so a stream
        // that came up in the wrong size runs into the timeout instead of passing. The image is
        // checked for null before its width is read.
        if (sample->imageBuffer() && sample->imageBuffer()->width() == width) {
            ++frames;
        }
        changed.notify_all();
    }
    void didDropSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                             const std::shared_ptr<cm::SampleBuffer>&,
                             const std::shared_ptr<av::CaptureConnection>&) override {}

    const std::size_t width;
    std::mutex mutex;
    std::condition_variable changed;
    // Read and written only with mutex held.
    int frames = 0;
};

// Returns void because a failed ASSERT leaves the function with a plain return. Locals are
// destroyed in reverse order, so the handles to session, output and queue go before the
// environment, and the environment before the rig.
void deliversFramesAcrossQueuesAndStopsCleanly(const holvane::VideoMode& mode) {
    FakeCameraRig rig{true};
    auto brio = rig.addBrio(0);
    platform::Services services;
    services.dispatcher = std::make_shared<dispatch::ThreadDispatcher>();
    services.notificationCenter = std::make_shared<foundation::NotificationCenter>();
    services.captureSystem = rig.system;
    platform::Environment environment{services};

    auto device = holvane::VideoSource::findDevice(0, true);
    ASSERT_TRUE(device.has_value());
    auto session = av::CaptureSession::make();
    auto configuration = holvane::VideoSource::configurationFor(mode, *device);
    ASSERT_TRUE(configuration.has_value());
    ASSERT_TRUE(holvane::VideoSource::apply(*configuration, *device, session).has_value());
    auto input = av::CaptureDeviceInput::make(*device);
    ASSERT_TRUE(input.has_value());
    session->addInput(*input);
    auto output = av::CaptureVideoDataOutput::make();
    session->addOutput(output);
    auto counter = std::make_shared<Counter>(static_cast<std::size_t>(mode.resolution.width));
    auto queue = dispatch::Queue::make("test", dispatch::QualityOfService::userInitiated);
    // The delegate is in place before the session starts, so the first frames already have a
    // receiver.
    output->setSampleBufferDelegate(counter, queue);

    session->startRunning();
    ASSERT_TRUE(session->isRunning());
    {
        // wait_for needs the lock and gives it up while it sleeps, which lets the delegate count;
        // the failure message reads frames under the same lock. The scope ends before
        // stopRunning(), so a delegate call still under way is not stuck on a mutex held by this
        // thread.
        std::unique_lock lock{counter->mutex};
        // EXPECT rather than ASSERT, so that after a timeout the session is still stopped and the
        // node still checked.
        EXPECT_TRUE(counter->changed.wait_for(lock, 20s, [&] { return counter->frames >= 5; }))
            << "frames delivered: " << counter->frames;
    }
    session->stopRunning();
    output->setSampleBufferDelegate({}, nullptr);
    EXPECT_FALSE(brio->isStreaming());
    EXPECT_EQ(rig.calls->openFiles("/dev/video0"), 0);
}

TEST(RealCaptureThread, DeliversFramesAcrossQueuesAndStopsCleanly) {
    deliversFramesAcrossQueuesAndStopsCleanly({{640, 480}, {30000}});
}

TEST(RealCaptureThread, LendsNv12BuffersAcrossQueuesAndStopsCleanly) {
    deliversFramesAcrossQueuesAndStopsCleanly({{1280, 720}, {30000}});
}

}  // namespace
