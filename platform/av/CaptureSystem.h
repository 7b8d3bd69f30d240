#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "platform/av/AuthorizationStatus.h"
#include "platform/av/Error.h"
#include "platform/av/MediaType.h"

namespace av {

class CaptureDevice;
class CaptureDeviceInput;
class CaptureSession;
class CaptureVideoDataOutput;

// The capture framework of the process: camera permission, device discovery and the factories of
// sessions, inputs and outputs. Installed in platform::Environment::captureSystem; the static
// helpers of the other av types go through it.
class CaptureSystem {
  public:
    virtual ~CaptureSystem() = default;

    // The installed capture system.
    static std::shared_ptr<CaptureSystem> current();

    virtual AuthorizationStatus authorizationStatus(MediaType mediaType) const = 0;
    // Asks the user (once; later requests answer with the recorded decision). The completion runs
    // exactly once, on any thread, possibly before this call returns: hold your object weakly and
    // post to your own queue.
    virtual void requestAccess(MediaType mediaType,
                               std::function<void(bool granted)> completion) = 0;

    // The external video devices at any position, in the order the system gives them.
    virtual std::vector<std::shared_ptr<CaptureDevice>> externalVideoDevices() = 0;

    virtual std::shared_ptr<CaptureSession> makeSession() = 0;
    virtual std::expected<std::shared_ptr<CaptureDeviceInput>, Error> makeDeviceInput(
        const std::shared_ptr<CaptureDevice>& device) = 0;
    virtual std::shared_ptr<CaptureVideoDataOutput> makeVideoDataOutput() = 0;
};

}  // namespace av
