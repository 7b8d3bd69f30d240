#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "platform/dispatch/TimerSource.h"

namespace dispatch {

// A point on the dispatcher's monotonic clock, in nanoseconds since the clock's origin. The host
// clock of the cm layer reads the same clock, so a host time and a dispatch time compare directly.
using Time = std::chrono::nanoseconds;
using Work = std::function<void()>;

enum class QualityOfService { userInteractive, userInitiated, defaultClass, utility, background };

// A serial queue: work items run one at a time, in the order posted, never concurrently with each
// other. Delayed work never runs before its deadline.
class Queue {
  public:
    virtual ~Queue() = default;

    virtual const std::string& label() const = 0;
    virtual void async(Work work) = 0;
    virtual void asyncAfter(Time deadline, Work work) = 0;
    virtual std::shared_ptr<TimerSource> makeTimer(bool strict) = 0;
    // True while a work item of this queue runs on the calling thread. The main queue is also
    // current on the main thread while none of its items runs elsewhere (before the main loop
    // starts, or in a virtual-time test's body).
    virtual bool isCurrent() const = 0;

    // The installed dispatcher's main queue.
    static std::shared_ptr<Queue> main();
    // A new serial queue of the installed dispatcher.
    static std::shared_ptr<Queue> make(std::string label, QualityOfService qos);
};

// The dispatch time now plus a delay.
Time after(std::chrono::nanoseconds delay);
// The installed dispatcher's clock.
Time now();

}  // namespace dispatch
