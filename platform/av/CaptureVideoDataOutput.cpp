/*
 * Creates video outputs through the installed capture system, aborting if none is installed.
 */
#include "platform/av/CaptureVideoDataOutput.h"

#include "platform/av/CaptureSystem.h"

namespace av {

std::shared_ptr<CaptureVideoDataOutput> CaptureVideoDataOutput::make() {
    return CaptureSystem::current()->makeVideoDataOutput();
}

}  // namespace av
