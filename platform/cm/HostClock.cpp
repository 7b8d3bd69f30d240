/*
 * Wraps the current dispatcher's nanosecond reading as a valid time in epoch 0, so 1.5 s becomes
 * 1500000000/1000000000.
 */
#include "platform/cm/HostClock.h"

#include "platform/dispatch/Dispatcher.h"
#include "platform/environment/Environment.h"

namespace cm {

Time HostClock::current() {
    const auto now = platform::Environment::current().dispatcher->now();
    return Time{now.count(), 1'000'000'000, Time::valid, 0};
}

}  // namespace cm
