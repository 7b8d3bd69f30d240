/*
 * Keeps at most one entry per timer in its queue's WorkLoop and puts in a new one after each
 * firing. The state sits under mutex_, which is taken before the loop's own lock; the loop calls
 * fire() with its lock released, so the two never wait on each other. schedule() and resume() may
 * come in either order, and whichever completes the pair arms the first deadline.
 */
#include "platform/dispatch/linux/ThreadTimerSource.h"

#include <utility>

#include "platform/dispatch/linux/MonotonicTime.h"
#include "platform/dispatch/linux/ThreadQueue.h"

namespace dispatch {

namespace {

// The kernel's least timer slack; zero would mean the thread's default.
constexpr std::chrono::nanoseconds leastSlack{1};

}  // namespace

ThreadTimerSource::ThreadTimerSource(std::shared_ptr<ThreadQueue> queue, bool strict)
    : queue_(std::move(queue)), strict_(strict) {}

void ThreadTimerSource::schedule(std::chrono::nanoseconds firstDeadline,
                                 std::chrono::nanoseconds interval,
                                 std::chrono::nanoseconds leeway) {
    std::shared_ptr<WorkLoop::Timed> withdrawn;
    MutexLock lock(mutex_);
    if (cancelled_) {
        return;
    }
    withdrawn = disarm();
    // Makes a firing the loop has already taken out stale: if it carries 3 and this makes 4,
    // fire() returns without calling the handler.
    ++generation_;
    schedule_ = TimerSchedule{firstDeadline, interval, leeway};
    if (resumed_) {
        arm(firstDeadline);
    }
}

void ThreadTimerSource::setEventHandler(std::function<void()> handler) {
    Handler previous;
    auto next =
        handler ? std::make_shared<const std::function<void()>>(std::move(handler)) : nullptr;
    MutexLock lock(mutex_);
    if (!cancelled_) {
        previous = std::exchange(handler_, std::move(next));
    }
}

void ThreadTimerSource::resume() {
    MutexLock lock(mutex_);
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
    Handler released;
    std::shared_ptr<WorkLoop::Timed> withdrawn;
    MutexLock lock(mutex_);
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
    MutexLock lock(mutex_);
    return cancelled_;
}

void ThreadTimerSource::arm(Time deadline) {
    const auto slack = strict_ ? leastSlack : schedule_->leeway;
    // False once the loop has shut down, so a later disarm() has nothing to look for.
    armed_ = queue_->loop()->arm(shared_from_this(), generation_, deadline, slack);
}

std::shared_ptr<WorkLoop::Timed> ThreadTimerSource::disarm() {
    if (!std::exchange(armed_, false)) {
        return nullptr;
    }
    return queue_->loop()->disarm(*this);
}

void ThreadTimerSource::fire(uint64_t generation, Time deadline) {
    Handler handler;
    {
        MutexLock lock(mutex_);
        if (cancelled_ || generation != generation_) {
            return;
        }
        armed_ = false;
        // The handler runs unlocked from this shared copy, so it may itself call schedule(),
        // cancel() or setEventHandler().
        handler = handler_;
    }
    if (handler) {
        (*handler)();
    }
    MutexLock lock(mutex_);
    // Checked again because the handler may have rescheduled; arming here too would give the loop
    // a second entry.
    if (cancelled_ || generation != generation_) {
        return;
    }
    if (auto next = schedule_->deadlineAfter(deadline, monotonicNow())) {
        arm(*next);
    }
}

}  // namespace dispatch
