/*
 * Looks up the shared extension manager in the current environment on each call.
 */
#include "platform/sysext/Manager.h"

#include "platform/environment/Environment.h"

namespace sysext {

std::shared_ptr<Manager> Manager::sharedManager() {
    return platform::Environment::current().extensionManager;
}

}  // namespace sysext
