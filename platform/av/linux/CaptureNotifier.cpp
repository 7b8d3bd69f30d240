/*
 * Hands a notification to the current environment's center, or drops it without telling the
 * caller.
 */
#include "platform/av/linux/CaptureNotifier.h"

#include "platform/environment/Environment.h"
#include "platform/foundation/NotificationCenter.h"

namespace av {

void CaptureNotifier::post(const std::string& name, const std::shared_ptr<const void>& object) {
    if (!platform::Environment::installed()) {
        return;
    }
    // One local serves both the test and the call.
    if (auto center = platform::Environment::current().notificationCenter) {
        center->post(name, object);
    }
}

}  // namespace av
