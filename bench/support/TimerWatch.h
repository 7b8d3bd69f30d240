#pragma once

#include <chrono>
#include <functional>

namespace bench {

// Sees one watched timer (see WatchedDispatcher): told its schedule, and running each of its
// firings' handlers itself, so that a benchmark can measure around them.
class TimerWatch {
  public:
    virtual ~TimerWatch() = default;

    virtual void scheduled(std::chrono::nanoseconds firstDeadline,
                           std::chrono::nanoseconds interval) {
        (void)firstDeadline;
        (void)interval;
    }
    // Runs handler, the timer's own, for one firing.
    virtual void fire(const std::function<void()>& handler) = 0;
};

}  // namespace bench
