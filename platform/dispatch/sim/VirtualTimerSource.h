#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "platform/dispatch/TimerSchedule.h"
#include "platform/dispatch/TimerSource.h"
#include "platform/dispatch/sim/VirtualScheduler.h"

namespace dispatch {

class VirtualQueue;

// A timer of a VirtualScheduler. Each firing is an item of its queue due at its deadline (see
// TimerSchedule) plus the scheduler's timer lateness. Like a real timer source, a resumed timer
// keeps itself alive until it is cancelled.
class VirtualTimerSource final : public TimerSource,
                                 public std::enable_shared_from_this<VirtualTimerSource> {
  public:
    VirtualTimerSource(std::weak_ptr<VirtualScheduler> scheduler,
                       std::shared_ptr<VirtualQueue> queue, bool strict);

    void schedule(std::chrono::nanoseconds firstDeadline, std::chrono::nanoseconds interval,
                  std::chrono::nanoseconds leeway) override;
    void setEventHandler(std::function<void()> handler) override;
    void resume() override;
    void cancel() override;
    bool isCancelled() const override { return cancelled_; }

    // What the timer was made and scheduled with, for tests that check how code sets it up.
    bool isStrict() const { return strict_; }
    std::chrono::nanoseconds leeway() const {
        return schedule_ ? schedule_->leeway : std::chrono::nanoseconds::zero();
    }
    // The deadline of the next firing, when one is armed.
    std::optional<Time> nextDeadline() const;

  private:
    void arm(Time deadline);
    void disarm();
    void fire(uint64_t generation);

    const std::weak_ptr<VirtualScheduler> scheduler_;
    const std::shared_ptr<VirtualQueue> queue_;
    const bool strict_;
    std::function<void()> handler_;
    std::optional<TimerSchedule> schedule_;
    bool resumed_ = false;
    bool cancelled_ = false;
    // Bumped whenever the timer is rescheduled or cancelled, so a firing armed before knows it
    // is stale.
    uint64_t generation_ = 0;
    std::optional<Time> armedDeadline_;
    std::optional<VirtualScheduler::Key> armedKey_;
};

}  // namespace dispatch
