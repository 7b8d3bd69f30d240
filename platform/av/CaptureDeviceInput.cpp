/*
 * Holds shared ownership of a device for a session, while make() leaves the decision and any error
 * to the installed capture system.
 */
#include "platform/av/CaptureDeviceInput.h"

#include "platform/av/CaptureSystem.h"

namespace av {

CaptureDeviceInput::CaptureDeviceInput(std::shared_ptr<CaptureDevice> device)
    : device_(std::move(device)) {}

std::expected<std::shared_ptr<CaptureDeviceInput>, Error> CaptureDeviceInput::make(
    const std::shared_ptr<CaptureDevice>& device) {
    return CaptureSystem::current()->makeDeviceInput(device);
}

}  // namespace av
