#include "platform/cm/HostClock.h"

#include "platform/environment/Environment.h"

namespace cm {

Time HostClock::current() {
    return platform::Environment::current().hostClock->now();
}

}  // namespace cm
