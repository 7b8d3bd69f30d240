/*
 * Forwards queue creation and clock reads to the current environment's dispatcher, which is looked
 * up again on each call.
 */
#include "platform/dispatch/Queue.h"

#include "platform/dispatch/Dispatcher.h"
#include "platform/environment/Environment.h"

namespace dispatch {

namespace {
Dispatcher& installed() {
    // A dispatcher must be installed before the first call.
    return *platform::Environment::current().dispatcher;
}
}  // namespace

std::shared_ptr<Queue> Queue::main() {
    return installed().mainQueue();
}

std::shared_ptr<Queue> Queue::make(std::string label, QualityOfService qos) {
    return installed().makeQueue(std::move(label), qos);
}

Time now() {
    return installed().now();
}

Time after(std::chrono::nanoseconds delay) {
    return now() + delay;
}

}  // namespace dispatch
