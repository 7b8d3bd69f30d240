/*
 * Turns a timer schedule into a chain of single scheduler items: arm posts one firing, and fire
 * runs the handler and arms the next. schedule and resume may come in either order, and the first
 * firing is armed once both have happened. cancel is final. The members take no lock of their own,
 * so calls on one timer must not overlap.
 */
#include "platform/dispatch/sim/VirtualTimerSource.h"

#include <utility>

#include "platform/dispatch/sim/VirtualQueue.h"

namespace dispatch {

VirtualTimerSource::VirtualTimerSource(std::weak_ptr<VirtualScheduler> scheduler,
                                       std::shared_ptr<VirtualQueue> queue, bool strict)
    : scheduler_(std::move(scheduler)), queue_(std::move(queue)), strict_(strict) {}

void VirtualTimerSource::schedule(std::chrono::nanoseconds firstDeadline,
                                  std::chrono::nanoseconds interval,
                                  std::chrono::nanoseconds leeway) {
    if (cancelled_) {
        return;
    }
    disarm();
    // disarm cannot withdraw a firing whose handler is running now, as its item has left the
    // scheduler; the new generation stops that firing from arming a successor.
    ++generation_;
    schedule_ = TimerSchedule{firstDeadline, interval, leeway};
    if (resumed_) {
        arm(firstDeadline);
    }
}

void VirtualTimerSource::setEventHandler(std::function<void()> handler) {
    if (!cancelled_) {
        handler_ = std::move(handler);
    }
}

void VirtualTimerSource::resume() {
    if (cancelled_ || resumed_) {
        return;
    }
    resumed_ = true;
    if (schedule_) {
        arm(schedule_->firstDeadline);
    }
}

void VirtualTimerSource::cancel() {
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    ++generation_;
    disarm();
    // Released outside the member: the handler's captures may hold this timer's owner.
    auto released = std::move(handler_);
    // A moved-from std::function has an unspecified value, so it is emptied explicitly.
    handler_ = nullptr;
}

std::optional<Time> VirtualTimerSource::nextDeadline() const {
    return armedDeadline_;
}

void VirtualTimerSource::arm(Time deadline) {
    auto scheduler = scheduler_.lock();
    if (!scheduler) {
        return;
    }
    // Lateness shifts only the item, not the recorded deadline: deadline 100 with lateness 7 runs
    // at 107, while armedDeadline_ stays 100 and is what fire passes on to find the next one.
    const auto due = deadline + scheduler->nextTimerLateness();
    armedDeadline_ = deadline;
    // The item holds a strong reference, which keeps the timer alive while it is armed.
    armedKey_ = scheduler->post(queue_, due, [self = shared_from_this(), generation = generation_] {
        self->fire(generation);
    });
}

void VirtualTimerSource::disarm() {
    auto key = std::exchange(armedKey_, std::nullopt);
    armedDeadline_.reset();
    if (!key) {
        return;
    }
    if (auto scheduler = scheduler_.lock()) {
        scheduler->withdraw(*key);
    }
}

void VirtualTimerSource::fire(uint64_t generation) {
    if (cancelled_ || generation != generation_ || !armedDeadline_) {
        return;
    }
    const Time deadline = *armedDeadline_;
    // Cleared before the handler runs, so nextDeadline is empty during it and a schedule call from
    // it has no old item to withdraw.
    armedKey_.reset();
    armedDeadline_.reset();
    // A copy, so that the handler may replace or cancel itself while it runs.
    auto handler = handler_;
    if (handler) {
        handler();
    }
    // If the handler rescheduled the timer, that call has already armed a firing; going on would
    // arm a second.
    if (cancelled_ || generation != generation_) {
        return;
    }
    auto scheduler = scheduler_.lock();
    if (!scheduler) {
        return;
    }
    // With no further deadline the chain ends here, until schedule is called again.
    if (auto next = schedule_->deadlineAfter(deadline, scheduler->now())) {
        arm(*next);
    }
}

}  // namespace dispatch
