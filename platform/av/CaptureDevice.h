#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/av/Error.h"
#include "platform/cm/Time.h"

namespace av {

class CaptureDeviceFormat;

// One physical capture device (a camera), as discovered by CaptureSystem. Its configuration (the
// active format and frame durations) may only be changed between a successful
// lockForConfiguration() and the matching unlockForConfiguration(); implementations treat other
// writes as a programming error of the caller (the simulation records them, see
// SimulatedCaptureDevice). Formats are compared by object identity: the same shared_ptr target is
// the same format. Calls may come from any one queue at a time.
class CaptureDevice {
  public:
    virtual ~CaptureDevice() = default;

    // A human-unreadable identifier of the model, e.g. "UVC Camera VendorID_1133 ProductID_2142".
    virtual std::string modelID() const = 0;
    // An identifier unique to this device on this machine; for USB cameras "0x" followed by the
    // lowercase hex of (location << 32) | (vendor << 16) | product, but callers must not trust it.
    virtual std::string uniqueID() const = 0;

    // The formats the device offers, in its own order. The list may change (a reconnection);
    // a format object no longer listed is no longer usable.
    virtual std::vector<std::shared_ptr<CaptureDeviceFormat>> formats() const = 0;

    virtual std::shared_ptr<CaptureDeviceFormat> activeFormat() const = 0;
    // Making a format active resets both active frame durations to that format's default.
    virtual void setActiveFormat(std::shared_ptr<CaptureDeviceFormat> format) = 0;
    // The shortest frame duration the device may use (its fastest rate).
    virtual cm::Time activeVideoMinFrameDuration() const = 0;
    virtual void setActiveVideoMinFrameDuration(cm::Time duration) = 0;
    // The longest frame duration the device may use (its slowest rate).
    virtual cm::Time activeVideoMaxFrameDuration() const = 0;
    virtual void setActiveVideoMaxFrameDuration(cm::Time duration) = 0;

    // Takes exclusive control of the configuration; an error when another client holds it or the
    // device refuses. Every success must be balanced by one unlockForConfiguration().
    virtual std::expected<void, Error> lockForConfiguration() = 0;
    virtual void unlockForConfiguration() = 0;

    virtual bool isConnected() const = 0;
    virtual bool isSuspended() const = 0;
    virtual bool isInUseByAnotherApplication() const = 0;
    // Whether the system picks the frame rate by itself; absent on platform versions that lack
    // the feature (there it is never on).
    virtual std::optional<bool> isAutoVideoFrameRateEnabled() const = 0;
};

}  // namespace av
