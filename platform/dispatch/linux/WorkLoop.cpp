#include "platform/dispatch/linux/WorkLoop.h"

#include <sys/prctl.h>

#include <algorithm>

#include "platform/dispatch/linux/MonotonicTime.h"

namespace dispatch {

namespace {

std::chrono::nanoseconds threadTimerSlack() {
    return std::chrono::nanoseconds(prctl(PR_GET_TIMERSLACK, 0, 0, 0, 0));
}

}  // namespace

std::optional<WorkLoop::Key> WorkLoop::post(Time due, Work work) {
    std::optional<Key> key;
    bool wake = false;
    {
        MutexLock lock(mutex_);
        if (shutDown_) {
            return std::nullopt;
        }
        key = Key{due, nextSequence_++};
        pending_.emplace(*key, std::move(work));
        wake = mustWakeLocked(due);
    }
    // Signalled after the lock is let go, so that the thread does not wake only to wait for it.
    if (wake) {
        wake_.notify_one();
    }
    return key;
}

Work WorkLoop::withdraw(const Key& key) {
    // No wake-up: a thread sleeping until the withdrawn item's time finds nothing due and sleeps
    // on, which costs less than waking it now.
    Work withdrawn;
    MutexLock lock(mutex_);
    auto found = pending_.find(key);
    if (found != pending_.end()) {
        withdrawn = std::move(found->second);
        pending_.erase(found);
    }
    return withdrawn;
}

bool WorkLoop::arm(std::shared_ptr<Timed> timer, uint64_t generation, Time due,
                   std::chrono::nanoseconds slack) {
    bool wake = false;
    {
        MutexLock lock(mutex_);
        if (shutDown_) {
            return false;
        }
        // The list keeps its capacity, so re-arming reuses the room the last firing left.
        timers_.push_back(Armed{Key{due, nextSequence_++}, std::move(timer), generation, slack});
        wake = mustWakeLocked(due);
    }
    if (wake) {
        wake_.notify_one();
    }
    return true;
}

std::shared_ptr<WorkLoop::Timed> WorkLoop::disarm(const Timed& timer) {
    MutexLock lock(mutex_);
    auto found = std::find_if(timers_.begin(), timers_.end(),
                              [&](const Armed& armed) { return armed.timer.get() == &timer; });
    if (found == timers_.end()) {
        return nullptr;
    }
    auto disarmed = std::move(found->timer);
    *found = std::move(timers_.back());
    timers_.pop_back();
    return disarmed;
}

std::optional<WorkLoop::Next> WorkLoop::earliestLocked() const {
    std::optional<Next> next;
    if (!pending_.empty()) {
        next = Next{pending_.begin()->first, std::chrono::nanoseconds{0}, false};
    }
    for (const auto& armed : timers_) {
        if (!next || armed.key < next->key) {
            next = Next{armed.key, armed.slack, true};
        }
    }
    return next;
}

bool WorkLoop::mustWakeLocked(Time due) {
    if (!sleepsUntil_ || due >= *sleepsUntil_) {
        // Running, or waking anyway in time for it: it looks at the list before it sleeps again.
        return false;
    }
    sleepsUntil_ = due;
    return true;
}

void WorkLoop::run() {
    const auto defaultSlack = threadTimerSlack();
    auto slack = defaultSlack;
    for (;;) {
        Work work;
        std::shared_ptr<Timed> timer;
        uint64_t generation = 0;
        Time deadline{};
        {
            MutexLock lock(mutex_);
            for (;;) {
                if (shutDown_ || returnRequested_ || (released_ && !hasWorkLocked())) {
                    returnRequested_ = false;
                    finished_ = shutDown_ || released_;
                    return;
                }
                const auto next = earliestLocked();
                if (!next) {
                    sleepsUntil_ = Time::max();
                    wake_.wait(mutex_);
                    sleepsUntil_.reset();
                    continue;
                }
                const Time due = next->key.first;
                // Checked against the clock itself: a wait may end early or spuriously, and
                // work must never run before it is due.
                if (monotonicNow() >= due) {
                    if (next->isTimer) {
                        auto armed =
                            std::find_if(timers_.begin(), timers_.end(),
                                         [&](const Armed& a) { return a.key == next->key; });
                        timer = std::move(armed->timer);
                        generation = armed->generation;
                        deadline = due;
                        *armed = std::move(timers_.back());
                        timers_.pop_back();
                    } else {
                        work = std::move(pending_.begin()->second);
                        pending_.erase(pending_.begin());
                    }
                    break;
                }
                // The kernel may wake a sleeping thread up to its timer slack late; a strict timer
                // asks for the least, a lenient one lets its wake-up be merged with others.
                const auto wanted = next->slack.count() > 0 ? next->slack : defaultSlack;
                if (wanted != slack) {
                    prctl(PR_SET_TIMERSLACK, static_cast<unsigned long>(wanted.count()), 0, 0, 0);
                    slack = wanted;
                }
                sleepsUntil_ = due;
                // steady_clock counts CLOCK_MONOTONIC from the same origin.
                wake_.wait_until(mutex_, std::chrono::steady_clock::time_point(due));
                sleepsUntil_.reset();
            }
        }
        runningOn_.store(std::this_thread::get_id());
        if (timer) {
            timer->fire(generation, deadline);
        } else {
            work();
        }
        runningOn_.store(std::thread::id{});
    }
}

void WorkLoop::requestReturn() {
    MutexLock lock(mutex_);
    returnRequested_ = true;
    wake_.notify_all();
}

void WorkLoop::release() {
    MutexLock lock(mutex_);
    released_ = true;
    wake_.notify_all();
}

void WorkLoop::shutdown() {
    // Released after the lock: the items' captures and the timers may post or disarm.
    std::map<Key, Work> dropped;
    std::vector<Armed> disarmed;
    {
        MutexLock lock(mutex_);
        shutDown_ = true;
        dropped.swap(pending_);
        disarmed.swap(timers_);
        wake_.notify_all();
    }
}

bool WorkLoop::hasFinished() const {
    MutexLock lock(mutex_);
    return finished_;
}

}  // namespace dispatch
