#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/dispatch/TimerSchedule.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/linux/WorkLoop.h"

namespace dispatch {

class ThreadQueue;

// A real timer source: each firing is posted to its queue for its deadline on the monotonic clock
// (see TimerSchedule) and never runs before it. The timer fires as soon as its queue's thread
// sees the deadline pass, which for a strict timer keeps it within its leeway whenever the queue
// is free; nothing is deferred to batch wake-ups. A resumed timer keeps itself alive until it is
// cancelled. Its operations may be called from any thread.
class ThreadTimerSource final : public TimerSource,
                                public std::enable_shared_from_this<ThreadTimerSource> {
  public:
    explicit ThreadTimerSource(std::shared_ptr<ThreadQueue> queue);

    void schedule(std::chrono::nanoseconds firstDeadline, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway) override;
    void setEventHandler(std::function<void()> handler) override;
    void resume() override;
    void cancel() override;
    bool isCancelled() const override;

  private:
    // Both with mutex_ held. disarm() hands back the withdrawn firing, to be released after
    // mutex_: it holds this timer.
    void arm(Time deadline);
    Work disarm();
    void fire(uint64_t generation, Time deadline);

    const std::shared_ptr<ThreadQueue> queue_;
    mutable std::mutex mutex_;
    std::function<void()> handler_;          // mutex_
    std::optional<TimerSchedule> schedule_;  // mutex_
    bool resumed_ = false;                   // mutex_
    bool cancelled_ = false;                 // mutex_
    uint64_t generation_ = 0;                // mutex_
    std::optional<WorkLoop::Key> armed_;     // mutex_
};

}  // namespace dispatch
