/*
 * Runs TimerSchedule::deadlineAfter through a table: the next deadline is the first grid point
 * strictly after now, and there is none when the interval is zero or negative.
 */
#include "platform/dispatch/TimerSchedule.h"

#include <gtest/gtest.h>

namespace dispatch {
namespace {

using namespace std::chrono_literals;

TEST(TimerScheduleTest, TheNextDeadlineStaysOnTheGridAndPassesOverMissedOnes) {
    struct Case {
        const char* name;
        std::chrono::nanoseconds interval;
        Time deadline;
        Time now;
        std::optional<Time> next;
    };
    // At 145 ms a 10 ms timer due at 110 has also missed 120, 130 and 140, so it goes on at 150. A
    // deadline equal to now counts as passed: at 120 the answer is 130.
    const Case cases[] = {
        {"fired on time", 10ms, Time{110ms}, Time{110ms}, Time{120ms}},
        {"fired late within the interval", 10ms, Time{110ms}, Time{119ms}, Time{120ms}},
        {"fired exactly on the next deadline", 10ms, Time{110ms}, Time{120ms}, Time{130ms}},
        {"fired three deadlines late", 10ms, Time{110ms}, Time{145ms}, Time{150ms}},
        {"fired one nanosecond before a deadline", 10ms, Time{110ms}, Time{140ms - 1ns},
         Time{140ms}},
        {"one-shot", 0ns, Time{110ms}, Time{110ms}, std::nullopt},
        {"negative interval", -5ms, Time{110ms}, Time{200ms}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TimerSchedule schedule{Time{100ms}, c.interval, 1ms};
        EXPECT_EQ(schedule.deadlineAfter(c.deadline, c.now), c.next);
    }
}

}  // namespace
}  // namespace dispatch
