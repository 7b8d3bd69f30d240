/*
 * Looks up the capture system in the current environment on each call. Without one it prints a
 * message and aborts, so callers never receive null.
 */
#include "platform/av/CaptureSystem.h"

#include <cstdio>
#include <cstdlib>

#include "platform/environment/Environment.h"

namespace av {

std::shared_ptr<CaptureSystem> CaptureSystem::current() {
    auto system = platform::Environment::current().captureSystem;
    if (!system) {
        std::fputs("av::CaptureSystem::current() called with no capture system installed\n",
                   stderr);
        std::abort();
    }
    return system;
}

}  // namespace av
