/*
 * Computes a repeating timer's next deadline, skipping those already missed.
 */
#include "platform/dispatch/TimerSchedule.h"

namespace dispatch {

std::optional<Time> TimerSchedule::deadlineAfter(Time deadline, Time now) const {
    if (interval <= std::chrono::nanoseconds::zero()) {
        return std::nullopt;
    }
    Time next = deadline + interval;
    if (next <= now) {
        // With deadline 0, interval 10 and now 30, next goes from 10 to 40, strictly after now.
        next += ((now - next) / interval + 1) * interval;
    }
    return next;
}

}  // namespace dispatch
