#pragma once

#include <memory>
#include <vector>

#include "platform/av/CaptureVideoDataOutputSampleBufferDelegate.h"
#include "platform/cm/SampleBuffer.h"
#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"
#include "tests/support/v4l2/FakeCameraRig.h"

// What the tests of a stream over the fake cameras share: the environment's services over the
// rig, and a delegate that keeps what a video data output hands it.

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
