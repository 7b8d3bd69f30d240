#pragma once

#include <chrono>
#include <optional>

#include "platform/dispatch/Queue.h"

namespace dispatch {

// When a timer source fires: at its first deadline, then on the grid first deadline + n ×
// interval, so that lateness never adds up. A firing that lands past later deadlines stands for
// them, as a timer reports missed firings in one event. An interval of zero or less makes a
// one-shot timer. Every timer source shares this rule; only how each waits differs.
struct TimerSchedule {
    Time firstDeadline{0};
    std::chrono::nanoseconds interval{0};
    std::chrono::nanoseconds leeway{0};

    // The deadline that follows the firing for deadline, as seen at now: the first grid point
    // after both. Nothing for a one-shot timer.
    std::optional<Time> deadlineAfter(Time deadline, Time now) const;
};

}  // namespace dispatch
