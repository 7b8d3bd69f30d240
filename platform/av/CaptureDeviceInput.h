#pragma once

#include <expected>
#include <memory>

#include "platform/av/Error.h"

namespace av {

class CaptureDevice;

// The input that connects a device to a capture session. Made through the installed
// CaptureSystem, which may refuse (the device is gone or in use).
class CaptureDeviceInput {
  public:
    // Only CaptureSystem implementations construct inputs; everyone else calls make().
    explicit CaptureDeviceInput(std::shared_ptr<CaptureDevice> device);

    // An input for device from the installed CaptureSystem, or its error.
    static std::expected<std::shared_ptr<CaptureDeviceInput>, Error> make(
        const std::shared_ptr<CaptureDevice>& device);

    const std::shared_ptr<CaptureDevice>& device() const { return device_; }

  private:
    std::shared_ptr<CaptureDevice> device_;
};

}  // namespace av
