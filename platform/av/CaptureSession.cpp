/*
 * Creates sessions through the installed capture system, which must already exist.
 */
#include "platform/av/CaptureSession.h"

#include "platform/av/CaptureSystem.h"

namespace av {

std::shared_ptr<CaptureSession> CaptureSession::make() {
    return CaptureSystem::current()->makeSession();
}

}  // namespace av
