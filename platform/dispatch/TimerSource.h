#pragma once

#include <chrono>
#include <functional>

namespace dispatch {

// A repeating timer that fires its event handler on the queue it was made for. It starts
// suspended: nothing fires before resume(). After cancel() the handler never runs again and is
// released.
class TimerSource {
  public:
    virtual ~TimerSource() = default;

    // firstDeadline is a dispatch time (see Queue.h); the timer then fires every interval.
    virtual void schedule(std::chrono::nanoseconds firstDeadline, std::chrono::nanoseconds interval,
                          std::chrono::nanoseconds leeway) = 0;
    virtual void setEventHandler(std::function<void()> handler) = 0;
    virtual void resume() = 0;
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

}  // namespace dispatch
