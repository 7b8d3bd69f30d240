#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "platform/av/CaptureDevice.h"
#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/dispatch/Queue.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/SimulatedEnvironment.h"
#include "tests/support/v4l2/FakeCameraRig.h"

// What the tests of a stream over the fake cameras share: the environment's services over the
// rig, a delegate that keeps what a video data output hands it, and a fixture of the two on the
// virtual clock.

inline platform::Services servicesOf(const FakeCameraRig& rig,
                                     std::shared_ptr<foundation::NotificationCenter> center) {
    platform::Services services;
    services.captureSystem = rig.system;
    services.notificationCenter = std::move(center);
    return services;
}

// Keeps every sample the output delivers and counts the drops.
class Receiver : public av::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    void didOutputSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                               const std::shared_ptr<cm::SampleBuffer>& sample,
                               const std::shared_ptr<av::CaptureConnection>&) override {
        samples.push_back(sample);
    }
    void didDropSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                             const std::shared_ptr<cm::SampleBuffer>&,
                             const std::shared_ptr<av::CaptureConnection>&) override {
        ++drops;
    }
    std::vector<std::shared_ptr<cm::SampleBuffer>> samples;
    int drops = 0;
};

// The fake cameras on the test's clock, with a receiver on a queue of the test's.
class FakeRigTest : public ::testing::Test {
  protected:
    // A session with `device` as its input and an output into receiver, not yet running.
    std::shared_ptr<av::CaptureSession> wire(const std::shared_ptr<av::CaptureDevice>& device) {
        auto session = av::CaptureSession::make();
        auto input = av::CaptureDeviceInput::make(device);
        EXPECT_TRUE(input.has_value());
        if (input) {
            session->addInput(*input);
        }
        output = av::CaptureVideoDataOutput::make();
        session->addOutput(output);
        output->setSampleBufferDelegate(receiver, queue);
        return session;
    }

    // One frame time passes and the capture loop takes what is there.
    void frame(std::chrono::nanoseconds period = std::chrono::nanoseconds{33'333'334}) {
        env.scheduler().advance(period);
        rig.loops->turn();
        env.scheduler().runUntilIdle();
    }

    FakeCameraRig rig;
    const std::shared_ptr<foundation::NotificationCenter> center =
        std::make_shared<foundation::NotificationCenter>();
    SimulatedEnvironment env{servicesOf(rig, center)};
    const std::shared_ptr<dispatch::Queue> queue =
        dispatch::Queue::make("test", dispatch::QualityOfService::userInitiated);
    const std::shared_ptr<Receiver> receiver = std::make_shared<Receiver>();
    std::shared_ptr<av::CaptureVideoDataOutput> output;
};
