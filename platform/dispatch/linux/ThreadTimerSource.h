#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/Mutex.h"
#include "platform/dispatch/TimerSchedule.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/linux/WorkLoop.h"

namespace dispatch {

class ThreadQueue;

// A real timer source: each firing waits in its queue's loop for its deadline on the monotonic
// clock (see TimerSchedule) and never runs before it. The timer fires as soon as its queue's
// thread sees the deadline pass. A strict timer's thread sleeps with the kernel's least timer
// slack, so it keeps within its leeway whenever the queue is free; any other timer lets the
// kernel wake it up to its leeway late, merged with other wake-ups. Re-arming after a firing
// allocates nothing. A resumed timer keeps itself alive until it is cancelled. Its operations
// may be called from any thread.
class ThreadTimerSource final : public TimerSource,
                                public WorkLoop::Timed,
                                public std::enable_shared_from_this<ThreadTimerSource> {
  public:
    ThreadTimerSource(std::shared_ptr<ThreadQueue> queue, bool strict);

    void schedule(std::chrono::nanoseconds firstDeadline, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway) override;
    void setEventHandler(std::function<void()> handler) override;
    void resume() override;
    void cancel() override;
    bool isCancelled() const override;

  private:
    using Handler = std::shared_ptr<const std::function<void()>>;

    void fire(uint64_t generation, Time deadline) override HOLVANE_EXCLUDES(mutex_);
    // Both with mutex_ held. disarm() hands back the loop's hold on this timer, to be released
    // after mutex_.
    void arm(Time deadline) HOLVANE_REQUIRES(mutex_);
    std::shared_ptr<WorkLoop::Timed> disarm() HOLVANE_REQUIRES(mutex_);

    const std::shared_ptr<ThreadQueue> queue_;
    const bool strict_;
    mutable Mutex mutex_;
    // Shared with a firing in progress, so that a firing takes it without copying the function.
    Handler handler_ HOLVANE_GUARDED_BY(mutex_);
    std::optional<TimerSchedule> schedule_ HOLVANE_GUARDED_BY(mutex_);
    bool resumed_ HOLVANE_GUARDED_BY(mutex_) = false;
    bool cancelled_ HOLVANE_GUARDED_BY(mutex_) = false;
    uint64_t generation_ HOLVANE_GUARDED_BY(mutex_) = 0;
    bool armed_ HOLVANE_GUARDED_BY(mutex_) = false;
};

}  // namespace dispatch
