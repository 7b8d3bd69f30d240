/*
 * Runs a capture session on a fake camera and hands its frames out one at a time. The constructor
 * adds the camera, picks its format, joins input and output to the session and starts it. Each
 * next() then moves virtual time on, turns the rig's loops and drains the scheduler, and the
 * delegate keeps the sample it is given until next() takes it.
 */
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/av/CaptureDevice.h"
#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/cm/VideoFormatDescription.h"
#include "platform/dispatch/Queue.h"
#include "tests/support/SimulatedEnvironment.h"
#include "tests/support/v4l2/FakeCameraRig.h"

namespace bench {

// Camera frames as the capture back-end hands them on: the fake BRIO in NV12 at 1920 × 1080
// behind the V4L2 seam, on virtual time, one frame per next(). Header-only: only the benchmark
// that counts the copies on a frame's way to a consumer needs it. Used on one thread.
class FakeCameraFrames {
  public:
    FakeCameraFrames() {
        rig_.addBrio(0);
        // front() needs an entry, so the camera is added to the rig first.
        auto device = rig_.system->externalVideoDevices().front();
        // The active format is changed only while the configuration lock is held. If the lock is
        // refused or no format matches, the device keeps the format it had; if several match, the
        // last one stays.
        if (device->lockForConfiguration()) {
            for (const auto& format : device->formats()) {
                const auto description = format->formatDescription();
                if (description.mediaSubType() == cm::fourCC("420v") &&
                    description.dimensions().width == 1920 &&
                    description.dimensions().height == 1080) {
                    device->setActiveFormat(format);
                }
            }
            device->unlockForConfiguration();
        }
        session_ = av::CaptureSession::make();
        if (auto input = av::CaptureDeviceInput::make(device)) {
            session_->addInput(*input);
        }
        output_ = av::CaptureVideoDataOutput::make();
        session_->addOutput(output_);
        output_->setSampleBufferDelegate(receiver_, queue_);
        session_->startRunning();
    }
    // Stops the session while the receiver, queue, environment and rig are all still alive, since
    // members are destroyed only after this body.
    ~FakeCameraFrames() { session_->stopRunning(); }

    // The next frame the camera delivers; null when none came.
    std::shared_ptr<cm::SampleBuffer> next() {
        // Drops a frame that came outside next(), such as during construction, so that a step
        // without a frame gives null.
        receiver_->last.reset();
        // A thirtieth of a second rounded up to a whole nanosecond: 1,000,000,000 / 30 is
        // 33,333,333.3.
        environment_.scheduler().advance(std::chrono::nanoseconds{33'333'334});
        rig_.loops->turn();
        environment_.scheduler().runUntilIdle();
        // Moving leaves last null, so the receiver holds no reference to the frame it has handed
        // out.
        return std::move(receiver_->last);
    }

  private:
    struct Receiver : av::CaptureVideoDataOutputSampleBufferDelegate {
        void didOutputSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                                   const std::shared_ptr<cm::SampleBuffer>& sample,
                                   const std::shared_ptr<av::CaptureConnection>&) override {
            // A second sample within one step replaces the first.
            last = sample;
        }
        void didDropSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                                 const std::shared_ptr<cm::SampleBuffer>&,
                                 const std::shared_ptr<av::CaptureConnection>&) override {}
        std::shared_ptr<cm::SampleBuffer> last;
    };

    static platform::Services servicesOf(const FakeCameraRig& rig) {
        platform::Services services;
        services.captureSystem = rig.system;
        return services;
    }

    // Declared before environment_, whose initializer reads rig_.system; members are initialized
    // in the order of declaration.
    FakeCameraRig rig_;
    SimulatedEnvironment environment_{servicesOf(rig_)};
    const std::shared_ptr<dispatch::Queue> queue_ =
        dispatch::Queue::make("bench", dispatch::QualityOfService::userInitiated);
    const std::shared_ptr<Receiver> receiver_ = std::make_shared<Receiver>();
    std::shared_ptr<av::CaptureSession> session_;
    std::shared_ptr<av::CaptureVideoDataOutput> output_;
};

}  // namespace bench
