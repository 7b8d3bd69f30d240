#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/av/CaptureDeviceFormat.h"
#include "platform/av/CaptureDeviceInput.h"
#include "platform/av/CaptureSession.h"
#include "platform/av/CaptureVideoDataOutput.h"
#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/av/sim/SimulatedCaptureDevice.h"
#include "platform/av/sim/SimulatedCaptureSystem.h"
#include "platform/cm/PixelBuffer.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/SimulatedEnvironment.h"

// A delegate that records what reaches it: each frame (or drop) with the virtual time it came at
// and whether it came on the queue it was promised.
class RecordingDelegate final : public av::CaptureVideoDataOutputSampleBufferDelegate {
  public:
    struct Arrival {
        std::shared_ptr<cm::SampleBuffer> buffer;
        dispatch::Time at;
        bool dropped;
        bool onQueue;
    };

    explicit RecordingDelegate(std::shared_ptr<dispatch::Queue> queue) : queue(std::move(queue)) {}

    void didOutputSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                               const std::shared_ptr<cm::SampleBuffer>& buffer,
                               const std::shared_ptr<av::CaptureConnection>&) override {
        arrivals.push_back({keep ? buffer : nullptr, dispatch::now(), false, queue->isCurrent()});
        lastSize = {buffer->imageBuffer()->width(), buffer->imageBuffer()->height()};
    }
    void didDropSampleBuffer(const std::shared_ptr<av::CaptureVideoDataOutput>&,
                             const std::shared_ptr<cm::SampleBuffer>& buffer,
                             const std::shared_ptr<av::CaptureConnection>&) override {
        arrivals.push_back({nullptr, dispatch::now(), true, queue->isCurrent()});
        (void)buffer;
    }

    size_t delivered() const {
        size_t count = 0;
        for (const auto& arrival : arrivals) {
            count += arrival.dropped ? 0 : 1;
        }
        return count;
    }

    std::shared_ptr<dispatch::Queue> queue;
    std::vector<Arrival> arrivals;
    std::pair<size_t, size_t> lastSize;
    bool keep = false;  // hold on to every frame (else only the time is kept)
};

// A virtual-time environment with a simulated capture system holding one BRIO, and the pieces of
// a capture session that a test wires up with startSession().
class CaptureFixture : public testing::Test {
  protected:
    CaptureFixture();

    platform::Services makeServices();
    // Session, input for `brio`, output with `delegate` on `queue`, running.
    void startSession();
    // The BRIO's format of this size and pixel format.
    std::shared_ptr<av::CaptureDeviceFormat> format(int32_t width, int32_t height,
                                                    cm::FourCC subtype = cm::pixelFormat420v) const;
    // Makes the given format active at one fixed duration, as a configuring client would.
    void configure(const std::shared_ptr<av::CaptureDeviceFormat>& format, cm::Time duration);

    std::shared_ptr<av::SimulatedCaptureSystem> capture = av::SimulatedCaptureSystem::make();
    std::shared_ptr<foundation::NotificationCenter> center =
        std::make_shared<foundation::NotificationCenter>();
    SimulatedEnvironment env{makeServices()};
    std::shared_ptr<av::SimulatedCaptureDevice> brio = capture->addBrio(0x14200000);
    std::shared_ptr<dispatch::Queue> queue =
        dispatch::Queue::make("capture", dispatch::QualityOfService::userInitiated);
    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(queue);

    std::shared_ptr<av::CaptureSession> session;
    std::shared_ptr<av::CaptureDeviceInput> input;
    std::shared_ptr<av::CaptureVideoDataOutput> output;
};
