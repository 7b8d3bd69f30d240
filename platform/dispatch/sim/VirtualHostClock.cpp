/*
 * Gives the scheduler's nanosecond count as a cm::Time: 1.5 seconds becomes 1'500'000'000 over
 * 1'000'000'000.
 */
#include "platform/dispatch/sim/VirtualHostClock.h"

#include <utility>

#include "platform/dispatch/sim/VirtualScheduler.h"

namespace dispatch {

VirtualHostClock::VirtualHostClock(std::shared_ptr<const VirtualScheduler> scheduler)
    : scheduler_(std::move(scheduler)) {}

cm::Time VirtualHostClock::now() const {
    return cm::Time{scheduler_->now().count(), 1'000'000'000, cm::Time::valid, 0};
}

}  // namespace dispatch
