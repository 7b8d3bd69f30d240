#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <variant>

#include "extension/source/VideoMode.h"
#include "extension/source/VideoSourceFailure.h"
#include "platform/av/Error.h"
#include "platform/cm/Time.h"

namespace av {
class CaptureDevice;
class CaptureDeviceFormat;
class CaptureSession;
}  // namespace av

namespace holvane {

// What the extension knows about its physical camera, a BRIO on USB: finding it, turning a video
// mode into the exact format and frame durations to set, putting them on the camera and checking
// that it delivers them. Stateless; every call runs on the caller's thread (the capture queue).
namespace VideoSource {

// What is put on (or given back to) the camera.
struct Configuration {
    std::shared_ptr<av::CaptureDeviceFormat> format;
    cm::Time minimum;  // shortest frame duration: the fastest rate allowed
    cm::Time maximum;  // longest frame duration: the slowest rate allowed

    friend bool operator==(const Configuration&, const Configuration&) = default;
};

// Why apply() did not put a configuration on the camera: one of ours, or the platform's refusal
// to lock the device, passed on unchanged.
using ApplyError = std::variant<Failure, av::Error>;

// Whether a capture device's model identifier names the BRIO's USB vendor and product.
bool isBrioModel(const std::string& modelID);

// The BRIO at USB `location` (0: any), or, with fallback, the only BRIO there is.
std::expected<std::shared_ptr<av::CaptureDevice>, Failure> findDevice(uint32_t location,
                                                                      bool fallback);

// The format and the one fixed frame duration that give `mode` on `device`.
std::expected<Configuration, Failure> configurationFor(
    const VideoMode& mode, const std::shared_ptr<av::CaptureDevice>& device);

// Whether one of the format's frame-rate ranges covers `duration`.
bool supports(const cm::Time& duration, const av::CaptureDeviceFormat& format);

// Puts `configuration` on `device` under its lock, inside a configuration block of `session`
// (the session the device's input belongs to; never null). A refused lock comes back as the
// platform's av::Error, untouched; every other refusal is a Failure.
std::expected<void, ApplyError> apply(const Configuration& configuration,
                                      const std::shared_ptr<av::CaptureDevice>& device,
                                      const std::shared_ptr<av::CaptureSession>& session);

// Whether the device runs the configuration's size at its rates (compared after rounding).
bool isApplied(const Configuration& configuration, const av::CaptureDevice& device);

// Checks, once the session runs, that the device delivers `mode`.
std::expected<void, Failure> verify(const VideoMode& mode, const Configuration& configuration,
                                    const std::shared_ptr<av::CaptureDevice>& device,
                                    const std::shared_ptr<av::CaptureSession>& session);

}  // namespace VideoSource

}  // namespace holvane
