/*
 * Looks up the camera service in the installed environment, and gives null without an environment.
 */
#include "platform/cmio/Service.h"

#include "platform/environment/Environment.h"

namespace cmio {

std::shared_ptr<Service> Service::installed() {
    if (!platform::Environment::installed()) {
        return nullptr;
    }
    return platform::Environment::current().cameraService;
}

}  // namespace cmio
