#include "platform/dispatch/linux/ThreadTimerSource.h"

#include <utility>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadQueue.h"

namespace dispatch {

ThreadTimerSource::ThreadTimerSource(std::shared_ptr<ThreadQueue> queue)
    : queue_(std::move(queue)) {}

void ThreadTimerSource::schedule(std::chrono::nanoseconds firstDeadline,
                                 std::chrono::nanoseconds interval,
                                 std::chrono::nanoseconds leeway) {
    Work withdrawn;
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        return;
    }
    withdrawn = disarm();
    ++generation_;
    schedule_ = TimerSchedule{firstDeadline, interval, leeway};
    if (resumed_) {
        arm(firstDeadline);
    }
}

void ThreadTimerSource::setEventHandler(std::function<void()> handler) {
    std::function<void()> previous;
    std::lock_guard lock(mutex_);
    if (!cancelled_) {
        previous = std::exchange(handler_, std::move(handler));
    }
}

void ThreadTimerSource::resume() {
    std::lock_guard lock(mutex_);
    if (cancelled_ || resumed_) {
        return;
    }
    resumed_ = true;
    if (schedule_) {
        arm(schedule_->firstDeadline);
    }
}

void ThreadTimerSource::cancel() {
    // Released after the lock: the handler's captures may own this timer.
    std::function<void()> released;
    Work withdrawn;
    std::lock_guard lock(mutex_);
    if (cancelled_) {
        return;
    }
    cancelled_ = true;
    ++generation_;
    withdrawn = disarm();
    released = std::move(handler_);
    handler_ = nullptr;
}

bool ThreadTimerSource::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void ThreadTimerSource::arm(Time deadline) {
    armed_ = queue_->loop()->post(deadline, [self = shared_from_this(), generation = generation_,
                                             deadline] { self->fire(generation, deadline); });
}

Work ThreadTimerSource::disarm() {
    if (auto key = std::exchange(armed_, std::nullopt)) {
        return queue_->loop()->withdraw(*key);
    }
    return nullptr;
}

void ThreadTimerSource::fire(uint64_t generation, Time deadline) {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_ || generation != generation_) {
            return;
        }
        armed_.reset();
        handler = handler_;
    }
    if (handler) {
        handler();
    }
    std::lock_guard lock(mutex_);
    if (cancelled_ || generation != generation_) {
        return;
    }
    if (auto next = schedule_->deadlineAfter(deadline, monotonicNow())) {
        arm(*next);
    }
}

}  // namespace dispatch
